// The ranking as it was done from the word-list files alone, one file read
// per candidate: the reference that the index-based search must equal.
#include "search_reference.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "autoindex/listmatch.h"
#include "indexfaults/isrerr.h"
#include "indexstore/docsfilter.h"
#include "indexstore/manipolatedoc.h"
#include "wordlists/dctdbslist.h"

namespace {

using orvl::autoindex::add_ids;
using orvl::autoindex::text_matches;

constexpr const char* kModule = "search_reference.cpp";

} // namespace

IsrDefs::ISTAT reference_search(CDatabase* db_, const IsrQueryData& query,
                                const IsrDocDomain& domain, IsrDocRankedDomain& result) {
    const DctSearchInfo words(query.GetPatterns());
    try {
        const IsrQueryData& q = query;
        const IsrDocDomain& scope = domain;

        // Attribute criteria: one list per id.
        IsrDocsFilter filter(db_);
        bool criteria = false;
        criteria |= add_ids(
            q.Creators(), [&](int32_t id) { filter.AddFilter(IsrDocsFilter::CREATOR, long(id)); });
        criteria |= add_ids(q.Owners(),
                            [&](int32_t id) { filter.AddFilter(IsrDocsFilter::OWNER, long(id)); });
        criteria |= add_ids(
            q.DocTypes(), [&](int32_t id) { filter.AddFilter(IsrDocsFilter::DOC_TYPE, int(id)); });
        if (!q.IgnoreTime()) {
            filter.AddFilter(IsrDocsFilter::CREATION_TIME, long(q.timeFrom), long(q.timeTo));
            criteria = true;
        }
        criteria |= add_ids(
            q.Keywords(), [&](int32_t id) { filter.AddFilter(IsrDocsFilter::KEYWORD, long(id)); });
        std::vector<RankedDocument> ranked;
        if (filter.ExecReq(&ranked) != IsrDefs::OK_STATUS)
            ranked.clear();

        // Outside the domain: count 0. Listed ids are looked up in a set;
        // only the others need the domain's folder walk.
        std::unordered_set<int32_t> listed(scope.Items().begin(), scope.Items().end());
        for (RankedDocument& d : ranked) {
            if (d.count > 0 && !listed.count(d.id) && !scope.IsInDomain(d.id))
                d.count = 0;
        }

        // Text: words of the OCR and annotation lists that contain a search
        // word. A list that can not be read is skipped (and logged); the
        // other documents are still searched.
        if (!q.IgnorePaternMatching() && !words.IsEmpty()) {
            IsrManipolateDoc docs(db_, 0);
            for (RankedDocument& d : ranked) {
                if (d.count <= 0)
                    continue;
                const char *ocr = nullptr, *ant = nullptr;
                if (docs.GetDocLinks(&ocr, &ant, d.id) != IsrDefs::OK_STATUS)
                    continue; // no record: no text to search
                int64_t add = 0;
                if ((q.textScope & 1) && ocr && *ocr)
                    add += std::max<int64_t>(0, text_matches(ocr, words, d.id, "OCR", kModule));
                if ((q.textScope & 2) && ant && *ant)
                    add +=
                        std::max<int64_t>(0, text_matches(ant, words, d.id, "annotation", kModule));
                d.count = int32_t(std::min<int64_t>(int64_t(d.count) + add, INT32_MAX));
            }
        }
        if (!criteria)
            for (RankedDocument& d : ranked)
                if (d.count > 0)
                    --d.count;

        // Rank 100 * j / c, best first; ties keep ascending ids.
        int32_t c = 1;
        for (const RankedDocument& d : ranked)
            c = std::max(c, d.count);
        std::vector<const RankedDocument*> hits;
        for (const RankedDocument& d : ranked)
            if (d.count > 0)
                hits.push_back(&d);
        std::stable_sort(
            hits.begin(), hits.end(),
            [](const RankedDocument* a, const RankedDocument* b) { return a->count > b->count; });
        for (const RankedDocument* d : hits)
            result.Add(HitInfo{d->id, int32_t((100 * int64_t(d->count)) / c)});

        return IsrDefs::OK_STATUS;
    } catch (const std::bad_alloc&) {
        return IsrDefs::INTERNAL_ERROR;
    }
}
