// The real daemon (hostservice) on a fresh instance: its first start makes
// and registers the index database, a document with a page of text filed
// through the client API is indexed by the indexing monitor and found by a
// search over the object protocol, the sqlite3 tool reads the database in
// the instance, and the next start reuses it.
#include "daemon_fixture.h"

#include "filed_page.h"
#include "indexwatch/indexwatch.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <signal.h>
#include <unistd.h>

#include <memory>

namespace {

using filedpage::wait_for;

class FirstStartIndexing : public hosttest::DaemonTest {
protected:
    void start() {
        daemon.start({"--foreground", "--port", std::to_string(port)});
        ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
        WrtProfileInt("Object API", "Timeout", 60);
        ASSERT_EQ(0, DsaInitialize());
        ASSERT_EQ(0, DsaLoginHYL(filedpage::host_name().c_str(), "Orvella", &user_, 0, 0))
            << daemon.output();
        api_ = std::make_unique<IsrClientApi>(&sender_);
    }
    void stop() {
        api_.reset();
        EXPECT_EQ(0, DsaLogoutHYL(0));
        EXPECT_EQ(0, DsaShutdown());
        daemon.signal(SIGTERM);
        ASSERT_EQ(0, daemon.wait_exit()) << daemon.output();
    }
    std::string sql(const std::string& query) {
        const auto r = orvltest::run({"sqlite3", db_file(), query});
        EXPECT_EQ(0, r.exit_code) << r.err;
        return r.out;
    }
    std::string db_file() const { return instance.home() + "/root/database/index.db"; }
    uint32_t status_mask(uint32_t doc) { return filedpage::status_mask(*api_, doc); }
    uint32_t file_document(const std::vector<std::string>& lines) {
        return filedpage::file_page(user_, instance.home() + "/page.raw", "Warehouse letter",
                                    lines);
    }
    std::vector<std::pair<int32_t, int32_t>> search(const char* word) {
        return filedpage::search(*api_, word);
    }

    filedpage::DsaSender sender_;
    std::unique_ptr<IsrClientApi> api_;
    uint32_t user_ = 0;
};

TEST_F(FirstStartIndexing, AFiledDocumentIsIndexedAndFoundOnANewInstance) {
    ASSERT_TRUE(orvltest::have_program("sqlite3"));
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_FALSE(hosttest::has_event(hosttest::events(sink()), EV_EDMS_NO_INDEX_DATABASE));

    const uint32_t id = file_document({"Granite Warehouse", "Delivery Schedule"});
    ASSERT_NE(0u, id);
    // The monitor sees the new document and indexes its attributes, then
    // the text of its page (a generous bound: OCR under a sanitizer on a
    // loaded machine).
    ASSERT_TRUE(wait_for([&] { return (status_mask(id) & 3) == 3; }, 200)) << daemon.output();
    const auto hits = search("warehouse");
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ(int32_t(id), hits[0].first);
    EXPECT_GT(hits[0].second, 0);
    EXPECT_TRUE(search("meadow").empty());

    // The database in the instance, as the sqlite3 tool reads it.
    const std::string tables = sql(".tables");
    for (const char* t : {"CREATOR", "DOCRECS", "KDLINK", "KEYWORD", "OWNER", "IXWORD", "IXGRAM",
                          "IXPOST", "IXFILE"})
        EXPECT_NE(std::string::npos, tables.find(t)) << tables;
    EXPECT_EQ(std::to_string(int32_t(id)) + "\n", sql("SELECT DCId FROM DOCRECS"));
    // The page's words are in the derived word index, for its page text.
    const std::string word_rows = "SELECT count(*) FROM IXPOST p JOIN IXWORD w ON w.WId = p.WId "
                                  "WHERE p.Kind = 1 AND lower(w.Word) = 'warehouse' AND p.DCId = " +
                                  std::to_string(int32_t(id));
    EXPECT_EQ("1\n", sql(word_rows));
    ASSERT_NO_FATAL_FAILURE(stop());

    // A database whose derived tables are gone gets them back at the next
    // start, filled from the word-list files.
    sql("DROP TABLE IXWORD; DROP TABLE IXGRAM; DROP TABLE IXPOST; DROP TABLE IXFILE;");
    EXPECT_EQ(std::string::npos, sql(".tables").find("IXPOST"));

    // The next start reuses the database: the row and the hit are still there.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(1, api_->IndexingRecExists(int32_t(id)));
    const auto again = search("warehouse");
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(int32_t(id), again[0].first);
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(std::to_string(int32_t(id)) + "\n", sql("SELECT DCId FROM DOCRECS"));
    EXPECT_EQ("1\n", sql(word_rows));
}

// An index database that can not be opened (the administrator's
// connection string names a file that is not there): the start reports it
// once, as an event and a log line, and the server runs on and answers.
TEST_F(FirstStartIndexing, AMissingIndexDatabaseIsReportedAtTheStart) {
    const std::string log = instance.home() + "/edms.log";
    WrtProfileInt("EDMS", "Use Registry", 0);
    WrtProfileString("EDMS", "DBS Airect Access",
                     ("DBQ=" + instance.home() + "/gone/index.db;").c_str());
    WrtProfileString("EDMS", "Edms Logging Mode", "1");
    WrtProfileString("EDMS", "Edms Logging Path", log.c_str());
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(wait_for([&] {
        return hosttest::has_event(hosttest::events(sink()), EV_EDMS_NO_INDEX_DATABASE);
    })) << daemon.output();
    EXPECT_TRUE(wait_for([&] {
        return orvltest::read_file(log).find("The index database is missing") != std::string::npos;
    })) << orvltest::read_file(log);
    // The server answers; an index request fails on its own, and the start
    // has nothing more to say.
    int32_t active = 0;
    EXPECT_EQ(0, api_->IsEdmsActive(&active));
    EXPECT_EQ(1, active);
    int32_t keyword = 0;
    EXPECT_NE(0, api_->AddDBTableName(IsrDefs::TABLE_KEYWORDS, "invoice", &keyword, -1));
    EXPECT_EQ(0, api_->IndexingRecExists(1));
    ASSERT_NO_FATAL_FAILURE(stop());
    int reports = 0;
    for (const auto& e : hosttest::events(sink()))
        reports += e.id == EV_EDMS_NO_INDEX_DATABASE;
    EXPECT_EQ(1, reports);
    EXPECT_NE(0, access((instance.home() + "/gone").c_str(), F_OK));
}

} // namespace
