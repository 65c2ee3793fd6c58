// ISRKwUse: the KDLINK rows that link keywords to documents, each pair at
// most once.
#pragma once

#include <cstdint>
#include <vector>

#include "isrdefs/isrdefs.h"
#include "indexstore/dbconnection.h"

class ISRKwUse {
public:
    explicit ISRKwUse(CDatabase* db);
    virtual ~ISRKwUse() = default;

    // 4 for a keyword id below 1 or an existing link; 0 or 6.
    IsrDefs::ISTAT AddRef(int32_t keywordId, int32_t docId);
    // 4 when the link does not exist; 0 or 6.
    IsrDefs::ISTAT RemoveRef(int32_t keywordId, int32_t docId);
    IsrDefs::ISTAT RemoveAllDocRefs(int32_t docId);
    // 4 for an id below 1.
    IsrDefs::ISTAT RemoveAllKeywordRefs(int32_t keywordId);
    // A count: 0 for an id below 1, -1 on failure.
    int32_t GetUsersCount(int32_t keywordId);
    // The linked document ids, ascending; 4 for an id below 1; count -1 and
    // 6 on failure.
    IsrDefs::ISTAT GetUsers(int32_t keywordId, std::vector<int32_t>* ids, int32_t* count);
    // The keyword ids of the document, ascending; count 0 and an empty
    // array when it has none; 6 on failure.
    IsrDefs::ISTAT GetDocKeywords(int32_t docId, std::vector<int32_t>* ids, int32_t* count);

private:
    CDatabase* db_;
};
