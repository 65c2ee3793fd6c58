// A real server's client side for the indexing tests: indexing messages
// carried by DsaEdmsRequest, a page of known words rendered with PIL and
// filed through the client API, and a search of the page texts.
#pragma once

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "indexwire/indexwire.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace filedpage {

inline std::string host_name() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::string(host).substr(0, 47);
}

// Polls the state every 50 ms up to the bound (seconds of real time).
inline bool wait_for(const std::function<bool()>& pred, int seconds = 120) {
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

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
};
using Boxes = std::multimap<std::string, Box>;

// Files a document of one page with the lines (DejaVu Sans, rendered by
// PIL, 1728 pixels wide at 204 x 196 dpi) in the user's In Box; its id, 0 on
// failure. *boxes receives each word with the box PIL drew it in.
inline uint32_t file_page(uint32_t user, const std::string& scratch, const char* name,
                          const std::vector<std::string>& lines, Boxes* boxes = nullptr) {
    uint32_t in_box = 0;
    EXPECT_EQ(1u, NuGetUserFolderByType(user, DSA_FOLDER_IN_BOX, &in_box));
    std::vector<std::string> argv{
        orvltest::kPython, orvltest::source_dir() + "/indexing/autoindex/tests/render_raw.py",
        scratch};
    argv.insert(argv.end(), lines.begin(), lines.end());
    const auto r = orvltest::run(argv);
    EXPECT_EQ(0, r.exit_code) << r.err;
    if (boxes) {
        std::istringstream in(r.out);
        std::string w;
        Box b;
        while (in >> w >> b.left >> b.top >> b.right >> b.bottom)
            boxes->emplace(w, b);
    }
    const std::string px = orvltest::read_file(scratch);
    DsaDocHandle* h = nullptr;
    EXPECT_EQ(0, DsaCreateDocument(&h));
    EXPECT_EQ(0, DsaInitializeWriteRaster(h, 1, 1728, uint32_t(px.size() / (1728 / 8)), 0, 204000,
                                          196000));
    EXPECT_EQ(0, DsaWritePageData(h, px.data(), uint32_t(px.size())));
    EXPECT_EQ(0, DsaEndPage(h));
    DsaDocumentRecord rec{};
    std::strncpy(rec.name, name, sizeof rec.name - 1);
    uint32_t id = 0;
    EXPECT_EQ(0, DsaCatalogDocument(h, in_box, &rec, &id));
    return id;
}

// The indexing mask of the document (1 attributes, 2 page text, 4
// annotations), 0xFFFF when the request fails.
inline uint32_t status_mask(IsrClientApi& api, uint32_t doc) {
    uint32_t mask = 0;
    return api.GetDocIndexingStatusMask(int32_t(doc), &mask) == 0 ? mask : 0xFFFF;
}

inline IsrQueryData page_text_query(const char* words) {
    IsrQueryData q;
    q.textScope = 1;
    q.SetPatterns(words);
    return q;
}

// The documents a search of the page texts finds, in rank order, with their
// ranks.
inline std::vector<std::pair<int32_t, int32_t>> search(IsrClientApi& api, const char* words) {
    const IsrQueryData q = page_text_query(words);
    IsrDocDomain all(IsrDomain::ALL_DOCUMENTS);
    int32_t job = 0;
    EXPECT_EQ(0, api.StartSearch(&q, &all, &job));
    AutoindexCommon::BKKGROUND_JOB_STATE state = AutoindexCommon::JOB_UNKNOWN;
    EXPECT_TRUE(wait_for([&] {
        return api.GetBackgroundJobStatus(job, &state) != 0 ||
               state == AutoindexCommon::JOB_SEARCH_DONE || state == AutoindexCommon::JOB_FAILED;
    }));
    EXPECT_EQ(AutoindexCommon::JOB_SEARCH_DONE, state);
    IsrDocRankedDomain* hits = nullptr;
    EXPECT_EQ(0, api.GetSearchResults(job, &hits));
    std::vector<std::pair<int32_t, int32_t>> out;
    if (hits)
        for (const HitInfo& hit : hits->Hits())
            out.emplace_back(hit.docId, hit.rank);
    delete hits;
    return out;
}

} // namespace filedpage
