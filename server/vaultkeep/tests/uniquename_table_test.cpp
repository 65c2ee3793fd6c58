// Unique child names: the splitting rules and the names the store gives
// for the siblings a folder already has.
#include "links_fixture.h"

#include "attrbase/connection.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/uniquename_rules.h"

#include <cstdio>
#include <cstring>
#include <utility>

using namespace orvl::vaultkeep;
using vktest::TreeTest;

namespace {

// Style 1 takes a number in parentheses at the end, style 0 plain digits at the end. A suffix that
// does not qualify stays part of the base.
TEST(UniqueNameRules, SplitsBaseAndNumber) {
    struct Case {
        const char* name;
        uint16_t style;
        const char* base;
        // 0 stands for a name without a number.
        uint32_t number;
    } cases[] = {
        {"Report (2)", 1, "Report", 2},
        {"Report(2)", 1, "Report", 2},
        {"Report (x2)", 1, "Report (x2)", 0},
        {"Report ()", 1, "Report ()", 0},
        {"Report (70000)", 1, "Report (70000)", 0}, // not a 16-bit number
        {"Report  ", 1, "Report", 0},
        {"Report2", 1, "Report2", 0},
        {"Folder12", 0, "Folder", 12},
        {"Scan 3", 0, "Scan", 3},
        {"Folder", 0, "Folder", 0},
        {"Folder (2)", 0, "Folder (2)", 0},
        {"99999", 0, "99999", 0},
    };
    for (const Case& c : cases) {
        NameParts p = split_name(c.name, c.style);
        EXPECT_EQ(c.base, p.base) << c.name;
        EXPECT_EQ(c.number, p.number) << c.name;
    }
}

// The size of 48 counts the terminator, which leaves 47 bytes of text. " (1)" takes 4 of them, so
// 43 letters stay; "12" takes 2, so 45 stay.
TEST(UniqueNameRules, ComposedNamesFitTheBuffer) {
    std::string a47(47, 'A');
    EXPECT_EQ(std::string(43, 'A') + " (1)", compose_name(a47, 1, 1, 48));
    EXPECT_EQ(std::string(45, 'A') + "12", compose_name(a47, 12, 0, 48));
    // Two-byte characters are never split.
    std::string e;
    // 23 characters of two bytes are 46 bytes, and the "x" makes 47.
    for (int i = 0; i < 23; ++i)
        e += "\xC3\xA9";
    std::string got = compose_name(e + "x", 1, 1, 48);
    // The suffix leaves 43 bytes, which would end in the middle of the 22nd character, so the cut
    // goes back to 42 bytes, or 21 characters. The result is 46 bytes long.
    EXPECT_EQ(e.substr(0, 42) + " (1)", got);
    EXPECT_LE(got.size(), 47u);
    // Number 0 adds no suffix.
    EXPECT_EQ("Scans", compose_name("Scans", 0, 0, 48));
}

// A null `wanted` stands for 47 letters L, and a null `result` for 43 of them followed by " (1)";
// the loop of the test fills both in.
struct NameCase {
    const char* what;
    std::vector<std::string> siblings;
    const char* wanted;
    // With `prefer_bare` the name without a number is chosen if it is free. With `rename` 0 a used
    // name is refused with SM_NAME_USED instead of being given a number.
    uint16_t prefer_bare, style, rename;
    uint16_t status;
    const char* result;
};

TEST_F(TreeTest, UniqueNamesAmongSiblings) {
    // In the first case the siblings hold the numbers 0 and 1 of the base, since case is ignored,
    // so 2 is the smallest free one. In the second they hold 0 and 2, so the gap at 1 is filled.
    const NameCase cases[] = {
        {"copy next to Report and report (1)",
         {"Report", "report (1)"},
         "Report",
         0,
         1,
         1,
         0,
         "Report (2)"},
        {"smallest free number", {"Report", "Report (2)"}, "Report", 0, 1, 1, 0, "Report (1)"},
        {"bare base free and preferred", {"Scans1"}, "Scans1", 1, 0, 1, 0, "Scans"},
        {"bare base taken", {"Scans", "Scans1"}, "Scans", 1, 0, 1, 0, "Scans2"},
        {"no sibling of that base", {"Other"}, "Scans", 1, 0, 1, 0, "Scans"},
        {"empty folder", {}, "Scans", 1, 0, 1, 0, "Scans"},
        {"wanted number free", {"Report"}, "Report (3)", 0, 1, 1, 0, "Report (3)"},
        {"rename refused", {"Report"}, "Report", 1, 1, 0, SM_NAME_USED, "Report"},
        {"rename refused, case differs", {"REPORT"}, "report", 1, 1, 0, SM_NAME_USED, "report"},
        {"rename of a free name", {"Other"}, "Report", 1, 1, 0, 0, "Report"},
        {"digits style with numbers", {"Folder12", "Folder"}, "Folder12", 1, 0, 1, 0, "Folder1"},
        {"case ignored, bare taken", {"SCANS"}, "scans", 1, 0, 1, 0, "scans1"},
        {"parenthesis without digits", {"Report (x)"}, "Report (x)", 0, 1, 1, 0, "Report (x) (1)"},
        {"long name shortened for the suffix",
         {std::string(47, 'L')},
         nullptr,
         0,
         1,
         1,
         0,
         nullptr},
    };
    // The shortened name is itself a sibling's (its base is the shortened
    // one, so the numbers of the long base do not show it): the next
    // number is taken, in both styles.
    const std::string l43 = std::string(43, 'L'), l46 = std::string(46, 'L');
    // Each of these is 47 bytes long, the full length a name can have: 43 + 4 in the parenthesis
    // style, 46 + 1 in the digits style.
    const std::string shortened[] = {l43 + " (1)", l43 + " (2)", l46 + "1"};
    const NameCase taken_short[] = {
        {"shortened name taken",
         {std::string(47, 'L'), shortened[0]},
         nullptr,
         0,
         1,
         1,
         0,
         nullptr},
        {"shortened names taken",
         {std::string(47, 'L'), shortened[0], shortened[1]},
         nullptr,
         0,
         1,
         1,
         0,
         nullptr},
        {"shortened name taken, digits",
         {std::string(47, 'L'), shortened[2]},
         nullptr,
         0,
         0,
         1,
         0,
         nullptr},
    };
    // Expected names, in the order of `taken_short`. In the first case the 47 letters count as
    // number 0, so 1 is tried; its shortened form is a sibling, so 2 is given. In the second case
    // 2 is used as well, which leads to 3.
    const std::string taken_want[] = {l43 + " (2)", l43 + " (3)", l46 + "2"};
    for (size_t i = 0; i < std::size(taken_short); ++i) {
        const NameCase& c = taken_short[i];
        SCOPED_TRACE(c.what);
        // A folder of its own for each case, so the siblings of one case do not count in the next.
        ObjectId parent = folder("parent", OBJID_USER_MAIN);
        for (const std::string& sib : c.siblings)
            document(sib, parent);
        StoreHandle ph = open_id(parent, SM_RIGHT_READ);
        // Zero-filled, so the name is still terminated after 47 letters are set.
        char name[SM_NAME_SIZE] = {};
        std::memset(name, 'L', 47);
        EXPECT_EQ(
            0, OVObjAcquireUniqueChildName(nullptr, ph, name, 0, c.prefer_bare, c.style, c.rename));
        EXPECT_EQ(taken_want[i], std::string(name));
        SM_OVObjCloseObject(nullptr, ph);
    }
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectId parent = folder("parent", OBJID_USER_MAIN);
        for (const std::string& s : c.siblings)
            document(s, parent);
        StoreHandle ph = open_id(parent, SM_RIGHT_READ);
        char name[SM_NAME_SIZE] = {};
        std::string wanted = c.wanted ? c.wanted : std::string(47, 'L');
        // The buffer is zeroed and its last byte is not copied to, so the name is terminated at
        // any length.
        std::strncpy(name, wanted.c_str(), sizeof name - 1);
        EXPECT_EQ(c.status, OVObjAcquireUniqueChildName(nullptr, ph, name, 0, c.prefer_bare,
                                                        c.style, c.rename));
        std::string want = c.result ? c.result : std::string(43, 'L') + " (1)";
        EXPECT_EQ(want, std::string(name));
        EXPECT_LT(std::strlen(name), size_t(SM_NAME_SIZE));
        SM_OVObjCloseObject(nullptr, ph);
    }
}

// The names a child would get by reading every sibling's name, one read
// each: what the store answered before it asked only for the names that
// can collide.
std::pair<uint16_t, std::string> reading_every_sibling(ObjectId parent, const std::string& in,
                                                       bool prefer_bare, uint16_t style,
                                                       bool rename) {
    // On every return that is not SM_OK the name comes back as it was given, which the callers
    // compare with the buffer the store was handed.
    NameParts wanted = split_name(in, style);
    std::vector<ObjectId> kids;
    if (!children_of(parent, 0, &kids))
        return {SM_SEARCH_FAILED, in};
    // Numbers in use by siblings of the wanted base, with 0 for the bare name.
    std::set<uint32_t> taken;
    // Full names are kept besides the numbers: a name shortened for its suffix can equal a sibling
    // whose own base is shorter and so is not in `taken`.
    std::vector<std::string> names;
    bool has_base = false;
    for (ObjectId kid : kids) {
        char buf[SM_NAME_SIZE];
        uint8_t type = 0;
        uint16_t len = 0;
        uint16_t r =
            OdbRead(g_store->db, kid, OVAID_GIVEN_NAME, 0, sizeof buf - 1, &type, &len, buf);
        // A child without a name, or with one that is not a string, can not collide and is passed
        // over. Other read errors end the search, since a missed sibling could make a used name
        // look free.
        if (r == ODB_NOT_FOUND || r == ODB_TYPE_MISMATCH || type != OV_TYPE_STRING)
            continue;
        if (r != ODB_OK)
            return {SM_DB_FAILURE, in};
        // The buffer is not cleared between children, so the length is bounded by what was read
        // and by the first zero byte, whichever comes first.
        names.emplace_back(buf, strnlen(buf, std::min<size_t>(len, sizeof buf - 1)));
        NameParts sibling = split_name(names.back(), style);
        if (same_base(sibling.base, wanted.base)) {
            has_base = true;
            taken.insert(sibling.number);
        }
    }
    uint32_t number = 0;
    // `Keep`, `Taken` and `Exhausted` settle the answer here. `Bare` and `Number` go on to the
    // composing below, with 0 or the chosen number.
    switch (choose_number(wanted, has_base, taken, prefer_bare, rename, &number)) {
    case NameChoice::Keep:
        return {SM_OK, in};
    case NameChoice::Taken:
        return {SM_NAME_USED, in};
    case NameChoice::Exhausted:
        return {SM_COPY_FAILED, in};
    case NameChoice::Bare:
        number = 0;
        break;
    case NameChoice::Number:
        break;
    }
    // Composed from the wanted base, not the sibling's, so the caller's spelling of upper and
    // lower case is kept.
    std::string result = compose_name(wanted.base, number, style, SM_NAME_SIZE);
    // Whole names are compared by the same rule as bases, so a difference that does not count
    // between bases does not count here.
    auto used = [&](const std::string& n) {
        for (const std::string& s : names)
            if (same_base(s, n))
                return true;
        return false;
    };
    // For 47 letters L beside their shortened forms " (1)" and " (2)", `taken` holds just 0.
    // Number 1 composes to a used name, so does 2, and 3 ends the loop.
    while (used(result)) {
        // Numbers known to be taken are skipped without composing a name. The second condition
        // stops the count just past 65535, the highest number a name can have, and the check below
        // then reports the failure.
        do {
            ++number;
        } while (taken.count(number) && number <= 0xFFFF);
        if (number > 0xFFFF)
            return {SM_COPY_FAILED, in};
        result = compose_name(wanted.base, number, style, SM_NAME_SIZE);
    }
    return {SM_OK, result};
}

// Every wanted name in every mode against every folder gives what reading
// every sibling gives.
TEST_F(TreeTest, UniqueNamesEqualThoseOfReadingEverySibling) {
    const std::string l47(47, 'L'), l43(43, 'L'), l46(46, 'L');
    // Chosen for the edges of the rules: an empty folder, gaps, mixed case, the highest number,
    // suffixes that are not numbers, names at full length, accented letters in both cases, and an
    // empty name.
    const std::vector<std::vector<std::string>> folders = {
        {},
        {"Report"},
        {"Report", "Report (1)", "Report (3)", "Report (7)"},
        {"report (2)", "REPORT", "RePoRt (1)"},
        {"Report (65535)", "Report (x)", "Report (70000)", "Report ()"},
        {"Report   (4)", "Report  ", "Reports", "Rep", "Other"},
        {"Scan", "Scan1", "Scan3", "scan 4", "Scan65535", "Scan99999"},
        {l47, l43 + " (1)", l43 + " (2)", l46 + "1", l47.substr(0, 40)},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9 (1)", "\xC3\xA9t\xC3\xA9"},
        {"", "(1)", " (2)", "1", "0"},
        {"A                                            B", "A (1)", "A1"},
    };
    const std::vector<std::string> wanted = {
        "Report",
        "report (2)",
        "Report (3)",
        "Report (65535)",
        "Scan",
        "Scan2",
        "scan",
        l47,
        "\xC3\xA9t\xC3\xA9",
        "",
        "(1)",
        "Rep",
        "A                                            B",
    };
    // Counted so that a loop that ran short would be noticed: 11 folders by 13 wanted names by 8
    // modes make 1144 questions.
    size_t asked = 0;
    for (size_t f = 0; f < folders.size(); ++f) {
        ObjectId parent = folder("parent" + std::to_string(f), OBJID_USER_MAIN);
        for (const std::string& s : folders[f])
            document(s, parent);
        // One handle serves all questions on a folder: acquiring a name creates no child, so the
        // answers do not depend on the order of the questions.
        StoreHandle ph = open_id(parent, SM_RIGHT_READ);
        for (const std::string& w : wanted)
            for (uint16_t style : {0, 1})
                for (uint16_t bare : {0, 1})
                    for (uint16_t rename : {0, 1}) {
                        SCOPED_TRACE("folder " + std::to_string(f) + " wanted '" + w + "' style " +
                                     std::to_string(style) + " bare " + std::to_string(bare) +
                                     " rename " + std::to_string(rename));
                        // The expected answer comes from `w` itself; the store gets a copy,
                        // because it writes the chosen name over its input.
                        auto want = reading_every_sibling(parent, w, bare, style, rename);
                        char name[SM_NAME_SIZE] = {};
                        std::strncpy(name, w.c_str(), sizeof name - 1);
                        EXPECT_EQ(want.first, OVObjAcquireUniqueChildName(nullptr, ph, name, 0,
                                                                          bare, style, rename));
                        // Compared on failure as well: a refused call has to leave the wanted name
                        // in the buffer.
                        EXPECT_EQ(want.second, std::string(name));
                        ++asked;
                    }
        SM_OVObjCloseObject(nullptr, ph);
    }
    EXPECT_EQ(folders.size() * wanted.size() * 8, asked);
}

// 60,000 numbered forms of one base, with gaps, among other names: the
// first gap is chosen, and once the gaps are gone the next number.
TEST_F(TreeTest, UniqueNamesAmongSixtyThousandOfOneBase) {
    ObjectId parent = folder("many", OBJID_USER_MAIN);
    // Children listed straight in the database: only their names matter.
    uint32_t next = 0x03F00000;
    // Makes the two entries the search needs: the child's id as an index in the folder's list, and
    // the name under that id. The stored length includes the terminator.
    auto child = [&](const std::string& name) {
        ObjectId id = next++;
        uint8_t none[4] = {};
        ASSERT_EQ(ODB_OK, OdbWrite(g_store->db, parent, OVAID_CHILDREN, id, 3, 4, none));
        ASSERT_EQ(ODB_OK, OdbWrite(g_store->db, id, OVAID_GIVEN_NAME, 0, OV_TYPE_STRING,
                                   uint16_t(name.size() + 1), name.c_str()));
    };
    child("Doc");
    // Numbers 1 to 60000 except two, so that the choice has one gap in the middle and one near the
    // end.
    for (uint32_t n = 1; n <= 60000; ++n)
        if (n != 41234 && n != 59999)
            child("Doc (" + std::to_string(n) + ")");
    for (int i = 0; i < 500; ++i)
        child("Other " + std::to_string(i));
    StoreHandle ph = open_id(parent, SM_RIGHT_READ);
    // Checks the store against the full reading and returns the name. The name is not taken by
    // this, so it has to be added with `child` before the next call can give another one.
    auto acquire = [&](const char* w, uint16_t style) {
        char name[SM_NAME_SIZE] = {};
        std::strncpy(name, w, sizeof name - 1);
        auto want = reading_every_sibling(parent, w, true, style, true);
        EXPECT_EQ(want.first, OVObjAcquireUniqueChildName(nullptr, ph, name, 0, 1, style, 1));
        EXPECT_EQ(want.second, std::string(name));
        return std::string(name);
    };
    // "Doc" itself is used, which rules out the bare name although it is preferred; the lower gap
    // is given.
    EXPECT_EQ("Doc (41234)", acquire("Doc", 1));
    child("Doc (41234)");
    EXPECT_EQ("doc (59999)", acquire("doc (7)", 1)); // the wanted base keeps its case
    child("Doc (59999)");
    // Both gaps are filled by now, so the numbers 1 to 60000 are used and the next one follows.
    EXPECT_EQ("Doc (60001)", acquire("Doc", 1));
    // In this style "Doc" is the one sibling of the base, so the first number is free.
    EXPECT_EQ("Doc1", acquire("Doc", 0)); // "Doc (n)" is another base in digits style
    // The siblings end at "Other 499", so the wanted name is free and comes back unchanged.
    EXPECT_EQ("Other 500", acquire("Other 500", 1));
    SM_OVObjCloseObject(nullptr, ph);
}

// The store's database indexes names, and the index adds a small share to
// a database of 10,000 documents: sqlite3 copies a real document's values
// 10,000 times into a copy of the file without the index, then measures the
// file before and after making the index there as the store makes it.
TEST_F(TreeTest, NameIndexIsASmallShareOfTenThousandDocuments) {
    ASSERT_TRUE(orvltest::have_program("sqlite3"));
    ObjectId parent = folder("sized", OBJID_USER_MAIN);
    ObjectId doc = document("Fax 1", parent, 1);
    const std::string n = std::to_string(OVAID_GIVEN_NAME);
    // Runs the statements in a sqlite3 process of their own and returns what it prints, line end
    // included, which is why the expected texts end in one.
    auto sql = [](const std::string& file, const std::string& text) {
        auto r = orvltest::run({"sqlite3", file, text});
        EXPECT_EQ(0, r.exit_code) << r.err;
        return r.out;
    };
    // The whole output is compared, so a second index in the database would fail this too.
    EXPECT_EQ("attr_name_" + n + "\n",
              sql(db_file(), "SELECT name FROM sqlite_master WHERE type='index'"));
    const std::string copy = inst_.home() + "/sized.db";
    // The copying and dropping below happen in this second file; the store's own database is just
    // read.
    sql(db_file(), "VACUUM INTO '" + copy + "'");
    const std::string d = std::to_string(doc), p = std::to_string(parent);
    // Yields the numbers 1 to 10000, one row for each copy to make.
    const std::string k =
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 10000) ";
    // The index goes first, so the rows are added without it. Copy i gets the id 1000000000 + i
    // and the document's values, with its name replaced: i = 1 becomes "Fax 2", ended by a zero
    // byte as the store's names are. The second insert lists the copies in the folder, and VACUUM
    // drops free pages that would blur the count.
    sql(copy, "DROP INDEX attr_name_" + n + "; " + k +
                  "INSERT INTO attr SELECT 1000000000 + i, attr, idx, type, CASE WHEN attr=" + n +
                  " AND idx=0 THEN CAST('Fax ' || (i + 1) || char(0) AS BLOB) ELSE value END "
                  "FROM attr, k WHERE obj=" +
                  d + "; " + k + "INSERT INTO attr SELECT " + p +
                  ", attr, 1000000000 + i, type, value FROM attr, k WHERE obj=" + p +
                  " AND idx=" + d + "; VACUUM");
    const std::string pages = "PRAGMA page_count";
    // Counts copies that have both a name and an entry in the folder, so a failed half of the
    // insert can not pass as a smaller database.
    EXPECT_EQ("10000\n", sql(copy, "SELECT count(*) FROM attr a JOIN attr c ON c.obj=" + p +
                                       " AND c.idx=a.obj WHERE a.attr=" + n +
                                       " AND a.idx=0 AND a.obj>=1000000000"));
    long before = std::stol(sql(copy, pages));
    // The index is made and the pages are counted in one run, on the same file as before, so the
    // difference is the index.
    long after =
        std::stol(sql(copy, orvl::attrbase::name_index_sql(OVAID_GIVEN_NAME) + "; " + pages));
    std::printf("a database of 10,000 documents: %ld pages without the name index, %ld with\n",
                before, after);
    // The fixture's documents hold three values each, the fewest a document
    // has: the index's share of a fuller database is smaller still.
    EXPECT_GT(after, before);
    // In whole numbers, at most 30 percent more: 1000 pages may grow to 1300.
    EXPECT_LE(after * 100, before * 130);
}

// One argument is wrong in each call and the others are usable, so the status can be traced to
// that argument.
TEST_F(TreeTest, UniqueNameArgumentsAreChecked) {
    ObjectId parent = folder("parent", OBJID_USER_MAIN);
    StoreHandle ph = open_id(parent, SM_RIGHT_READ);
    char name[SM_NAME_SIZE] = "x";
    EXPECT_EQ(SM_INVALID, OVObjAcquireUniqueChildName(nullptr, nullptr, name, 0, 1, 1, 1));
    EXPECT_EQ(SM_INVALID, OVObjAcquireUniqueChildName(nullptr, ph, nullptr, 0, 1, 1, 1));
    // The buffer's address serves as a connection that is not null and was not opened. A null
    // connection is accepted, as the other tests here use it.
    EXPECT_EQ(SM_BAD_CONNECTION,
              OVObjAcquireUniqueChildName(reinterpret_cast<StoreConn>(name), ph, name, 0, 1, 1, 1));
    SM_OVObjCloseObject(nullptr, ph);
}

} // namespace
