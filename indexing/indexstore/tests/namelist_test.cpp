// The name tables: ids, display positions, the protected row, lookups and
// names that carry SQL's special characters.
#include <gtest/gtest.h>

#include "istest.h"

namespace {

using istest::IndexDb;

// Prints a name table as name@position#id in display order, which lets a test compare ids and
// positions in one string. The tests add, rename, remove and look up names through the name-list
// class and use this text or direct SQL to see the stored rows. A name's id identifies it, while
// its position only orders the display. The last tests tie the name tables to document records and
// keyword links, which must not keep the id of a removed name.
std::string positions(const std::string& file, const char* table) {
    return orvltest::run({"sqlite3", file,
                          std::string("SELECT group_concat(Name || '@' || Location || '#' || ID, "
                                      "' ') FROM (SELECT * FROM ") +
                              table + " ORDER BY Location, ID)"})
        .out;
}

TEST_F(IndexDb, FirstIdIsTwoAndPositionOne) {
    IsrDBNameList kw(IsrDefs::TABLE_KEYWORDS, db_.get());
    int32_t id = 0;
    // An after-id of -1 puts the name at the end of the list.
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.Add("invoice", &id, -1));
    EXPECT_EQ(2, id);
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.Add("order", &id, -1));
    EXPECT_EQ(3, id);
    EXPECT_EQ("invoice@1#2 order@2#3\n", positions(file_, "KEYWORD"));
    // CREATOR holds its "Unknown" row (id 1): the first added name gets 2.
    IsrDBNameList cr(IsrDefs::TABLE_CREATORS, db_.get());
    ASSERT_EQ(IsrDefs::OK_STATUS, cr.Add("Ann", &id, -1));
    EXPECT_EQ(2, id);
}

TEST_F(IndexDb, AddAfterMovesPositionsUpToTheFirstGap) {
    // The columns are name, id and position, so the positions are 1, 2, 3 and 5, with a gap at 4.
    ASSERT_EQ(0, orvltest::run({"sqlite3", file_,
                                "INSERT INTO KEYWORD VALUES ('a', 2, 1), ('b', 3, 2), ('c', 4, 3), "
                                "('e', 5, 5)"})
                     .exit_code);
    IsrDBNameList kw(IsrDefs::TABLE_KEYWORDS, db_.get());
    int32_t id = 0;
    // Id 2 is "a" at position 1, so the new name takes 2, "b" moves to 3 and "c" to 4. That fills
    // the gap, and "e" stays at 5. The new id is one above the highest, 5.
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.Add("new", &id, 2));
    EXPECT_EQ(6, id);
    EXPECT_EQ("a@1#2 new@2#6 b@3#3 c@4#4 e@5#5\n", positions(file_, "KEYWORD"));
    // An id that no row has places the name at the end.
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.Add("last", &id, 999));
    EXPECT_EQ("a@1#2 new@2#6 b@3#3 c@4#4 e@5#5 last@6#7\n", positions(file_, "KEYWORD"));
}

TEST_F(IndexDb, NamesAreUniqueWithoutCase) {
    IsrDBNameList kw(IsrDefs::TABLE_KEYWORDS, db_.get());
    int32_t id = 0, other = 0;
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.Add("Invoice", &id, -1));
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, kw.Add("INVOICE", &other, -1));
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.Add("Order", &other, -1));
    EXPECT_EQ(IsrDefs::OK_STATUS, kw.Rename(id, "INVOICE"));     // its own name
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, kw.Rename(id, "order")); // another row's
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, kw.Rename(0, "x"));
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, kw.Rename(999, "x"));
    // The lookup ignores case as well: the row is now stored as "INVOICE".
    EXPECT_EQ(id, kw.GetId("invoice"));
    // An id of 0 means that the name was not found; an empty or null name gives the same answer.
    EXPECT_EQ(0, kw.GetId("nothing"));
    EXPECT_EQ(0, kw.GetId(""));
    EXPECT_EQ(0, kw.GetId(nullptr));
    EXPECT_EQ(1, kw.Exists("ORDER"));
    // Exists takes a name or an id.
    EXPECT_EQ(1, kw.Exists(other));
    EXPECT_EQ(0, kw.Exists(999));
}

TEST_F(IndexDb, ProtectedRowSurvivesDeleteAndRename) {
    for (int32_t table : {IsrDefs::TABLE_CREATORS, IsrDefs::TABLE_OWNERS}) {
        IsrDBNameList list(table, db_.get());
        const int32_t unknown = list.GetUnknownId();
        ASSERT_EQ(1, unknown);
        EXPECT_EQ(1, list.GetUnTouchableId());
        EXPECT_EQ(1, list.UnTouchable(unknown));
        // The protected row refuses both removal and renaming, and afterwards it is still found
        // under its old name.
        EXPECT_EQ(IsrDefs::PARAMETER_ERROR, list.Remove(unknown));
        EXPECT_EQ(IsrDefs::PARAMETER_ERROR, list.Rename(unknown, "Somebody"));
        EXPECT_EQ(unknown, list.GetId("Unknown"));
        int32_t id = 0;
        ASSERT_EQ(IsrDefs::OK_STATUS, list.Add("Bob", &id, -1));
        EXPECT_EQ(IsrDefs::OK_STATUS, list.Remove(id));
        // A second removal of the same id finds no row and is an error.
        EXPECT_EQ(IsrDefs::PARAMETER_ERROR, list.Remove(id));
    }
    // KEYWORD has no protected row.
    IsrDBNameList kw(IsrDefs::TABLE_KEYWORDS, db_.get());
    int32_t id = 0;
    // Protection belongs to the table, not to the name: a keyword called "Unknown" can be removed
    // like any other.
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.Add("Unknown", &id, -1));
    EXPECT_EQ(0, kw.GetUnTouchableId());
    EXPECT_EQ(0, kw.UnTouchable(id));
    EXPECT_EQ(IsrDefs::OK_STATUS, kw.Remove(id));
    // "Bob" is gone again, so the owner table is back to its one protected row.
    EXPECT_EQ("Unknown|1\n", orvltest::run({"sqlite3", file_, "SELECT Name, ID FROM OWNER"}).out);
}

TEST_F(IndexDb, NameListsByNamePositionAndPrefix) {
    IsrDBNameList kw(IsrDefs::TABLE_KEYWORDS, db_.get());
    int32_t id = 0;
    for (const char* n : {"pear", "Apple", "a,b", "plum", "banana"})
        ASSERT_EQ(IsrDefs::OK_STATUS, kw.Add(n, &id, -1));
    std::string text;
    int32_t count = 0;
    // The last two arguments are the number of names to skip and the largest number to return. The
    // first argument is either an order or, as text, a prefix.
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetNameList(IsrDefs::ORDER_BY_NAME, &text, &count, 0, 100));
    EXPECT_EQ("a,b,Apple,banana,pear,plum", text); // the comma is not escaped
    EXPECT_EQ(5, count);
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetNameList(IsrDefs::ORDER_BY_LOCATION, &text, &count, 1, 2));
    // By position the names run "pear", "Apple", "a,b". Skipping one and taking two gives this
    // text; the count of 2 is needed to tell that "a,b" is one name.
    EXPECT_EQ("Apple,a,b", text);
    EXPECT_EQ(2, count);
    // A start beyond the last name is a success with no names.
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetNameList(IsrDefs::ORDER_BY_NAME, &text, &count, 5, 10));
    EXPECT_EQ("", text);
    EXPECT_EQ(0, count);
    // The prefix ignores case too.
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetNameList("P", &text, &count, 0, 10));
    EXPECT_EQ("pear,plum", text);
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetNameList("pl", &text, &count, 0, 10));
    EXPECT_EQ("plum", text);
    // An empty prefix matches every name, so only the limit of 2 cuts the list.
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetNameList("", &text, &count, 0, 2));
    EXPECT_EQ("a,b,Apple", text);

    char buf[5];
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetName(buf, sizeof buf, kw.GetId("banana")));
    // Five bytes hold four characters and the closing zero, so a longer name is cut and still
    // counts as a success.
    EXPECT_STREQ("bana", buf);
    // One byte has room for the closing zero only, and that is refused.
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, kw.GetName(buf, 1, kw.GetId("banana")));
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, kw.GetName(buf, sizeof buf, 999));
    // A failed lookup leaves an empty buffer, not the name read before.
    EXPECT_STREQ("", buf);
}

TEST_F(IndexDb, NamesWithQuotesCommasAndLongNamesAreKeptAsGiven) {
    const std::string names[] = {
        "O'Brien, \"Jim\"",  "x'); DROP TABLE KEYWORD; --",
        "[Name] = ? OR 1=1", std::string(300, 'L') + "\xc3\xa9",
        "50% _off_",
    };
    IsrDBNameList kw(IsrDefs::TABLE_KEYWORDS, db_.get());
    for (const auto& n : names) {
        int32_t id = 0;
        ASSERT_EQ(IsrDefs::OK_STATUS, kw.Add(n.c_str(), &id, -1)) << n;
        // The name must survive the whole round trip: stored, found by its text, read by its id
        // and matched as its own prefix.
        EXPECT_EQ(id, kw.GetId(n.c_str())) << n;
        std::vector<char> buf(n.size() + 1);
        ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetName(buf.data(), int32_t(buf.size()), id));
        EXPECT_EQ(n, std::string(buf.data()));
        std::string text;
        int32_t count = 0;
        ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetNameList(n.c_str(), &text, &count, 0, 10));
        EXPECT_NE(std::string::npos, text.find(n)) << n;
    }
    // "%" and "_" are no wild cards: the prefix "50%" finds one name only.
    std::string text;
    int32_t count = 0;
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetNameList("50%", &text, &count, 0, 10));
    EXPECT_EQ(1, count);
    // Five rows also show that the name containing a DROP TABLE statement was stored as text and
    // not run.
    EXPECT_EQ("5\n", orvltest::run({"sqlite3", file_, "SELECT count(*) FROM KEYWORD"}).out);
    // A cut inside a two-byte character keeps the character whole or drops it.
    std::vector<char> buf(302);
    // The name has 302 bytes, 300 letters and one two-byte character. The buffer has room for 301
    // and the closing zero, which would split that character, so only the letters come back.
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetName(buf.data(), 302, kw.GetId(names[3].c_str())));
    EXPECT_EQ(std::string(300, 'L'), std::string(buf.data()));
}

TEST_F(IndexDb, AnyOtherTableFails) {
    IsrDBNameList bad(7, db_.get());
    int32_t id = 0;
    std::string text;
    int32_t count = 0;
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, bad.Add("x", &id, -1));
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, bad.Remove(2));
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, bad.Rename(2, "y"));
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, bad.GetNameList(0, &text, &count, 0, 5));
    // The lookup answers -1 here, distinct from the 0 of a name that is not found.
    EXPECT_EQ(-1, bad.GetId("x"));
}

} // namespace

namespace {

// Removing a keyword, creator or owner removes the links that name it: no
// document keeps a dead id (keywords lose the link; creator and owner fall
// back to the protected "Unknown" entry). Other documents are untouched.
TEST_F(IndexDb, RemovingANameRemovesTheLinksThatNameIt) {
    IsrDBNameList kw(IsrDefs::TABLE_KEYWORDS, db_.get());
    IsrDBNameList creators(IsrDefs::TABLE_CREATORS, db_.get());
    IsrDBNameList owners(IsrDefs::TABLE_OWNERS, db_.get());
    int32_t invoice = 0, order = 0, alice = 0, bob = 0, carol = 0;
    ASSERT_EQ(0, kw.Add("invoice", &invoice, -1));
    ASSERT_EQ(0, kw.Add("order", &order, -1));
    ASSERT_EQ(0, creators.Add("alice", &alice, -1));
    ASSERT_EQ(0, creators.Add("bob", &bob, -1));
    ASSERT_EQ(0, owners.Add("carol", &carol, -1));
    IsrManipolateDoc docs(db_.get(), 0);
    ASSERT_EQ(0, docs.AddDocRec(10, 1, alice, carol, 0, "", ""));
    // Owner 1 is the protected entry, and creator bob is not removed below, so this record serves
    // as the untouched one.
    ASSERT_EQ(0, docs.AddDocRec(11, 1, bob, 1, 0, "", ""));
    ISRKwUse links(db_.get());
    ASSERT_EQ(0, links.AddRef(invoice, 10));
    ASSERT_EQ(0, links.AddRef(order, 10));
    ASSERT_EQ(0, links.AddRef(invoice, 11));

    // Both links of this keyword go, the one to document 10 and the one to 11. Document 10 keeps
    // its link to the other keyword.
    ASSERT_EQ(0, kw.Remove(invoice));
    EXPECT_EQ(0, links.GetUsersCount(invoice));
    std::vector<int32_t> ids;
    int32_t count = 0;
    ASSERT_EQ(0, links.GetDocKeywords(10, &ids, &count));
    EXPECT_EQ(std::vector<int32_t>{order}, std::vector<int32_t>(ids.begin(), ids.begin() + count));

    const int32_t unknown = creators.GetUnTouchableId();
    ASSERT_NE(0, unknown);
    ASSERT_EQ(0, creators.Remove(alice));
    ASSERT_EQ(0, owners.Remove(carol));
    int32_t creator = 0, owner = 0;
    // An output that is not wanted may be null.
    ASSERT_EQ(0, docs.GetDocFields(&creator, &owner, nullptr, nullptr, 10));
    EXPECT_EQ(unknown, creator);
    EXPECT_EQ(owners.GetUnTouchableId(), owner);
    ASSERT_EQ(0, docs.GetDocFields(&creator, &owner, nullptr, nullptr, 11));
    EXPECT_EQ(bob, creator);
    // An id no row has: 4, nothing changed.
    EXPECT_EQ(4, creators.Remove(alice));
    ASSERT_EQ(0, docs.GetDocFields(&creator, nullptr, nullptr, nullptr, 11));
    EXPECT_EQ(bob, creator);
}

} // namespace
