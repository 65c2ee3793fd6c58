// Search with ranking, and hit marking, over the index database and the
// documents' word lists.
#include "autoindex/isrsearch.h"

#include "osglue/boundary.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "autoindex/listmatch.h"
#include "indexfaults/isrerr.h"
#include "indexstore/docsfilter.h"
#include "indexstore/linkfold.h"
#include "indexstore/manipolatedoc.h"
#include "indexstore/wordindex.h"
#include "wordlists/dctdbslist.h"

namespace {

using orvl::autoindex::add_ids;
using orvl::autoindex::text_matches;

constexpr const char* kModule = "isrsearch.cpp";

} // namespace

IsrSearchInterface::IsrSearchInterface(CDatabase* db) : db_(db) {}

IsrSearchInterface::~IsrSearchInterface() = default;

IsrDefs::ISTAT IsrSearchInterface::Search(const IsrQueryData* query, const IsrDocDomain* domain,
                                          IsrDocRankedDomain& result) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            if (query)
                query_ = std::make_unique<IsrQueryData>(*query);
            if (!query_)
                return IsrDefs::PARAMETER_ERROR;
            const IsrDocDomain* dom = domain ? domain : last_.get();
            if (!dom)
                return IsrDefs::PARAMETER_ERROR;
            words_ = std::make_unique<DctSearchInfo>(query_->GetPatterns());
            return orvl::osglue::guarded(
                [&]() -> IsrDefs::ISTAT {
                    const IsrQueryData& q = *query_;
                    // A copy: the domain may be the kept one, which this search replaces.
                    const IsrDocDomain scope(domain ? *domain : *last_);
                    auto stopped = [this] { return stop_ && stop_->load(); };

                    // Attribute criteria: one list per id.
                    IsrDocsFilter filter(db_);
                    bool criteria = false;
                    criteria |= add_ids(q.Creators(), [&](int32_t id) {
                        filter.AddFilter(IsrDocsFilter::CREATOR, long(id));
                    });
                    criteria |= add_ids(q.Owners(), [&](int32_t id) {
                        filter.AddFilter(IsrDocsFilter::OWNER, long(id));
                    });
                    criteria |= add_ids(q.DocTypes(), [&](int32_t id) {
                        filter.AddFilter(IsrDocsFilter::DOC_TYPE, int(id));
                    });
                    if (!q.IgnoreTime()) {
                        filter.AddFilter(IsrDocsFilter::CREATION_TIME, long(q.timeFrom),
                                         long(q.timeTo));
                        criteria = true;
                    }
                    criteria |= add_ids(q.Keywords(), [&](int32_t id) {
                        filter.AddFilter(IsrDocsFilter::KEYWORD, long(id));
                    });
                    const bool text = !q.IgnorePaternMatching() && !words_->IsEmpty();

                    // Without criteria every document scores 1 and gives it back at the
                    // end, so only documents with text matches can be hits: the
                    // attribute lists are not needed.
                    std::vector<RankedDocument> ranked;
                    if (criteria && filter.ExecReq(&ranked) != IsrDefs::OK_STATUS)
                        ranked.clear();
                    std::vector<std::pair<int32_t, int64_t>> add; // by id, as unsigned
                    if (text) {
                        std::unordered_set<int32_t> only;
                        for (const RankedDocument& d : ranked)
                            only.insert(d.id);
                        if (!text_counts(q, criteria ? &only : nullptr, &add))
                            return stopped() ? IsrDefs::EXTERNAL_ABORT : IsrDefs::INTERNAL_ERROR;
                    }
                    if (criteria) {
                        for (RankedDocument& d : ranked) {
                            const auto a = std::lower_bound(
                                add.begin(), add.end(), d.id,
                                [](const std::pair<int32_t, int64_t>& x, int32_t id) {
                                    return uint32_t(x.first) < uint32_t(id);
                                });
                            if (a != add.end() && a->first == d.id)
                                d.count = int32_t(
                                    std::min<int64_t>(int64_t(d.count) + a->second, INT32_MAX));
                        }
                    } else {
                        // In the order of the attribute lists: ids as unsigned numbers.
                        ranked.reserve(add.size());
                        for (const auto& [id, n] : add)
                            if (n > 0)
                                ranked.push_back({id, int32_t(std::min<int64_t>(n, INT32_MAX))});
                    }

                    // Outside the domain: count 0. The domain's folders are resolved
                    // once for the whole search.
                    orvl::querytypes::DomainMembership member(scope);
                    for (RankedDocument& d : ranked) {
                        if (stopped())
                            return IsrDefs::EXTERNAL_ABORT;
                        if (d.count > 0 && !member.contains(d.id))
                            d.count = 0;
                    }

                    // Rank 100 * j / c, best first; ties keep ascending ids.
                    int32_t c = 1;
                    for (const RankedDocument& d : ranked)
                        c = std::max(c, d.count);
                    std::vector<const RankedDocument*> hits;
                    for (const RankedDocument& d : ranked)
                        if (d.count > 0)
                            hits.push_back(&d);
                    std::stable_sort(hits.begin(), hits.end(),
                                     [](const RankedDocument* a, const RankedDocument* b) {
                                         return a->count > b->count;
                                     });
                    // Made aside and handed over last: a search that runs
                    // out of memory adds no hits and keeps the last ones.
                    IsrDocRankedDomain found;
                    for (const RankedDocument* d : hits)
                        found.Add(HitInfo{d->id, int32_t((100 * int64_t(d->count)) / c)});
                    auto kept = std::make_unique<IsrDocDomain>(IsrDomain::LISTED_ITEMS);
                    for (const IsrDocRankedDomain* part : {&result, &found})
                        for (const HitInfo& h : part->Hits())
                            kept->Add(h.docId);
                    result.Append(found); // all or nothing
                    last_ = std::move(kept);
                    return IsrDefs::OK_STATUS;
                },
                [] { return IsrDefs::INTERNAL_ERROR; });
        },
        [&] {
            words_.reset();
            return IsrDefs::INTERNAL_ERROR;
        });
}

bool IsrSearchInterface::text_counts(const IsrQueryData& q, const std::unordered_set<int32_t>* only,
                                     std::vector<std::pair<int32_t, int64_t>>* add) {
    namespace ix = orvl::indexstore;
    auto stopped = [this] { return stop_ && stop_->load(); };
    // Per search word the vocabulary words that contain it; a list word
    // that contains two search words counts twice, as it did per file.
    ix::ListMatches& found = lists_;
    {
        // The index is read in one read transaction: one snapshot for all
        // its statements, and no lock taken and given back per statement.
        ix::ReadTransaction snapshot(db_);
        std::vector<int64_t> ids;
        for (const std::string& w : words_->words()) {
            if (stopped())
                return false;
            std::vector<int64_t> found_ids;
            if (!ix::words_containing(db_, w, &found_ids))
                return false;
            ids.insert(ids.end(), found_ids.begin(), found_ids.end());
        }
        if (!ix::list_matches(db_, ids, &found))
            return false;
    }

    std::vector<const ix::ListMatch*> changed;
    if (!files_)
        files_ = std::make_unique<ix::FileIdentities>();
    files_->refresh();
    add->reserve(found.lists.size());
    for (const ix::ListMatch& m : found.lists) {
        if (!(q.textScope & m.kind) || (only && !only->count(m.doc)))
            continue;
        if (stopped())
            return false;
        // One stat tells whether the file is still the one indexed; a file
        // gone counts nothing, as a file that does not load; a file changed
        // behind the index is read itself, and its rows are rebuilt.
        const ix::FileIdentity now = files_->of_link(found.link(m));
        int64_t n = m.count;
        if (!(now == m.indexed)) {
            n = now.size < 0
                    ? 0
                    : std::max<int64_t>(
                          0,
                          text_matches(ix::unfold_link(std::string(found.link(m))), *words_, m.doc,
                                       m.kind == ix::kOcrList ? "OCR" : "annotation", kModule));
            changed.push_back(&m);
        }
        // The lists come by document: a document's two lists are neighbours.
        if (!add->empty() && add->back().first == m.doc)
            add->back().second += n;
        else
            add->emplace_back(m.doc, n);
    }
    for (const ix::ListMatch* m : changed) {
        const std::string path = ix::unfold_link(std::string(found.link(*m)));
        char line[600];
        std::snprintf(line, sizeof line,
                      "Search: word list %s of document %d changed since it was indexed; "
                      "its words are indexed again",
                      path.c_str(), int(m->doc));
        IsrErr::LogErr(IsrDefs::OK_STATUS, line, kModule);
        ix::in_savepoint(db_, "ixchanged",
                         [&] { return ix::refresh_list(db_, m->doc, m->kind, path); });
    }
    return true;
}

IsrDefs::ISTAT IsrSearchInterface::GetMarkingData(int32_t docId,
                                                  std::unique_ptr<const IsrViewMarking>* marks) {
    if (marks)
        marks->reset();
    if (!query_ || !words_)
        return IsrDefs::CALL_ERROR;
    return marks_for(docId, *query_, *words_, marks);
}

IsrDefs::ISTAT IsrSearchInterface::GetMarkingData(int32_t docId, const IsrQueryData* query,
                                                  std::unique_ptr<const IsrViewMarking>* marks) {
    if (marks)
        marks->reset();
    if (!query)
        return IsrDefs::CALL_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            const DctSearchInfo words(query->GetPatterns());
            return marks_for(docId, *query, words, marks);
        },
        [] { return IsrDefs::INTERNAL_ERROR; });
}

IsrDefs::ISTAT IsrSearchInterface::marks_for(int32_t docId, const IsrQueryData& query,
                                             const DctSearchInfo& words,
                                             std::unique_ptr<const IsrViewMarking>* marks) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            IsrManipolateDoc docs(db_, docId);
            const char *ocr = nullptr, *ant = nullptr;
            if (docs.GetDocLinks(&ocr, &ant, docId) != IsrDefs::OK_STATUS) {
                // A record that is there but could not be read (memory
                // included) is no missing record.
                if (docs.Exists(docId))
                    return IsrDefs::INTERNAL_ERROR;
                // No record: an empty marking (count 0), which the client reads
                // as "nothing to mark" rather than as a broken reply.
                if (marks)
                    *marks = std::make_unique<IsrViewMarking>(0);
                return IsrDefs::OK_STATUS;
            }
            struct Source {
                std::unique_ptr<DctDbsList> list;
                std::vector<DctFindInfo> found;
                bool annotation;
            };
            std::vector<Source> sources;
            const std::pair<int32_t, const char*> links[] = {{1, ocr}, {2, ant}};
            for (const auto& [bit, link] : links) {
                if (!(query.textScope & bit) || !link || !*link)
                    continue;
                Source s{std::make_unique<DctDbsList>(link, 1), {}, bit == 2};
                std::vector<int32_t> counts;
                if (s.list->Find(&counts, &s.found, kMaxMarkedWords, words, query.matchMode) !=
                    IsrDefs::OK_STATUS)
                    return IsrDefs::INTERNAL_ERROR;
                sources.push_back(std::move(s));
            }
            int64_t total = 0;
            for (const Source& s : sources)
                for (const DctFindInfo& f : s.found)
                    total += f.occurrences;
            auto out =
                std::make_unique<IsrViewMarking>(int32_t(std::min<int64_t>(total, INT32_MAX)));
            int32_t next = 0;
            for (const Source& s : sources)
                for (const DctFindInfo& f : s.found)
                    for (uint32_t k = 0; k < f.occurrences; ++k) {
                        uint16_t l, t, r, b;
                        long page;
                        if (s.list->GetDispWord(f.index, k, &l, &t, &r, &b, &page, nullptr, 0) !=
                            IsrDefs::OK_STATUS)
                            continue;
                        if (s.annotation)
                            out->Set(next++, int32_t(page), l, t, 0, 0, 0);
                        else
                            out->Set(next++, int32_t(page), l, t, r, b, 0);
                    }
            if (marks)
                *marks = std::move(out);
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::INTERNAL_ERROR; });
}

void IsrSearchInterface::Release(std::unique_ptr<const IsrViewMarking>* marks) {
    if (marks)
        marks->reset();
}

const char* IsrSearchInterface::GetStatusString(IsrDefs::ISTAT status) {
    return IsrErr::GetErrString(status);
}
