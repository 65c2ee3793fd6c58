// IsrDocsFilter: criteria lists from DOCRECS and KDLINK and their merge.
#include "indexstore/docsfilter.h"

#include "osglue/boundary.h"

#include <algorithm>
#include <new>

using orvl::indexstore::Statement;

namespace {
// A parameter that the statement does not have.
constexpr int64_t kNoValue = INT64_MIN;
} // namespace

IsrDocsFilter::IsrDocsFilter(CDatabase* db) : db_(db) {}

// Runs one query and appends its ids to lists_ as one sorted list without duplicates, one list per
// criterion. An empty result is stored too, whether it is reported as INFO_NOT_AVAILABLE or as
// OK_STATUS; when the query fails nothing is added.
IsrDefs::ISTAT IsrDocsFilter::add_list(const char* sql, int64_t a, int64_t b,
                                       bool empty_is_missing) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            Statement s(db_, sql);
            if (a != kNoValue)
                s.bind(1, a);
            if (b != kNoValue)
                s.bind(2, b);
            std::vector<uint32_t> ids;
            int rc;
            // Ids go through int32_t to uint32_t, so a stored -1 becomes 4294967295 and sorts
            // last; ExecReq casts it back to -1. A failed prepare or bind shows up here as well,
            // since step then answers -1.
            while ((rc = s.step()) == 1)
                ids.push_back(uint32_t(int32_t(s.column_int(0))));
            if (rc != 0)
                return IsrDefs::INTERNAL_ERROR;
            // Ids compare as unsigned 32-bit values throughout the merge.
            std::sort(ids.begin(), ids.end());
            // ExecReq moves a list on by one entry per round, so a list holding 5 twice would put
            // document 5 into the result twice.
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            const bool empty = ids.empty();
            lists_.push_back(std::move(ids));
            return empty && empty_is_missing ? IsrDefs::INFO_NOT_AVAILABLE : IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::INTERNAL_ERROR; });
}

IsrDefs::ISTAT IsrDocsFilter::AddFilter(FILTER_TYPE type, long value) {
    // Only the low 32 bits count: where long has 64 bits, 4294967297 becomes 1, and 4294967296
    // becomes 0, which KEYWORD refuses.
    const int64_t v = int32_t(value);
    switch (type) {
    case DOC_ID:
        return add_list("SELECT DISTINCT DCId FROM [DOCRECS] WHERE [DCId] = ?", v, kNoValue, true);
    case CREATOR:
        return add_list("SELECT DISTINCT DCId FROM [DOCRECS] WHERE [DCCreator] = ?", v, kNoValue,
                        true);
    case OWNER:
        return add_list("SELECT DISTINCT DCId FROM [DOCRECS] WHERE [DCOwner] = ?", v, kNoValue,
                        true);
    case KEYWORD:
        if (v < 1)
            return IsrDefs::PARAMETER_ERROR;
        return add_list("SELECT DISTINCT KDDID FROM [KDLINK] WHERE [KDKID] = ?", v, kNoValue,
                        false);
    default:
        return IsrDefs::PARAMETER_ERROR;
    }
}

IsrDefs::ISTAT IsrDocsFilter::AddFilter(FILTER_TYPE type, int value) {
    // The argument's type picks the overload: DOC_TYPE is accepted here and refused by the one
    // taking a long, while DOC_ID with a plain int ends in PARAMETER_ERROR.
    if (type != DOC_TYPE)
        return IsrDefs::PARAMETER_ERROR;
    return add_list("SELECT DISTINCT DCId FROM [DOCRECS] WHERE [DCType] = ?", int16_t(value),
                    kNoValue, true);
}

IsrDefs::ISTAT IsrDocsFilter::AddFilter(FILTER_TYPE type, long from, long to) {
    if (type != CREATION_TIME)
        return IsrDefs::PARAMETER_ERROR;
    return add_list("SELECT DISTINCT DCId FROM [DOCRECS] WHERE [DCCrtTime] >= ? AND "
                    "[DCCrtTime] <= ?",
                    int32_t(from), int32_t(to), true);
}

IsrDefs::ISTAT IsrDocsFilter::ExecReq(std::vector<RankedDocument>* out) {
    if (out)
        out->clear();
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // Tests for criteria, not for ids: when no filter matched a document, the empty lists
            // they left in lists_ lead to an empty result with OK_STATUS, not to every document.
            if (lists_.empty()) {
                const IsrDefs::ISTAT st =
                    add_list("SELECT DISTINCT DCId FROM [DOCRECS]", kNoValue, kNoValue, true);
                if (st != IsrDefs::OK_STATUS) {
                    lists_.clear();
                    return st;
                }
            }
            std::vector<std::vector<uint32_t>> lists;
            for (auto& l : lists_)
                if (!l.empty())
                    lists.push_back(std::move(l));
            lists_.clear();
            std::vector<size_t> head(lists.size(), 0);
            std::vector<RankedDocument> merged;
            // Each round takes the smallest id at the list heads and counts the lists that hold
            // it: {2, 5} and {5, 9} give (2, 1), (5, 2), (9, 1). The result is the union in
            // unsigned id order, not in order of the count.
            for (;;) {
                bool any = false;
                uint32_t m = 0;
                for (size_t i = 0; i < lists.size(); ++i)
                    if (head[i] < lists[i].size() && (!any || lists[i][head[i]] < m)) {
                        m = lists[i][head[i]];
                        any = true;
                    }
                if (!any)
                    break;
                int32_t n = 0;
                for (size_t i = 0; i < lists.size(); ++i)
                    if (head[i] < lists[i].size() && lists[i][head[i]] == m) {
                        ++head[i];
                        ++n;
                    }
                merged.push_back({int32_t(m), n});
            }
            if (out)
                *out = std::move(merged);
            return IsrDefs::OK_STATUS;
        },
        [&] {
            lists_.clear();
            return IsrDefs::INTERNAL_ERROR;
        });
}

// Swapping with an empty temporary gives the vector's memory back, which clear would not have to
// do.
void IsrDocsFilter::Release(std::vector<RankedDocument>* ranked) {
    if (ranked)
        std::vector<RankedDocument>().swap(*ranked);
}
