// IsrSearchInterface: search of the index by attributes (creators, owners,
// document kinds, keywords, creation time) and by the words of the
// documents' OCR and annotation word lists, ranked from 100 down; and hit
// marking: the positions of the query's words in one document.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "indexstore/dbconnection.h"
#include "indexstore/wordindex.h"
#include "isrdefs/isrdefs.h"
#include "querytypes/querytypes.h"
#include "wordlists/dctsearchlist.h"

class IsrSearchInterface {
public:
    explicit IsrSearchInterface(CDatabase* db);
    virtual ~IsrSearchInterface();
    IsrSearchInterface(const IsrSearchInterface&) = delete;
    IsrSearchInterface& operator=(const IsrSearchInterface&) = delete;

    // A query given replaces the kept one (null: the kept one); a null
    // domain means the hits of the last search. 4 when no query or domain
    // is available, 6 when the search words can not be made; else the hits
    // are appended to the result in rank order and 0 returned.
    IsrDefs::ISTAT Search(const IsrQueryData* query, const IsrDocDomain* domain,
                          IsrDocRankedDomain& result);

    // A flag that, once set, ends a running search before its next document
    // with EXTERNAL_ABORT and no hits (null: none).
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

    // Marks of the document under the kept query (5 before any search).
    IsrDefs::ISTAT GetMarkingData(int32_t docId, std::unique_ptr<const IsrViewMarking>* marks);
    // Marks under the given query.
    IsrDefs::ISTAT GetMarkingData(int32_t docId, const IsrQueryData* query,
                                  std::unique_ptr<const IsrViewMarking>* marks);
    static void Release(std::unique_ptr<const IsrViewMarking>* marks);
    static const char* GetStatusString(IsrDefs::ISTAT status);

    // Room for matched list words per word list when marking.
    static constexpr int32_t kMaxMarkedWords = 200;

private:
    // Per document (ascending ids as unsigned) the list words that contain
    // a search word, from the derived word index (only: the documents
    // wanted; null: all). False on a database failure or a stop.
    bool text_counts(const IsrQueryData& q, const std::unordered_set<int32_t>* only,
                     std::vector<std::pair<int32_t, int64_t>>* add);
    IsrDefs::ISTAT marks_for(int32_t docId, const IsrQueryData& query, const DctSearchInfo& words,
                             std::unique_ptr<const IsrViewMarking>* marks);

    CDatabase* db_;
    std::unique_ptr<IsrQueryData> query_;
    std::unique_ptr<DctSearchInfo> words_;
    std::unique_ptr<IsrDocDomain> last_;
    const std::atomic<bool>* stop_ = nullptr;
    // The word-list files' identities, kept from one search to the next.
    std::unique_ptr<orvl::indexstore::FileIdentities> files_;
    // The lists of the last search, kept for the room they hold.
    orvl::indexstore::ListMatches lists_;
};
