// Auto-indexing on the real document server: the request engine with its
// indexing service runs in a process of its own (index_host); this process
// stores documents with the client API and drives the indexing through the
// indexing client API carried by the object protocol's relay (opcode 27).
// The index database is judged with the sqlite3 tool.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "aitest.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "hostchild.h"
#include "indexwire/indexwire.h"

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
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

class AutoIndexServer : public aitest::IndexDb {
protected:
    void SetUp() override {
        IndexDb::SetUp();
        if (HasFatalFailure())
            return;
        if (!index_db_) {
            // No index database: remove the registered file again.
            IsrDbDefs::ReleaseDbsHandle(&db_);
            ASSERT_EQ(0, unlink(file_.c_str()));
        }
        start_host();
    }
    void start_host() {
        std::vector<std::string> argv{std::string(ORVL_BINARY_DIR) + "/bin/autoindex_host"};
        if (gated_)
            argv.push_back("--gate");
        else if (hold_page_)
            argv.push_back("--hold-page");
        host_ = std::make_unique<aitest::HostChild>(argv);
        const std::string line = host_->line();
        ASSERT_EQ(0u, line.rfind("PORT ", 0)) << line;
        WrtProfileInt("Orvella Network Services", "Port", std::stoi(line.substr(5)));
        WrtProfileInt("Object API", "Timeout", 60);
        ASSERT_EQ(0, DsaInitialize());
        started_ = true;
        uint32_t id = 7;
        ASSERT_EQ(0, DsaLoginHYL(host_name().c_str(), "", &id, 0, 0));
        DsaUserRecord sys{};
        std::strcpy(sys.nos_name, "Orvella");
        std::strcpy(sys.user_name, "Orvella");
        sys.user_type = 1;
        sys.attributes = 3;
        ASSERT_EQ(0, DsaCreateUser(&sys, &id));
        ASSERT_EQ(0, DsaLogoutHYL(0));
        ASSERT_EQ(0, DsaLoginHYL(host_name().c_str(), "Orvella", &user_, 0, 0));
        DsaFolderRecord r{};
        std::strcpy(r.name, "In Box");
        r.folder_type = DSA_FOLDER_IN_BOX;
        ASSERT_EQ(0, DsaCreateFolder(&r, user_, &folder_));
        api_ = std::make_unique<IsrClientApi>(&sender_);
    }
    void TearDown() override {
        api_.reset();
        if (started_) {
            while (DsaLogoutHYL(0) == 0) {
            }
            DsaShutdown();
        }
        if (host_) {
            EXPECT_EQ(0, host_->stop(60000)) << "the server did not stop cleanly";
        }
        host_.reset();
        IndexDb::TearDown();
    }

    // A filed document with one page per list of lines.
    uint32_t document(const char* name, const std::vector<std::vector<std::string>>& pages) {
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(0, DsaCreateDocument(&h));
        for (size_t i = 0; i < pages.size(); ++i) {
            const std::string raw = files_.file("page" + std::to_string(i) + ".raw");
            std::vector<std::string> argv{orvltest::kPython,
                                          std::string(ORVL_TEST_DIR) + "/tests/render_raw.py", raw};
            argv.insert(argv.end(), pages[i].begin(), pages[i].end());
            const auto r = orvltest::run(argv);
            EXPECT_EQ(0, r.exit_code) << r.err;
            const std::string px = orvltest::read_file(raw);
            const uint32_t height = uint32_t(px.size() / (1728 / 8));
            EXPECT_EQ(
                0, DsaInitializeWriteRaster(h, uint32_t(i + 1), 1728, height, 0, 204000, 196000));
            EXPECT_EQ(0, DsaWritePageData(h, px.data(), uint32_t(px.size())));
            EXPECT_EQ(0, DsaEndPage(h));
        }
        DsaDocumentRecord r{};
        std::strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(0, DsaCatalogDocument(h, folder_, &r, &id));
        return id;
    }
    uint32_t three_pages() {
        return document(
            "Quarterly",
            {{"Quarterly Invoice", "Harbour 4711"}, {"Granite Warehouse"}, {"Delivery Schedule"}});
    }
    uint32_t status_mask(uint32_t doc) {
        uint32_t mask = 0;
        return api_->GetDocIndexingStatusMask(int32_t(doc), &mask) == 0 ? mask : 0xFFFF;
    }
    // Automatic indexing asked of the server in its own process, as its
    // indexing monitor asks.
    int index_in_server(uint32_t doc, int mask, int background) {
        host_->send("index " + std::to_string(int32_t(doc)) + " " + std::to_string(mask) + " " +
                    std::to_string(background));
        const std::string line = host_->line_starting("INDEXED ");
        return line.rfind("INDEXED ", 0) == 0 ? std::stoi(line.substr(8)) : -1;
    }
    std::string img(uint32_t id) { return dir_ + "/img" + std::to_string(int32_t(id)) + ".dct"; }

    // Runs a search for the word over the page texts of all documents and
    // returns the hits; the job's states seen from the client on the way.
    std::vector<int32_t> search(const char* word, std::vector<int>* states = nullptr) {
        IsrQueryData q;
        q.textScope = 1;
        q.SetPatterns(word);
        IsrDocDomain all(IsrDomain::ALL_DOCUMENTS);
        int32_t job = 0;
        EXPECT_EQ(0, api_->StartSearch(&q, &all, &job));
        EXPECT_GT(job, 0);
        AutoindexCommon::BKKGROUND_JOB_STATE state = AutoindexCommon::JOB_UNKNOWN;
        EXPECT_TRUE(wait_for([&] {
            EXPECT_EQ(0, api_->GetBackgroundJobStatus(job, &state));
            if (states && (states->empty() || states->back() != int(state)))
                states->push_back(int(state));
            return state == AutoindexCommon::JOB_SEARCH_DONE;
        }));
        IsrDocRankedDomain* hits = nullptr;
        EXPECT_EQ(0, api_->GetSearchResults(job, &hits));
        std::vector<int32_t> ids;
        if (hits)
            for (const HitInfo& h : hits->Hits())
                ids.push_back(h.docId);
        delete hits;
        // Fetched: the job is gone.
        EXPECT_EQ(4, api_->GetBackgroundJobStatus(job, &state));
        return ids;
    }

    bool gated_ = false;
    bool hold_page_ = false; // the first pass is held before its second page
    bool index_db_ = true;
    std::unique_ptr<aitest::HostChild> host_;
    DsaSender sender_;
    std::unique_ptr<IsrClientApi> api_;
    bool started_ = false;
    uint32_t user_ = 0, folder_ = 0;
};

TEST_F(AutoIndexServer, ThreePageDocumentIsIndexedAndFound) {
    const uint32_t id = three_pages();
    ASSERT_NE(0u, id);
    ASSERT_EQ(0, api_->DocAutoIndex(int32_t(id), 7, 1));
    ASSERT_TRUE(wait_for([&] { return (status_mask(id) & 2) != 0; })) << log();
    EXPECT_EQ(3u, status_mask(id)); // attributes and page text; no annotations

    // The row, as the sqlite3 tool reads it: creator and owner are not in
    // their tables ("Unknown", id 1); the OCR list is folded into the folder.
    EXPECT_EQ(std::to_string(int32_t(id)) + "|1|1|C::/img" + std::to_string(int32_t(id)) +
                  ".dct|\n",
              sql("SELECT DCId,DCCreator,DCOwner,DCOcrLnk,DCAnotLnk FROM DOCRECS"));
    EXPECT_EQ("1\n", sql("SELECT DCCrtTime > 0 FROM DOCRECS"));
    EXPECT_EQ(std::vector<long>{1}, pages_of(img(id), "warehouse"));
    EXPECT_EQ(std::vector<long>{2}, pages_of(img(id), "schedule"));
    EXPECT_EQ(std::vector<long>{0}, pages_of(img(id), "4711"));
    EXPECT_EQ(std::vector<long>{1}, judged_pages(img(id), "warehouse"));
    EXPECT_EQ(std::vector<long>{0}, judged_pages(img(id), "harbour"));

    // Another document whose words do not match stays out of the hits.
    const uint32_t other = document("Other", {{"Lantern Meadow"}});
    // In the foreground, asked by this machine's client: the relayed request
    // reads the document through the server's own client connection.
    ASSERT_EQ(0, api_->DocAutoIndex(int32_t(other), 7, 0));
    EXPECT_EQ(3u, status_mask(other));
    EXPECT_EQ(std::vector<int32_t>{int32_t(id)}, search("warehouse"));
    EXPECT_EQ(std::vector<int32_t>{int32_t(other)}, search("meadow"));

    // A document that does not exist: 4, nothing written.
    EXPECT_EQ(4, index_in_server(0x03FFFFF0, 7, 0));
    EXPECT_EQ(0, api_->IndexingRecExists(0x03FFFFF0));

    // Erasing removes the row and the word list.
    EXPECT_EQ(0, api_->EraseEDMSDoc(int32_t(id), 0));
    EXPECT_EQ(0, api_->IndexingRecExists(int32_t(id)));
    EXPECT_FALSE(exists(img(id)));
    EXPECT_EQ(5, api_->EraseEDMSDoc(int32_t(id), 0)); // nothing left to erase
}

TEST_F(AutoIndexServer, SnapshotHandleChecksTheDocumentFirst) {
    ASSERT_EQ(0, WrtProfileInt("EDMS", "Snapshot Doc For OCR", 1));
    EXPECT_EQ(4, index_in_server(0x03FFFFF0, 7, 1)); // nothing queued
    const uint32_t id = document("Snap", {{"Granite Warehouse"}});
    ASSERT_EQ(0, index_in_server(id, 3, 0));
    EXPECT_EQ(std::vector<long>{0}, pages_of(img(id), "granite"));
    // In the background, too.
    const uint32_t second = document("Snap2", {{"Lantern Meadow"}});
    ASSERT_EQ(0, index_in_server(second, 3, 1));
    ASSERT_TRUE(wait_for([&] { return (status_mask(second) & 2) != 0; })) << log();
    EXPECT_EQ(std::vector<long>{0}, pages_of(img(second), "lantern"));
}

// The pass is held after its first page, so the clear reaches it while it
// runs however slow the machine is.
class HeldPassServer : public AutoIndexServer {
protected:
    HeldPassServer() { hold_page_ = true; }
};

TEST_F(HeldPassServer, RunningJobIsStoppedWhenTheJobsAreCleared) {
    std::vector<std::vector<std::string>> pages(8, {"Granite Warehouse", "Delivery Schedule"});
    const uint32_t id = document("Long", pages);
    const std::string d = std::to_string(int32_t(id));
    ASSERT_EQ(0, api_->DocAutoIndex(int32_t(id), 7, 1));
    ASSERT_EQ("PAGE " + d + " 1", host_->line_starting("PAGE"));
    EXPECT_NE(std::string::npos, log().find("AUTOindex " + d + " Page 0:")) << log();
    host_->send("clear");
    ASSERT_EQ("CLEARED", host_->line_starting("CLEARED"));
    // The pass ended before its next page: no OCR list was stored, the
    // attributes written at its start stay.
    EXPECT_EQ(std::string::npos, log().find("AUTOindex " + d + " Page 1:")) << log();
    EXPECT_EQ(std::string::npos, log().find("AUTO indexing (" + d + ") : OCR Done")) << log();
    EXPECT_FALSE(exists(img(id)));
    EXPECT_EQ(1u, status_mask(id));
}

class GatedServer : public AutoIndexServer {
protected:
    GatedServer() { gated_ = true; }
};

TEST_F(GatedServer, RequestsDuringAPassMergeIntoOneMorePass) {
    const uint32_t id = three_pages();
    const std::string d = std::to_string(int32_t(id));
    ASSERT_EQ(0, api_->DocAutoIndex(int32_t(id), 2, 1));
    ASSERT_EQ("ENTER " + d + " 2", host_->line_starting("ENTER"));
    ASSERT_EQ(0, api_->DocAutoIndex(int32_t(id), 4, 1));
    ASSERT_EQ(0, api_->DocAutoIndex(int32_t(id), 2, 1));
    host_->send("go");
    EXPECT_EQ("PASS " + d + " 2 0", host_->line_starting("PASS"));
    EXPECT_EQ("ENTER " + d + " 6", host_->line_starting("ENTER"));
    EXPECT_EQ("PASS " + d + " 6 0", host_->line_starting("PASS"));
    const std::string text = log();
    // The pass took the first mask: the later ones gather from 0.
    EXPECT_NE(std::string::npos, text.find("Mask 0->4 Redo count 1")) << text;
    EXPECT_NE(std::string::npos, text.find("Mask 4->6 Redo count 2")) << text;
    EXPECT_NE(std::string::npos, text.find("Doing Additional Auto Indexing on Doc " + d +
                                           " Change Mask=6 Numof requsts=2"))
        << text;
    EXPECT_EQ(3u, status_mask(id));
}

TEST_F(GatedServer, SearchJobLifeCycleSeenFromTheClient) {
    const uint32_t id = document("Words", {{"Granite Warehouse"}});
    ASSERT_EQ(0, api_->DocAutoIndex(int32_t(id), 3, 1));
    ASSERT_EQ(0u, host_->line_starting("ENTER").rfind("ENTER", 0));
    host_->send("go");
    ASSERT_EQ(0u, host_->line_starting("PASS").rfind("PASS", 0));

    IsrQueryData q;
    q.textScope = 1;
    q.SetPatterns("granite");
    IsrDocDomain all(IsrDomain::ALL_DOCUMENTS);
    int32_t job = 0;
    ASSERT_EQ(0, api_->StartSearch(&q, &all, &job));
    ASSERT_EQ("SEARCH " + std::to_string(job), host_->line_starting("SEARCH"));
    // Held by the gate: running (queued and running both read 2).
    AutoindexCommon::BKKGROUND_JOB_STATE state = AutoindexCommon::JOB_UNKNOWN;
    EXPECT_EQ(0, api_->GetBackgroundJobStatus(job, &state));
    EXPECT_EQ(AutoindexCommon::JOB_RUNNING, state);
    // A second search waits behind it: queued.
    int32_t queued = 0;
    ASSERT_EQ(0, api_->StartSearch(&q, &all, &queued));
    EXPECT_EQ(0, api_->GetBackgroundJobStatus(queued, &state));
    EXPECT_EQ(AutoindexCommon::JOB_RUNNING, state);
    host_->send("search");
    ASSERT_TRUE(wait_for([&] {
        return api_->GetBackgroundJobStatus(job, &state) == 0 &&
               state == AutoindexCommon::JOB_SEARCH_DONE;
    }));
    IsrDocRankedDomain* hits = nullptr;
    ASSERT_EQ(0, api_->GetSearchResults(job, &hits));
    ASSERT_NE(nullptr, hits);
    ASSERT_EQ(1u, hits->Hits().size());
    EXPECT_EQ(int32_t(id), hits->Hits()[0].docId);
    EXPECT_EQ(100, hits->Hits()[0].rank);
    delete hits;
    EXPECT_EQ(4, api_->GetBackgroundJobStatus(job, &state));
    EXPECT_EQ(AutoindexCommon::JOB_UNKNOWN, state);

    // The queued one is now held while running; taking its results stops it.
    ASSERT_EQ("SEARCH " + std::to_string(queued), host_->line_starting("SEARCH"));
    hits = nullptr;
    EXPECT_EQ(2, api_->GetSearchResults(queued, &hits));
    delete hits;
    EXPECT_EQ(4, api_->GetBackgroundJobStatus(queued, &state));
    host_->send("search");
}

class NoIndexDatabase : public AutoIndexServer {
protected:
    NoIndexDatabase() { index_db_ = false; }
};

TEST_F(NoIndexDatabase, IndexingFailsCleanly) {
    const uint32_t id = document("Words", {{"Granite Warehouse"}});
    // Queued; its thread finds no database and gives up.
    EXPECT_EQ(0, api_->DocAutoIndex(int32_t(id), 7, 1));
    // In the foreground the record can not be written: 6, and no word list
    // stays behind.
    EXPECT_EQ(6, index_in_server(id, 7, 0));
    EXPECT_FALSE(exists(img(id)));
    EXPECT_EQ(0, api_->IndexingRecExists(int32_t(id)));
    EXPECT_FALSE(exists(file_));
}

} // namespace
