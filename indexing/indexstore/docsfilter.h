// IsrDocsFilter: search criteria as lists of matching document ids, merged
// into RankedDocument counts (how many criteria each document meets).
#pragma once

#include <cstdint>
#include <vector>

#include "isrdefs/isrdefs.h"
#include "indexstore/dbconnection.h"

struct RankedDocument {
    int32_t id;    // document id
    int32_t count; // number of criteria lists that hold the id
};

class IsrDocsFilter {
public:
    enum FILTER_TYPE : int32_t {
        DOC_ID = 1,
        CREATOR = 2,
        OWNER = 3,
        DOC_TYPE = 4,
        CREATION_TIME = 5,
        KEYWORD = 6,
    };

    explicit IsrDocsFilter(CDatabase* db);
    virtual ~IsrDocsFilter() = default;

    // Types 1, 2, 3 and 6 (an id): 0 list made, 2 no document matches
    // (types 1 to 3), 4 keyword id below 1 or another type, 6 failure.
    IsrDefs::ISTAT AddFilter(FILTER_TYPE type, long value);
    // Type 4 only (document kind).
    IsrDefs::ISTAT AddFilter(FILTER_TYPE type, int value);
    // Type 5 only (creation time, both ends included).
    IsrDefs::ISTAT AddFilter(FILTER_TYPE type, long from, long to);

    // Merges the lists (with none: the list of all documents) into
    // ascending ids with their counts; 0, or the status of the
    // all-documents list (2 empty, 6 failure) with an empty result.
    IsrDefs::ISTAT ExecReq(std::vector<RankedDocument>* out);
    static void Release(std::vector<RankedDocument>* ranked);

private:
    IsrDefs::ISTAT add_list(const char* sql, int64_t a, int64_t b, bool empty_is_missing);

    CDatabase* db_;
    std::vector<std::vector<uint32_t>> lists_;
};
