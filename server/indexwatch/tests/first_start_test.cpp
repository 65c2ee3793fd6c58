// The real daemon (hostservice) on a fresh instance: its first start makes
// and registers the index database, a document with a page of text filed
// through the client API is indexed by the indexing monitor and found by a
// search over the object protocol, the sqlite3 tool reads the database in
// the instance, and the next start reuses it.
#include "daemon_fixture.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "indexwatch/indexwatch.h"
#include "indexwire/indexwire.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

std::string host_name() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::string(host).substr(0, 47);
}

bool wait_for(const std::function<bool()>& pred, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// Carries each indexing message with DsaEdmsRequest.
class DsaSender : public IsrCSSender {
public:
    DsaSender() : reply_(4000) {}
    int32_t GetMaxTransferSize() override {
        uint16_t n = 0;
        if (DsaGetMaxTransferSize(&n) != 0)
            return 0;
        return n < reply_.size() ? n : int32_t(reply_.size());
    }
    IsrCSSender* Duplicate() override { return new DsaSender; }
    IsrDefs::ISTAT Transmit(const void* message, int32_t length, const void** reply,
                            int32_t* replyLength) override {
        uint16_t got = 0;
        if (DsaEdmsRequest(message, uint16_t(length), reply_.data(), uint16_t(GetMaxTransferSize()),
                           &got) != 0)
            return IsrDefs::CS_CONNECTION_FAILURE;
        *reply = reply_.data();
        *replyLength = got;
        return IsrDefs::OK_STATUS;
    }

private:
    std::vector<uint8_t> reply_;
};

class FirstStartIndexing : public hosttest::DaemonTest {
protected:
    void start() {
        daemon.start({"--foreground", "--port", std::to_string(port)});
        ASSERT_TRUE(daemon.wait_listening(port)) << daemon.output();
        WrtProfileInt("Object API", "Timeout", 60);
        ASSERT_EQ(0, DsaInitialize());
        ASSERT_EQ(0, DsaLoginHYL(host_name().c_str(), "Orvella", &user_, 0, 0)) << daemon.output();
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
    uint32_t status_mask(uint32_t doc) {
        uint32_t mask = 0;
        return api_->GetDocIndexingStatusMask(int32_t(doc), &mask) == 0 ? mask : 0xFFFF;
    }
    // A document in the user's In Box with one page of the lines.
    uint32_t file_document(const std::vector<std::string>& lines) {
        uint32_t in_box = 0;
        EXPECT_EQ(1u, NuGetUserFolderByType(user_, DSA_FOLDER_IN_BOX, &in_box));
        const std::string raw = instance.home() + "/page.raw";
        std::vector<std::string> argv{
            orvltest::kPython,
            std::string(ORVL_SOURCE_DIR) + "/indexing/autoindex/tests/render_raw.py", raw};
        argv.insert(argv.end(), lines.begin(), lines.end());
        const auto r = orvltest::run(argv);
        EXPECT_EQ(0, r.exit_code) << r.err;
        const std::string px = orvltest::read_file(raw);
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(0, DsaCreateDocument(&h));
        EXPECT_EQ(0, DsaInitializeWriteRaster(h, 1, 1728, uint32_t(px.size() / (1728 / 8)), 0,
                                              204000, 196000));
        EXPECT_EQ(0, DsaWritePageData(h, px.data(), uint32_t(px.size())));
        EXPECT_EQ(0, DsaEndPage(h));
        DsaDocumentRecord rec{};
        std::strcpy(rec.name, "Warehouse letter");
        uint32_t id = 0;
        EXPECT_EQ(0, DsaCatalogDocument(h, in_box, &rec, &id));
        return id;
    }
    // The documents a search of the page texts finds, in rank order, with
    // their ranks.
    std::vector<std::pair<int32_t, int32_t>> search(const char* word) {
        IsrQueryData q;
        q.textScope = 1;
        q.SetPatterns(word);
        IsrDocDomain all(IsrDomain::ALL_DOCUMENTS);
        int32_t job = 0;
        EXPECT_EQ(0, api_->StartSearch(&q, &all, &job));
        AutoindexCommon::BKKGROUND_JOB_STATE state = AutoindexCommon::JOB_UNKNOWN;
        EXPECT_TRUE(wait_for([&] {
            return api_->GetBackgroundJobStatus(job, &state) != 0 ||
                   state == AutoindexCommon::JOB_SEARCH_DONE ||
                   state == AutoindexCommon::JOB_FAILED;
        }));
        EXPECT_EQ(AutoindexCommon::JOB_SEARCH_DONE, state);
        IsrDocRankedDomain* hits = nullptr;
        EXPECT_EQ(0, api_->GetSearchResults(job, &hits));
        std::vector<std::pair<int32_t, int32_t>> out;
        if (hits)
            for (const HitInfo& hit : hits->Hits())
                out.emplace_back(hit.docId, hit.rank);
        delete hits;
        return out;
    }

    DsaSender sender_;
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

} // namespace
