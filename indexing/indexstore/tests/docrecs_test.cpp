// DOCRECS rows and the folding of word-list links.
#include <gtest/gtest.h>

#include "istest.h"
#include "osglue/profile.h"

#include <thread>
#include <vector>

namespace {

using istest::IndexDb;

// Document records and keyword links are exercised through the fixture's connection, and the
// outcome is checked with the getters or with the sqlite3 program reading the same file. A record
// is added, partly changed, read back and removed. A link below the database folder is stored with
// "C::" in place of that folder and is formed again at reading from the current root directory.
// Keyword links are pairs of keyword and document id, each pair held once. The last test adds the
// same ids over several connections and then sets up a file that already holds a duplicate row.
TEST_F(IndexDb, AddReadChangeRemove) {
    IsrManipolateDoc doc(db_.get(), 0);
    EXPECT_EQ(0, doc.Exists(0x03000010));
    ASSERT_EQ(IsrDefs::OK_STATUS, doc.AddDocRec(0x03000010, 1000, 2, 3, 1, "/elsewhere/a.dct", ""));
    EXPECT_EQ(1, doc.Exists(0x03000010));
    int32_t creator = -1, owner = -1, crt = -1;
    int kind = -1;
    ASSERT_EQ(IsrDefs::OK_STATUS, doc.GetDocFields(&creator, &owner, &kind, &crt, 0x03000010));
    EXPECT_EQ(2, creator);
    EXPECT_EQ(3, owner);
    EXPECT_EQ(1, kind);
    EXPECT_EQ(1000, crt);

    // Only the given fields change; a link not given stays as stored.
    const int32_t t = 2000;
    const int k = 3;
    // The three null arguments are creator, owner and first link, so 2, 3 and "/elsewhere/a.dct"
    // must come back, while the time goes from 1000 to 2000 and the kind from 1 to 3. The quotes
    // and the comma in the new link must be stored as plain text.
    ASSERT_EQ(IsrDefs::OK_STATUS,
              doc.ChangeDocRec(0x03000010, &t, nullptr, nullptr, &k, nullptr, "x,'y\".dct"));
    ASSERT_EQ(IsrDefs::OK_STATUS, doc.GetDocFields(&creator, &owner, &kind, &crt, 0x03000010));
    EXPECT_EQ(2, creator);
    EXPECT_EQ(3, owner);
    EXPECT_EQ(3, kind);
    EXPECT_EQ(2000, crt);
    const char *ocr = nullptr, *ant = nullptr;
    ASSERT_EQ(IsrDefs::OK_STATUS, doc.GetDocLinks(&ocr, &ant, 0x03000010));
    EXPECT_STREQ("/elsewhere/a.dct", ocr);
    EXPECT_STREQ("x,'y\".dct", ant);

    ASSERT_EQ(IsrDefs::OK_STATUS, doc.RemoveDocRec(0x03000010));
    // Removing or changing a record that is not there is an error, not a silent success.
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, doc.RemoveDocRec(0x03000010));
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR,
              doc.ChangeDocRec(0x03000010, &t, nullptr, nullptr, nullptr, nullptr, nullptr));
    // The outputs start at 7, so a sum of 0 shows that the failed read cleared them and left no
    // old values behind.
    creator = owner = crt = kind = 7;
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, doc.GetDocFields(&creator, &owner, &kind, &crt, 0x03000010));
    EXPECT_EQ(0, creator + owner + crt + kind);
    // As above, the pointers start non-null to show that the failed read sets them to null.
    ocr = ant = "x";
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, doc.GetDocLinks(&ocr, &ant, 0x03000010));
    EXPECT_EQ(nullptr, ocr);
    EXPECT_EQ(nullptr, ant);
}

TEST_F(IndexDb, LinksInsideTheDatabaseFolderFollowTheRootDirectory) {
    const std::string dir = IsrDbDefs::GetDbsDirPath();
    IsrManipolateDoc doc(db_.get(), 0);
    ASSERT_EQ(IsrDefs::OK_STATUS,
              doc.AddDocRec(0x03000001, 1, 1, 1, 0, (dir + "/img50331649.dct").c_str(),
                            "/other/ant50331649.dct"));
    // Reading the raw columns shows the stored form: the folder part became "C::", while the link
    // outside the folder is kept whole.
    const auto stored =
        orvltest::run({"sqlite3", file_, "SELECT DCOcrLnk || '|' || DCAnotLnk FROM DOCRECS"});
    EXPECT_EQ("C::/img50331649.dct|/other/ant50331649.dct\n", stored.out);

    // The root directory moves; the process starts afresh.
    const std::string moved = inst_.home() + "/newroot";
    ASSERT_EQ(0, WrtProfileString("Common", "Root Directory", moved.c_str()));
    // This drops the folder path the process keeps, so the next link is formed from the new
    // profile value. The open connection still uses the old file, which is why the record is still
    // found.
    orvl::indexstore::reset_cached_values();
    const char *ocr = nullptr, *ant = nullptr;
    ASSERT_EQ(IsrDefs::OK_STATUS, doc.GetDocLinks(&ocr, &ant, 0x03000001));
    EXPECT_EQ(moved + "/database/img50331649.dct", std::string(ocr));
    EXPECT_STREQ("/other/ant50331649.dct", ant);

    // A folded link stored with "\" separators reads with "/".
    ASSERT_EQ(
        0, orvltest::run({"sqlite3", file_, "UPDATE DOCRECS SET DCOcrLnk = 'C::\\sub\\img1.dct'"})
               .exit_code);
    ASSERT_EQ(IsrDefs::OK_STATUS, doc.GetDocLinks(&ocr, &ant, 0x03000001));
    // The doubled backslashes are C++ escapes, so the column holds C::\sub\img1.dct. The prefix
    // gives way to the new folder and both separators turn to "/".
    EXPECT_EQ(moved + "/database/sub/img1.dct", std::string(ocr));
}

TEST_F(IndexDb, KeywordLinks) {
    ISRKwUse kw(db_.get());
    // Id 0 is refused as a keyword.
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, kw.AddRef(0, 5));
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.AddRef(2, 9));
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.AddRef(2, 5));
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.AddRef(3, 5));
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, kw.AddRef(2, 5)); // at most once
    EXPECT_EQ(2, kw.GetUsersCount(2));
    EXPECT_EQ(0, kw.GetUsersCount(0));
    std::vector<int32_t> ids;
    int32_t count = 0;
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetUsers(2, &ids, &count));
    // The links were added as 9, then 5; the ids come back in ascending order.
    EXPECT_EQ((std::vector<int32_t>{5, 9}), ids);
    EXPECT_EQ(2, count);
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetDocKeywords(5, &ids, &count));
    EXPECT_EQ((std::vector<int32_t>{2, 3}), ids);
    // A document without links is a success with an empty list and count 0, not an error.
    ASSERT_EQ(IsrDefs::OK_STATUS, kw.GetDocKeywords(77, &ids, &count));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(ids.empty());
    // Keyword 3 and document 9 both have links, but not to each other, so there is nothing to
    // remove.
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, kw.RemoveRef(3, 9));
    EXPECT_EQ(IsrDefs::OK_STATUS, kw.RemoveRef(3, 5));
    // Document 5 still had its link to keyword 2. With that gone, keyword 2 keeps only document 9.
    EXPECT_EQ(IsrDefs::OK_STATUS, kw.RemoveAllDocRefs(5));
    EXPECT_EQ(1, kw.GetUsersCount(2));
    EXPECT_EQ(IsrDefs::PARAMETER_ERROR, kw.RemoveAllKeywordRefs(0));
    EXPECT_EQ(IsrDefs::OK_STATUS, kw.RemoveAllKeywordRefs(2));
    EXPECT_EQ(0, kw.GetUsersCount(2));
    IsrDbDefs::Release(&ids);
    EXPECT_TRUE(ids.empty());
}

} // namespace

namespace {

using istest::IndexDb;

// Only the output comes back, not the exit code, so a statement that prints nothing needs a query
// after it to show that it worked.
std::string sql(const std::string& file, const std::string& query) {
    return orvltest::run({"sqlite3", file, query}).out;
}

// DOCRECS holds one row per document id: a second add replaces the row,
// first indexings of one document from two connections at once leave one
// row, and a database written with duplicates keeps the last row of each id
// once its tables are brought up to date.
TEST_F(IndexDb, OneRowPerDocument) {
    ASSERT_TRUE(orvltest::have_program("sqlite3"));
    IsrManipolateDoc doc(db_.get(), 0);
    ASSERT_EQ(0, doc.AddDocRec(7, 1, 1, 1, 0, "", ""));
    ASSERT_EQ(0, doc.AddDocRec(7, 2, 1, 1, 1, "", ""));
    EXPECT_EQ("1|2|1\n", sql(file_, "SELECT count(*), max(DCCrtTime), max(DCType) FROM DOCRECS"));

    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            // Every writer has its own connection and adds the same ids 100 to 129. The 120 calls
            // must all answer 0 although they compete for the database, and must leave 30 rows.
            auto db = connect();
            IsrManipolateDoc mine(db.get(), 0);
            for (int id = 100; id < 130; ++id)
                EXPECT_EQ(0, mine.AddDocRec(id, 1, 1, 1, 0, "", ""));
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ("30|30\n",
              sql(file_, "SELECT count(*), count(DISTINCT DCId) FROM DOCRECS WHERE DCId >= 100"));

    // An older database: no unique index, two rows of one id.
    db_.reset();
    // The index has to go first, or the second row for id 7 would be refused. The row already
    // there has time 2, the new one time 9.
    ASSERT_EQ("", sql(file_, "DROP INDEX DOCRECS_DCId_One; INSERT INTO DOCRECS (DCId, DCCrtTime) "
                             "VALUES (7, 9);"));
    EXPECT_EQ("2\n", sql(file_, "SELECT count(*) FROM DOCRECS WHERE DCId = 7"));
    // Run on an existing file, the set-up keeps the later row, with time 9, and puts the unique
    // index back.
    ASSERT_EQ(0, IsrCreateDbs(file_.c_str()));
    EXPECT_EQ("1|9\n", sql(file_, "SELECT count(*), DCCrtTime FROM DOCRECS WHERE DCId = 7"));
    EXPECT_NE("", sql(file_, "SELECT name FROM sqlite_master WHERE name = 'DOCRECS_DCId_One'"));
}

} // namespace
