// The data source: its name, folder, registration and connections, and the
// files a connection refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "istest.h"
#include "osglue/profile.h"

namespace {

using istest::IndexDb;

TEST(DbDefs, NameFolderAndVersion) {
    orvltest::ScopedInstance inst;
    // Reset first and last, so that values cached by an earlier test do not leak in and this
    // instance's do not leak out.
    orvl::indexstore::reset_cached_values();
    EXPECT_STREQ("EDMS VER1.0", IsrDbDefs::GetDbsName());
    EXPECT_FLOAT_EQ(1.0f, IsrDbDefs::GetVersion());
    EXPECT_EQ(orvl::osglue::root_directory() + "/database", IsrDbDefs::GetDbsDirPath());
    EXPECT_EQ(inst.home() + "/root/database", IsrDbDefs::GetDbsDirPath());

    // The name is 11 bytes long. A size of 11 lacks room for the terminator and gives an empty
    // string, not a cut name; 12 gives the whole. Filling buf with 'x' first proves that the
    // terminator comes from the call.
    const size_t n = std::strlen("EDMS VER1.0");
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    IsrGetDbsName(buf, unsigned(n)); // no room for the terminator
    EXPECT_STREQ("", buf);
    IsrGetDbsName(buf, unsigned(n + 1));
    EXPECT_STREQ("EDMS VER1.0", buf);
    IsrGetDbsName(nullptr, 100); // does nothing

    // Releasing is accepted both for a holder without a connection and for a null holder, so
    // cleanup code need not test first.
    std::unique_ptr<CDatabase> none;
    EXPECT_EQ(IsrDefs::OK_STATUS, IsrDbDefs::ReleaseDbsHandle(&none));
    EXPECT_EQ(IsrDefs::OK_STATUS, IsrDbDefs::ReleaseDbsHandle(nullptr));
    orvl::indexstore::reset_cached_values();
}

TEST(DbDefs, NotRegisteredOrMissingFileFails) {
    orvltest::ScopedInstance inst;
    orvl::indexstore::reset_cached_values();
    std::unique_ptr<CDatabase> db;
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, IsrDbDefs::GetDbsHandle(&db));
    EXPECT_FALSE(db);
    // Registered, but the file does not exist: no empty database is made.
    const std::string file = inst.home() + "/missing.db";
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrRegisterDbs(file.c_str()));
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, IsrDbDefs::GetDbsHandle(&db));
    EXPECT_FALSE(db);
    // The failing stat is the proof: SQLite can create a missing file on open, and a failed
    // GetDbsHandle must not leave one behind.
    struct stat st;
    EXPECT_NE(0, stat(file.c_str(), &st));
    EXPECT_EQ(IsrDefs::DATABASE_ACCESS_ERROR, IsrRegisterDbs(nullptr));
    orvl::indexstore::reset_cached_values();
}

// Preparing an instance makes and registers "index.db" in the database
// folder, reuses what it finds at the next start, makes a registered file
// that went missing, and leaves a connection string's file to the
// administrator.
TEST(DbDefs, PrepareMakesRegistersAndReuses) {
    orvltest::ScopedInstance inst;
    orvl::indexstore::reset_cached_values();
    const std::string file = inst.home() + "/root/database/index.db";
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrPrepareDbs());
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    // st now takes the folder's data. The mask 0777 drops the file-type bits, so the check
    // compares the permissions alone: access for the owner and nobody else.
    ASSERT_EQ(0, stat((inst.home() + "/root/database").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    {
        // The block closes this connection before the next IsrPrepareDbs, so the keyword has to be
        // found through a new connection.
        std::unique_ptr<CDatabase> db;
        ASSERT_EQ(IsrDefs::OK_STATUS, IsrDbDefs::GetDbsHandle(&db));
        IsrDBNameList kw(IsrDefs::TABLE_KEYWORDS, db.get());
        int32_t id = 0;
        ASSERT_EQ(IsrDefs::OK_STATUS, kw.Add("invoice", &id, -1));
    }
    // The next start keeps the rows.
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrPrepareDbs());
    {
        std::unique_ptr<CDatabase> db;
        ASSERT_EQ(IsrDefs::OK_STATUS, IsrDbDefs::GetDbsHandle(&db));
        IsrDBNameList kw(IsrDefs::TABLE_KEYWORDS, db.get());
        EXPECT_NE(0, kw.GetId("invoice"));
    }
    // A registered file elsewhere that went missing is made where it was.
    const std::string other = inst.home() + "/other.db";
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrRegisterDbs(other.c_str()));
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrPrepareDbs());
    EXPECT_EQ(0, stat(other.c_str(), &st));
    std::unique_ptr<CDatabase> db;
    // A successful open shows that the new file holds the index tables, since a database without
    // them is refused.
    EXPECT_EQ(IsrDefs::OK_STATUS, IsrDbDefs::GetDbsHandle(&db));
    db.reset();
    orvl::indexstore::reset_cached_values();
}

// With "Use Registry" at 0 the file is named by the connection string, so preparing succeeds
// without making index.db.
TEST(DbDefs, PrepareLeavesAConnectionStringAlone) {
    orvltest::ScopedInstance inst;
    orvl::indexstore::reset_cached_values();
    ASSERT_EQ(0, WrtProfileInt("EDMS", "Use Registry", 0));
    EXPECT_EQ(IsrDefs::OK_STATUS, IsrPrepareDbs());
    struct stat st;
    EXPECT_NE(0, stat((inst.home() + "/root/database/index.db").c_str(), &st));
    orvl::indexstore::reset_cached_values();
}

// The separate sqlite3 program reads the file, so the test checks what is stored there and not
// what a CDatabase reports. A missing piece of the schema is printed by name.
TEST_F(IndexDb, SchemaShownBySqlite3) {
    ASSERT_TRUE(orvltest::have_program("sqlite3"));
    const auto r = orvltest::run({"sqlite3", file_, ".schema"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    for (const char* t : {"CREATE TABLE DOCRECS (DCId INTEGER", "DCCrtTime", "DCCreator", "DCOwner",
                          "DCType", "DCOcrLnk", "DCAnotLnk", "CREATE TABLE KDLINK (KDKID", "KDDID",
                          "CREATE TABLE KEYWORD (Name", "CREATE TABLE CREATOR (Name",
                          "CREATE TABLE OWNER (Name", "ID INTEGER", "Location INTEGER"})
        EXPECT_NE(std::string::npos, r.out.find(t)) << t;
    // WAL mode is recorded in the database file, so another process sees it too.
    const auto mode = orvltest::run({"sqlite3", file_, "PRAGMA journal_mode"});
    EXPECT_EQ("wal\n", mode.out);
    // The one row of a new CREATOR table has id 1, which is why the first id that Add gives there
    // is 2.
    const auto unknown = orvltest::run({"sqlite3", file_, "SELECT Name, ID FROM CREATOR"});
    EXPECT_EQ("Unknown|1\n", unknown.out);
}

TEST_F(IndexDb, ConnectionStringWhenRegistryIsOff) {
    ASSERT_EQ(0, WrtProfileInt("EDMS", "Use Registry", 0));
    std::unique_ptr<CDatabase> db;
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, IsrDbDefs::GetDbsHandle(&db)); // empty string
    EXPECT_FALSE(db);
    // DBQ carries the path. The comparison with db->path() below shows that it is taken without
    // the closing semicolon and that the parts before it do not get in the way.
    const std::string text = "ODBC;DRIVER=x;DBQ=" + file_ + ";";
    ASSERT_EQ(0, WrtProfileString("EDMS", "DBS Airect Access", text.c_str()));
    EXPECT_EQ(IsrDefs::OK_STATUS, IsrDbDefs::GetDbsHandle(&db));
    ASSERT_TRUE(db);
    EXPECT_EQ(file_, db->path());
}

TEST_F(IndexDb, ReadOnlyFileIsRefused) {
    IsrDbDefs::ReleaseDbsHandle(&db_);
    ASSERT_EQ(0, chmod(file_.c_str(), 0444));
    std::unique_ptr<CDatabase> db;
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, IsrDbDefs::GetDbsHandle(&db));
    EXPECT_FALSE(db);
    ASSERT_EQ(0, chmod(file_.c_str(), 0600));
    // The same file opens once it is writable again, so the refusal came from its mode and is not
    // remembered.
    EXPECT_EQ(IsrDefs::OK_STATUS, IsrDbDefs::GetDbsHandle(&db));
}

TEST_F(IndexDb, FileThatIsNotADatabaseIsRefused) {
    IsrDbDefs::ReleaseDbsHandle(&db_);
    const std::string other = inst_.home() + "/text.db";
    // A run of 8192 letters has no SQLite header. Opening and IsrCreateDbs must both refuse it,
    // and the comparison below proves that the content was left as it was.
    orvltest::write_file(other, std::string(8192, 'Q'));
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrRegisterDbs(other.c_str()));
    std::unique_ptr<CDatabase> db;
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, IsrDbDefs::GetDbsHandle(&db));
    EXPECT_FALSE(db);
    EXPECT_EQ(IsrDefs::DATABASE_ACCESS_ERROR, IsrCreateDbs(other.c_str()));
    EXPECT_EQ(std::string(8192, 'Q'), orvltest::read_file(other));
    // A database without the index tables is refused as well.
    const std::string bare = inst_.home() + "/bare.db";
    ASSERT_EQ(0, orvltest::run({"sqlite3", bare, "CREATE TABLE t (x)"}).exit_code);
    ASSERT_EQ(IsrDefs::OK_STATUS, IsrRegisterDbs(bare.c_str()));
    EXPECT_EQ(IsrDefs::INTERNAL_ERROR, IsrDbDefs::GetDbsHandle(&db));
}

} // namespace
