// Values, searches and the open checks of the attribute database, judged by
// the sqlite3 program where the file itself matters.
#include "attrbase/attrbase.h"
#include "attrbase/connection.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Db : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_.file("Db");
        ASSERT_EQ(0, mkdir(folder_.c_str(), 0700));
        ASSERT_EQ(ODB_OK, OdbInitialize(&db_));
        ASSERT_EQ(ODB_OK, OdbOpen(db_, folder_.c_str(), ODB_OPEN_CREATE));
    }
    void TearDown() override {
        if (db_) {
            OdbClose(db_);
            OdbShutdown(db_);
        }
    }
    void put32(uint32_t obj, uint32_t attr, uint32_t idx, uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        ASSERT_EQ(ODB_OK, OdbWrite(db_, obj, attr, idx, 3, 4, b));
    }
    std::vector<std::pair<uint32_t, uint32_t>> search(uint32_t obj, uint32_t attr, uint32_t key,
                                                      uint16_t cond, uint16_t* begin) {
        OdbSearchHandle s = 0;
        *begin = OdbBeginSearch(db_, obj, attr, key, cond, &s);
        std::vector<std::pair<uint32_t, uint32_t>> out;
        uint32_t first, a, i, r[4] = {9, 9, 9, 9};
        while (*begin == ODB_OK &&
               OdbReadSearchResult(db_, s, &first, &a, &i, &r[0], &r[1], &r[2], &r[3]) == ODB_OK) {
            EXPECT_EQ(obj, first);
            EXPECT_EQ(0u, r[0] | r[1] | r[2] | r[3]);
            out.emplace_back(a, i);
        }
        if (*begin == ODB_OK || *begin == ODB_NO_MORE) {
            EXPECT_EQ(ODB_OK, OdbEndSearch(db_, s));
        }
        return out;
    }
    std::string file() const { return folder_ + "/" ODB_FILE_NAME; }

    orvltest::TempDir dir_;
    std::string folder_;
    OdbHandle db_ = nullptr;
};

TEST_F(Db, ValuesRoundTripAndReplace) {
    struct Case {
        uint8_t type;
        std::string value;
    } cases[] = {{3, std::string("\x01\x02\x03\x04", 4)},
                 {4, std::string("Report\0", 7)},
                 {5, std::string(300, '\xAB')},
                 {1, std::string("", 0)}};
    uint32_t idx = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(ODB_OK, OdbWrite(db_, 0x03000100, 1014, idx, c.type, uint16_t(c.value.size()),
                                   c.value.data()));
        uint8_t t = 0;
        uint16_t len = 0xFFFF;
        std::vector<char> buf(512);
        ASSERT_EQ(ODB_OK, OdbRead(db_, 0x03000100, 1014, idx, 512, &t, &len, buf.data()));
        EXPECT_EQ(c.type, t);
        EXPECT_EQ(c.value, std::string(buf.data(), len));
        ++idx;
    }
    // Replacing changes type and length; the other indexes stay.
    ASSERT_EQ(ODB_OK, OdbWrite(db_, 0x03000100, 1014, 0, 4, 3, "ab"));
    char b[8];
    uint8_t t;
    uint16_t len;
    ASSERT_EQ(ODB_OK, OdbRead(db_, 0x03000100, 1014, 0, 8, &t, &len, b));
    EXPECT_EQ(4, t);
    EXPECT_EQ(3, len);
    EXPECT_EQ(ODB_TYPE_MISMATCH, OdbRead(db_, 0x03000100, 1014, 2, 0, nullptr, nullptr, nullptr));
}

TEST_F(Db, ShortBufferCutsStringsAndRefusesRecords) {
    ASSERT_EQ(ODB_OK, OdbWrite(db_, 7, 1, 0, 4, 20, "0123456789abcdefghi"));
    ASSERT_EQ(ODB_OK, OdbWrite(db_, 7, 2, 0, 5, 16, "RRRRRRRRRRRRRRRR"));
    char b[10];
    std::memset(b, '-', sizeof b);
    uint16_t len = 0;
    EXPECT_EQ(ODB_OK, OdbRead(db_, 7, 1, 0, 10, nullptr, &len, b));
    EXPECT_EQ(10, len);
    EXPECT_EQ("0123456789", std::string(b, 10));
    std::memset(b, '-', sizeof b);
    EXPECT_EQ(ODB_TYPE_MISMATCH, OdbRead(db_, 7, 2, 0, 10, nullptr, &len, b));
    EXPECT_EQ(std::string(10, '-'), std::string(b, 10));
}

TEST_F(Db, MissingValuesAndDelete) {
    char b[4];
    EXPECT_EQ(ODB_NOT_FOUND, OdbRead(db_, 1, 2, 3, 4, nullptr, nullptr, b));
    EXPECT_EQ(ODB_NOT_FOUND, OdbDelete(db_, 1, 2, 3));
    put32(1, 2, 3, 42);
    put32(1, 2, 4, 43);
    EXPECT_EQ(ODB_OK, OdbDelete(db_, 1, 2, 3));
    EXPECT_EQ(ODB_NOT_FOUND, OdbRead(db_, 1, 2, 3, 4, nullptr, nullptr, b));
    EXPECT_EQ(ODB_OK, OdbRead(db_, 1, 2, 4, 4, nullptr, nullptr, b));
}

// Whether an object holds values answers as a search of all its values
// would: neighbours' values do not count, and the last value deleted leaves
// none.
TEST_F(Db, HasValuesAgreesWithTheSearchOfAllValues) {
    put32(5, 1, 0, 1);
    put32(5, 2, 7, 2);
    put32(7, 1, 0, 3);
    struct Case {
        uint32_t obj;
        uint16_t want;
    };
    auto check = [&](std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            uint16_t begin = 0;
            search(c.obj, 0, 0, ODB_COND_ALL_VALUES, &begin);
            EXPECT_EQ(c.want, begin) << c.obj;
            EXPECT_EQ(c.want, OdbHasValues(db_, c.obj)) << c.obj;
        }
    };
    check({{5, ODB_OK}, {6, ODB_NO_MORE}, {7, ODB_OK}, {4, ODB_NO_MORE}, {8, ODB_NO_MORE}});
    ASSERT_EQ(ODB_OK, OdbDelete(db_, 5, 1, 0));
    ASSERT_EQ(ODB_OK, OdbDelete(db_, 5, 2, 7));
    check({{5, ODB_NO_MORE}, {7, ODB_OK}});
    EXPECT_EQ(ODB_BAD_ARGUMENT, OdbHasValues(nullptr, 5));
}

TEST_F(Db, TheThreeSearchConditions) {
    const uint32_t parent = 0x06000100;
    put32(parent, 21, 0x03000105, 0);
    put32(parent, 21, 0x06000101, 0);
    put32(parent, 21, 0x03000102, 0);
    put32(parent, 21, 0x0D000200, 0);
    put32(parent, 20, 0, 0x05000000);
    put32(0x06000999, 21, 0x03000300, 0); // another parent
    uint16_t r;
    using V = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ((V{{21, 0x03000102}, {21, 0x03000105}}), search(parent, 21, 3u << 24, 9, &r));
    EXPECT_EQ(ODB_OK, r);
    EXPECT_EQ((V{{21, 0x03000102}, {21, 0x03000105}, {21, 0x06000101}, {21, 0x0D000200}}),
              search(parent, 21, 0, 8, &r));
    EXPECT_EQ((V{{20, 0}, {21, 0x03000102}, {21, 0x03000105}, {21, 0x06000101}, {21, 0x0D000200}}),
              search(parent, 0, 0, 4, &r));
    // Nothing matching: 20 at once, and the search is still ended.
    EXPECT_TRUE(search(parent, 21, 8u << 24, 9, &r).empty());
    EXPECT_EQ(ODB_NO_MORE, r);
    // A key in the attribute is no SQL: it is only ever a bound number.
    EXPECT_TRUE(search(0x05000000, 21, 0, 8, &r).empty());
    EXPECT_EQ(ODB_NO_MORE, r);
}

struct Named {
    uint32_t object;
    uint8_t type;
    std::string value;
    bool operator==(const Named&) const = default;
};

int collect(void* context, uint32_t object, uint8_t type, const void* value, uint16_t length) {
    static_cast<std::vector<Named>*>(context)->push_back(
        {object, type, std::string(static_cast<const char*>(value), length)});
    return 0;
}

// The fixture's database opened again, with the names of `name_attribute`
// indexed (0: none).
class NamedDb : public Db, public ::testing::WithParamInterface<bool> {
protected:
    void reopen(uint32_t name_attribute) {
        ASSERT_EQ(ODB_OK, OdbClose(db_));
        ASSERT_EQ(ODB_OK, OdbIndexNames(db_, name_attribute));
        ASSERT_EQ(ODB_OK, OdbOpen(db_, folder_.c_str(), ODB_OPEN_EXISTING));
    }
    std::string sqlite(const std::string& sql) {
        auto r = orvltest::run({"sqlite3", file(), sql});
        EXPECT_EQ(0, r.exit_code) << r.err;
        return r.out;
    }
};

// Only the children whose names begin with the prefix come back, letters
// compared without case and other bytes as they are, whatever else the
// folder and the database hold; the same with and without the name index.
TEST_P(NamedDb, NamedChildrenByPrefix) {
    if (GetParam())
        reopen(1014);
    const uint32_t parent = 0x06000100, other = 0x06000200;
    auto child = [&](uint32_t p, uint32_t id, const char* name, uint8_t type = 4) {
        put32(p, 21, id, 0);
        ASSERT_EQ(ODB_OK, OdbWrite(db_, id, 1014, 0, type, uint16_t(std::strlen(name) + 1), name));
    };
    for (uint32_t i = 0; i < 3000; ++i)
        child(parent, 0x03010000 + i, ("Fax " + std::to_string(i)).c_str());
    child(parent, 0x03000001, "Report");
    child(parent, 0x03000002, "report (2)");
    child(parent, 0x03000003, "REPORTS");
    child(parent, 0x03000004, "Repo");          // shorter than the prefix
    child(parent, 0x03000005, "R\xC3\xA9port"); // not an ASCII letter
    child(parent, 0x03000006, "Report", 3);     // another type: still listed
    put32(parent, 21, 0x03000007, 0);           // a child without a name
    child(other, 0x03000008, "Report");         // another folder's child
    ASSERT_EQ(ODB_OK, OdbWrite(db_, 0x03000009, 1014, 0, 4, 7, "Report")); // in no folder
    std::vector<Named> got;
    EXPECT_EQ(ODB_OK, OdbFindNamedChildren(db_, parent, 21, 1014, "rEpOr", 5, collect, &got));
    using S = std::string;
    const std::vector<Named> want = {{0x03000001, 4, S("Report", 7)},
                                     {0x03000002, 4, S("report (2)", 11)},
                                     {0x03000003, 4, S("REPORTS", 8)},
                                     {0x03000006, 3, S("Report", 7)}};
    EXPECT_EQ(want, got);
    got.clear();
    EXPECT_EQ(ODB_NO_MORE,
              OdbFindNamedChildren(db_, parent, 21, 1014, "Nothing", 7, collect, &got));
    EXPECT_TRUE(got.empty());
    // An empty prefix gives every named child.
    EXPECT_EQ(ODB_OK, OdbFindNamedChildren(db_, parent, 21, 1014, nullptr, 0, collect, &got));
    EXPECT_EQ(3006u, got.size());
    // Quotes and wildcards in the prefix are bytes like any other.
    got.clear();
    child(parent, 0x03000010, "50% 'off'_");
    EXPECT_EQ(ODB_OK, OdbFindNamedChildren(db_, parent, 21, 1014, "50% 'o", 6, collect, &got));
    EXPECT_EQ(1u, got.size());
    EXPECT_EQ(ODB_NO_MORE, OdbFindNamedChildren(db_, parent, 21, 1014, "5_%", 3, collect, &got));
    EXPECT_EQ(ODB_BAD_ARGUMENT, OdbFindNamedChildren(db_, parent, 21, 1014, "x", 1, nullptr, &got));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, NamedDb, ::testing::Bool());

// Names of bytes around the letters, above 0x7F (UTF-8 and not), with NULs
// inside and at the end: the index gives what reading the folder's children
// through the join gives, and what a plain ASCII-folding prefix test picks.
TEST_F(NamedDb, IndexedNamesEqualTheChildWalk) {
    const uint32_t parent = 0x06000100;
    using S = std::string;
    const std::vector<S> names = {S("Report\0", 7),
                                  "report (2)",
                                  "REPORTS",
                                  "Repo",
                                  "R\xC3\xA9port",
                                  "r\xC3\x89PORT",
                                  "\xC3\x89t\xC3\xA9",
                                  "\xC3\xA9t\xC3\xA9",
                                  "@at",
                                  "[br",
                                  "`bq",
                                  "{cb",
                                  "Zed",
                                  "zed",
                                  "\xFF",
                                  "\xFF\xFF",
                                  "\xFF\xFFz",
                                  "a\xFF",
                                  "a\xFF\x01",
                                  "b",
                                  "\x80low",
                                  "\x7F",
                                  S("nul\0inside", 11),
                                  S("nul\0INSIDE", 11),
                                  "",
                                  S("\0", 1),
                                  "tab\tx",
                                  "Fax 12"};
    const std::vector<S> prefixes = {"rep",
                                     "REPORT",
                                     "R\xC3",
                                     "r\xC3\xA9",
                                     "\xC3\x89",
                                     "\xC3\xA9",
                                     "@",
                                     "[",
                                     "`",
                                     "{",
                                     "Z",
                                     "z",
                                     "\xFF",
                                     "\xFF\xFF",
                                     "a\xFF",
                                     "A",
                                     "\x80",
                                     "\x7F",
                                     S("nul\0i", 5),
                                     S("\0", 1),
                                     "Fax 1",
                                     "Fax 12 ",
                                     "tab\t"};
    for (size_t i = 0; i < names.size(); ++i) {
        put32(parent, 21, 0x03000001 + uint32_t(i), 0);
        ASSERT_EQ(ODB_OK, OdbWrite(db_, 0x03000001 + uint32_t(i), 1014, 0, 4,
                                   uint16_t(names[i].size()), names[i].data()));
    }
    auto fold = [](S v) {
        for (char& c : v)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return v;
    };
    auto find = [&](const S& prefix) {
        std::vector<Named> got;
        uint16_t r = OdbFindNamedChildren(db_, parent, 21, 1014, prefix.data(),
                                          uint16_t(prefix.size()), collect, &got);
        EXPECT_EQ(got.empty() ? ODB_NO_MORE : ODB_OK, r) << prefix;
        return got;
    };
    std::vector<std::vector<Named>> walked;
    for (const S& p : prefixes)
        walked.push_back(find(p));
    reopen(1014);
    for (size_t k = 0; k < prefixes.size(); ++k) {
        std::vector<Named> want;
        for (size_t i = 0; i < names.size(); ++i)
            if (fold(names[i]).compare(0, prefixes[k].size(), fold(prefixes[k])) == 0 &&
                names[i].size() >= prefixes[k].size())
                want.push_back({0x03000001 + uint32_t(i), 4, names[i]});
        EXPECT_EQ(want, walked[k]) << "walk, prefix " << k;
        EXPECT_EQ(want, find(prefixes[k])) << "index, prefix " << k;
    }
    // A name attribute other than the indexed one still walks the children.
    put32(parent, 21, 0x03000100, 0);
    ASSERT_EQ(ODB_OK, OdbWrite(db_, 0x03000100, 1015, 0, 4, 4, "rep"));
    std::vector<Named> other;
    EXPECT_EQ(ODB_OK, OdbFindNamedChildren(db_, parent, 21, 1015, "REP", 3, collect, &other));
    EXPECT_EQ((std::vector<Named>{{0x03000100, 4, S("rep", 4)}}), other);
}

// A file made without the index (by an earlier version) gains it at its
// first open with names indexed and keeps its version; sqlite3 finds the
// index whole and plans the named-children read through it, the parent's
// list read by its key. A handle without the index still opens the file.
TEST_F(NamedDb, NameIndexIsAddedAtOpenAndUsed) {
    ASSERT_TRUE(orvltest::have_program("sqlite3"));
    for (uint32_t i = 0; i < 50; ++i) {
        put32(0x06000100, 21, 0x03000001 + i, 0);
        ASSERT_EQ(ODB_OK, OdbWrite(db_, 0x03000001 + i, 1014, 0, 4, 6, "Name "));
    }
    EXPECT_EQ("0\n", sqlite("SELECT count(*) FROM sqlite_master WHERE type='index' AND "
                            "name LIKE 'attr_name%'"));
    reopen(1014);
    EXPECT_EQ("attr_name_1014\n1\n", sqlite("SELECT name FROM sqlite_master WHERE type='index' "
                                            "AND name LIKE 'attr_name%'; PRAGMA user_version"));
    const std::string plan =
        sqlite("EXPLAIN QUERY PLAN " + orvl::attrbase::named_by_index_sql(1014));
    EXPECT_NE(std::string::npos, plan.find("SEARCH n USING INDEX attr_name_1014 (<expr>>? AND "
                                           "<expr><?)"))
        << plan;
    EXPECT_NE(std::string::npos,
              plan.find("SEARCH c USING PRIMARY KEY (obj=? AND attr=? AND idx=?)"))
        << plan;
    EXPECT_EQ(std::string::npos, plan.find("SCAN")) << plan;
    // Names written after, through a handle that does not know the index,
    // are in the index all the same.
    reopen(0);
    ASSERT_EQ(ODB_OK, OdbWrite(db_, 0x03000001, 1014, 0, 4, 6, "Other"));
    EXPECT_EQ("ok\n1\n", sqlite("PRAGMA integrity_check; SELECT count(*) FROM attr "
                                "INDEXED BY attr_name_1014 WHERE attr=1014 AND idx=0 AND "
                                "lower(value)>='other' AND lower(value)<'othes'"));
    reopen(1014);
    std::vector<Named> got;
    EXPECT_EQ(ODB_OK, OdbFindNamedChildren(db_, 0x06000100, 21, 1014, "OTH", 3, collect, &got));
    EXPECT_EQ(1u, got.size());
    EXPECT_EQ(ODB_BAD_ARGUMENT, OdbIndexNames(db_, 1014)); // only before an open
}

TEST_F(Db, UnknownConditionsAreRefused) {
    put32(1, 21, 5, 0);
    for (uint16_t cond : {0, 1, 2, 3, 5, 6, 7, 10, 0xFFFF}) {
        OdbSearchHandle s = 77;
        EXPECT_EQ(ODB_BAD_CONDITION, OdbBeginSearch(db_, 1, 21, 0, cond, &s)) << cond;
        EXPECT_EQ(0u, s);
    }
    EXPECT_EQ(ODB_BAD_ARGUMENT, OdbEndSearch(db_, 12345));
}

TEST_F(Db, ReopenKeepsValuesAndSqliteAgrees) {
    put32(0xFF000000, 1, 0, 300);
    ASSERT_EQ(ODB_OK, OdbClose(db_));
    EXPECT_EQ(ODB_OK, OdbOpen(db_, folder_.c_str(), ODB_OPEN_EXISTING));
    uint8_t b[4];
    ASSERT_EQ(ODB_OK, OdbRead(db_, 0xFF000000, 1, 0, 4, nullptr, nullptr, b));
    EXPECT_EQ(300u, b[0] | b[1] << 8);
    ASSERT_TRUE(orvltest::have_program("sqlite3"));
    auto r = orvltest::run({"sqlite3", file(),
                            "PRAGMA integrity_check; PRAGMA journal_mode; "
                            "SELECT obj, attr, idx, type, hex(value) FROM attr"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("ok\nwal\n4278190080|1|0|3|2C010000\n", r.out);
}

// Allocation statistics are off (they would serialise every allocation of
// concurrent readers on one global lock): SQLite then counts nothing.
TEST_F(Db, SqliteKeepsNoAllocationStatistics) {
    put32(9, 9, 9, 9);
    uint32_t v;
    ASSERT_EQ(ODB_OK, OdbRead(db_, 9, 9, 9, 4, nullptr, nullptr, &v));
    EXPECT_EQ(0, sqlite3_memory_used());
}

TEST(DbOpen, MissingDatabaseGives7ThenCreateWorks) {
    orvltest::TempDir dir;
    OdbHandle db;
    ASSERT_EQ(ODB_OK, OdbInitialize(&db));
    EXPECT_EQ(ODB_NOT_THERE, OdbOpen(db, dir.file("Db").c_str(), ODB_OPEN_EXISTING));
    ASSERT_EQ(0, mkdir(dir.file("Db").c_str(), 0700));
    EXPECT_EQ(ODB_NOT_THERE, OdbOpen(db, dir.file("Db").c_str(), ODB_OPEN_EXISTING));
    EXPECT_EQ(ODB_BAD_ARGUMENT, OdbOpen(db, dir.file("Db").c_str(), 5));
    EXPECT_EQ(ODB_OK, OdbOpen(db, dir.file("Db").c_str(), ODB_OPEN_CREATE));
    EXPECT_STREQ("", OdbOpenErrorText(db));
    OdbShutdown(db);
}

// Damaged or foreign files are refused at open, with a reason, and left
// byte for byte as they were.
TEST(DbOpen, CorruptOrForeignFilesAreRefusedUntouched) {
    struct Case {
        const char* name;
        std::string content;
        const char* make; // SQL run by sqlite3 to make the file, or null
    } cases[] = {
        {"garbage", std::string(8192, 'x'), nullptr},
        {"foreign database", "", "CREATE TABLE other(a); INSERT INTO other VALUES(1);"},
        {"damaged header", "SQLite format 3" + std::string(1, '\0') + std::string(4000, '\x07'),
         nullptr},
    };
    ASSERT_TRUE(orvltest::have_program("sqlite3"));
    for (const Case& c : cases) {
        orvltest::TempDir dir;
        std::string folder = dir.file("Db");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        std::string f = folder + "/" ODB_FILE_NAME;
        if (c.make)
            ASSERT_EQ(0, orvltest::run({"sqlite3", f, c.make}).exit_code);
        else
            orvltest::write_file(f, c.content);
        std::string before = orvltest::read_file(f);
        for (uint32_t flags : {ODB_OPEN_EXISTING, ODB_OPEN_CREATE}) {
            OdbHandle db;
            ASSERT_EQ(ODB_OK, OdbInitialize(&db));
            EXPECT_EQ(ODB_CORRUPT, OdbOpen(db, folder.c_str(), flags)) << c.name;
            EXPECT_STRNE("", OdbOpenErrorText(db)) << c.name;
            OdbShutdown(db);
        }
        EXPECT_EQ(before, orvltest::read_file(f)) << c.name;
    }
}

TEST_F(Db, DamagedPageIsFoundAtOpen) {
    // Enough rows for several pages, then a page in the middle overwritten.
    std::string big(1000, 'v');
    for (uint32_t i = 0; i < 200; ++i)
        ASSERT_EQ(ODB_OK, OdbWrite(db_, 5, 1, i, 5, uint16_t(big.size()), big.data()));
    OdbClose(db_);
    ASSERT_EQ(0, orvltest::run({"sqlite3", file(), "PRAGMA wal_checkpoint(TRUNCATE)"}).exit_code);
    std::string content = orvltest::read_file(file());
    ASSERT_GT(content.size(), 40000u);
    for (size_t i = 3 * 4096; i < 5 * 4096; ++i)
        content[i] = char(i * 7);
    orvltest::write_file(file(), content);
    EXPECT_EQ(ODB_CORRUPT, OdbOpen(db_, folder_.c_str(), ODB_OPEN_EXISTING));
    EXPECT_EQ(content, orvltest::read_file(file()));
}

TEST_F(Db, ReadOnlyFileOrFolderIsRefusedUntouched) {
    put32(1, 1, 1, 1);
    OdbClose(db_);
    ASSERT_EQ(0, orvltest::run({"sqlite3", file(), "PRAGMA wal_checkpoint(TRUNCATE)"}).exit_code);
    std::string before = orvltest::read_file(file());
    ASSERT_EQ(0, chmod(file().c_str(), 0444));
    EXPECT_EQ(ODB_READ_ONLY, OdbOpen(db_, folder_.c_str(), ODB_OPEN_EXISTING));
    EXPECT_NE(std::string::npos, std::string(OdbOpenErrorText(db_)).find("read-only"));
    EXPECT_EQ(ODB_NOT_OPEN, OdbWrite(db_, 1, 1, 1, 3, 4, "abcd"));
    ASSERT_EQ(0, chmod(file().c_str(), 0600));
    ASSERT_EQ(0, chmod(folder_.c_str(), 0555));
    EXPECT_EQ(ODB_READ_ONLY, OdbOpen(db_, folder_.c_str(), ODB_OPEN_EXISTING));
    ASSERT_EQ(0, chmod(folder_.c_str(), 0700));
    EXPECT_EQ(before, orvltest::read_file(file()));
    EXPECT_EQ(ODB_OK, OdbOpen(db_, folder_.c_str(), ODB_OPEN_EXISTING));
}

} // namespace

namespace {

// Rows of the attribute table as another connection (SQLite itself, not
// this library) sees them; -1 when it cannot tell.
int rows_seen_outside(const std::string& file) {
    sqlite3* o = nullptr;
    int n = -1;
    if (sqlite3_open_v2(file.c_str(), &o, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(o, "SELECT count(*) FROM attr", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(o);
    return n;
}

} // namespace

// The writes of a batch are one transaction: the writer reads them at once,
// another connection sees none of them until the outermost end and all of
// them after it; a batch ended without commit leaves nothing.
TEST_F(Db, BatchIsOneTransaction) {
    ASSERT_EQ(0, rows_seen_outside(file()));
    ASSERT_EQ(ODB_OK, OdbBeginBatch(db_));
    for (uint32_t i = 0; i < 50; ++i)
        put32(0x03000100, 1000 + i, 0, i);
    ASSERT_EQ(ODB_OK, OdbBeginBatch(db_)); // nested: joins the outer one
    put32(0x03000100, 2000, 0, 7);
    EXPECT_EQ(ODB_OK, OdbDelete(db_, 0x03000100, 1003, 0));
    ASSERT_EQ(ODB_OK, OdbEndBatch(db_, 1));
    uint8_t b[4] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    ASSERT_EQ(ODB_OK, OdbRead(db_, 0x03000100, 2000, 0, 4, &type, &len, b));
    EXPECT_EQ(7, b[0]);
    EXPECT_EQ(0, rows_seen_outside(file()));
    ASSERT_EQ(ODB_OK, OdbEndBatch(db_, 1));
    EXPECT_EQ(50, rows_seen_outside(file()));

    ASSERT_EQ(ODB_OK, OdbBeginBatch(db_));
    put32(0x03000101, 1000, 0, 1);
    put32(0x03000101, 1001, 0, 2);
    ASSERT_EQ(ODB_OK, OdbEndBatch(db_, 0));
    EXPECT_EQ(50, rows_seen_outside(file()));
    EXPECT_EQ(ODB_NOT_FOUND, OdbRead(db_, 0x03000101, 1000, 0, 4, &type, &len, b));
    // Unbalanced ends are refused; writes outside a batch commit each.
    EXPECT_EQ(ODB_BAD_ARGUMENT, OdbEndBatch(db_, 1));
    put32(0x03000101, 1000, 0, 1);
    EXPECT_EQ(51, rows_seen_outside(file()));
}

// A process killed in the middle of a batch leaves none of its writes; the
// database is sound for sqlite3's integrity check afterwards.
TEST_F(Db, KilledBatchLeavesNothing) {
    put32(0x03000100, 1, 0, 1);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        OdbHandle child = nullptr;
        if (OdbInitialize(&child) != ODB_OK ||
            OdbOpen(child, folder_.c_str(), ODB_OPEN_EXISTING) != ODB_OK ||
            OdbBeginBatch(child) != ODB_OK)
            _exit(2);
        uint8_t b[4] = {1, 2, 3, 4};
        for (uint32_t i = 0; i < 200; ++i)
            if (OdbWrite(child, 0x03000200, 1000 + i, 0, 3, 4, b) != ODB_OK)
                _exit(3);
        char done = 1;
        if (write(fds[1], &done, 1) != 1)
            _exit(4);
        pause();
        _exit(5);
    }
    close(fds[1]);
    char done = 0;
    ASSERT_EQ(1, read(fds[0], &done, 1)) << "the child did not write its batch";
    close(fds[0]);
    ASSERT_EQ(0, kill(pid, SIGKILL));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(1, rows_seen_outside(file()));
    const auto r = orvltest::run({"sqlite3", file(), "PRAGMA integrity_check;"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("ok\n", r.out);
}
