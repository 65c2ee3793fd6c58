// Out of memory at each C++ allocation of the indexing and search calls, on
// a real index database: each answers its out-of-memory status or its usual
// answer, throws nothing, leaks nothing (the ASan build checks leaks) and
// leaves no part of its work behind (no half-written row, no partial hits);
// the same call works afterwards. Only the attributes are indexed here: the
// OCR engine's own allocations would make every page a long run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "autoindex/autoindex.h"
#include "failalloc.h"
#include "fakedoc.h"
#include "srtest.h"

namespace {

using Hits = std::vector<std::pair<int32_t, int32_t>>;

class IndexOutOfMemory : public srtest::SearchDb {
protected:
    // Runs prepare() and then call() with its n-th allocation failing, for
    // n = 0, 1, ... until a run fails none: a run answers `no_memory` (or
    // `also`, when given) only when an allocation failed, and then `kept()`
    // holds; any other answer is the usual one. The call works afterwards.
    void each_allocation(const char* name, IsrDefs::ISTAT no_memory,
                         const std::function<void()>& prepare,
                         const std::function<IsrDefs::ISTAT()>& call,
                         const std::function<bool(IsrDefs::ISTAT)>& usual,
                         const std::function<bool()>& kept,
                         IsrDefs::ISTAT also = IsrDefs::OK_STATUS) {
        const int failures = orvltest::fail_each_allocation_of(
            prepare, call, [&](long n, IsrDefs::ISTAT r, bool failed) {
                if (failed && r != IsrDefs::OK_STATUS && (r == no_memory || r == also)) {
                    EXPECT_TRUE(kept()) << name << ": allocation " << n << " left its work behind";
                } else {
                    EXPECT_TRUE(usual(r)) << name << ": allocation " << n << " answered " << r;
                }
            });
        EXPECT_GT(failures, 0) << name;
        prepare();
        EXPECT_TRUE(usual(call())) << name;
    }
};

TEST_F(IndexOutOfMemory, Calls) {
    doc(1, 1, 1, 0, 1, list("img1.dct", {"invoice", "invoices", "order"}));
    doc(2, 1, 1, 0, 1, list("img2.dct", {"invoice", "total"}));
    doc(3, 1, 1, 0, 1, list("img3.dct", {"letter"}), list("ant3.dct", {"invoice"}));
    IsrQueryData query;
    query.textScope = 3;
    query.SetPatterns("INVOICE");

    aitest::FakeDoc fake;
    fake.id = 77;
    fake.pages = {"page0.tif", "page1.tif"}; // not fetched for the attributes
    std::optional<aitest::FakeDocHandle> handle;
    std::optional<IsrIndexingInterface> indexer;
    std::optional<IsrSearchInterface> search;
    std::optional<IsrDocRankedDomain> result;
    std::unique_ptr<const IsrViewMarking> marks;
    int32_t creator = 0, owner = 0, created = 0;
    int kind = 0;

    // What the calls answer with memory enough.
    indexer.emplace(db_.get());
    handle.emplace(fake);
    ASSERT_EQ(IsrDefs::OK_STATUS, indexer->DocAutoIndex(*handle, 1));
    ASSERT_EQ(IsrDefs::OK_STATUS, indexer->GetDocFields(&creator, &owner, &kind, &created, 77));
    const std::vector<int32_t> fields{creator, owner, kind, created};
    const auto fields_now = [&] {
        int32_t c = -1, o = -1, t = -1;
        int k = -1;
        if (indexer->GetDocFields(&c, &o, &k, &t, 77) != IsrDefs::OK_STATUS)
            return std::vector<int32_t>{};
        return std::vector<int32_t>{c, o, k, t};
    };
    search.emplace(db_.get());
    ASSERT_EQ(IsrDefs::OK_STATUS, search->GetMarkingData(1, &query, &marks));
    ASSERT_TRUE(marks);
    const int32_t marked = marks->Size();
    ASSERT_GT(marked, 0);
    const Hits expected{{1, 100}, {2, 50}, {3, 50}};

    struct Case {
        const char* name;
        IsrDefs::ISTAT no_memory;
        std::function<void()> prepare;
        std::function<IsrDefs::ISTAT()> call;
        std::function<bool(IsrDefs::ISTAT)> usual;
        std::function<bool()> kept;
    };
    const Case cases[] = {
        {"DocAutoIndex", IsrDefs::MEMORY_ALLOCATION_PROBLEM,
         [&] {
             indexer.emplace(db_.get());
             if (indexer->Exists(77)) {
                 ASSERT_EQ(IsrDefs::OK_STATUS, indexer->EraseDocIndexing(77, 1));
             }
             handle.emplace(fake);
         },
         [&] { return indexer->DocAutoIndex(*handle, 1); },
         [&](IsrDefs::ISTAT r) { return r == IsrDefs::OK_STATUS && fields_now() == fields; },
         [&] { return indexer->Exists(77) == 0; }},
        {"EraseDocIndexing", IsrDefs::MEMORY_ALLOCATION_PROBLEM,
         [&] {
             indexer.emplace(db_.get());
             if (!indexer->Exists(77)) {
                 handle.emplace(fake);
                 ASSERT_EQ(IsrDefs::OK_STATUS, indexer->DocAutoIndex(*handle, 1));
             }
         },
         [&] { return indexer->EraseDocIndexing(77, 1); },
         [&](IsrDefs::ISTAT r) { return r == IsrDefs::OK_STATUS && indexer->Exists(77) == 0; },
         [&] { return fields_now() == fields; }},
        {"Search", IsrDefs::INTERNAL_ERROR,
         [&] {
             search.emplace(db_.get());
             result.emplace();
         },
         [&] { return search->Search(&query, &all_, *result); },
         [&](IsrDefs::ISTAT r) { return r == IsrDefs::OK_STATUS && hits(*result) == expected; },
         [&] { return result->Hits().empty(); }},
        {"GetMarkingData", IsrDefs::INTERNAL_ERROR,
         [&] {
             search.emplace(db_.get());
             marks.reset();
         },
         [&] { return search->GetMarkingData(1, &query, &marks); },
         [&](IsrDefs::ISTAT r) {
             return r == IsrDefs::OK_STATUS && marks && marks->Size() == marked;
         },
         [&] { return !marks; }},
    };
    for (const Case& k : cases)
        each_allocation(k.name, k.no_memory, k.prepare, k.call, k.usual, k.kept);
}

// A document with both word lists: a forced erase whose link read runs out
// of memory keeps the row and the files it names (rather than dropping the
// row and leaving the files behind), and re-indexing its attributes keeps
// its links.
TEST_F(IndexOutOfMemory, WordListsOfADocumentStayWithItsRow) {
    constexpr int32_t kId = 88;
    const std::string ocr = dir_ + "/img88.dct", ant = dir_ + "/ant88.dct";
    const auto file = [](const std::string& path) { return access(path.c_str(), F_OK) == 0; };
    const auto links_now = [&] {
        IsrManipolateDoc d(db_.get(), kId);
        const char *o = nullptr, *a = nullptr;
        if (d.GetDocLinks(&o, &a, kId) != IsrDefs::OK_STATUS)
            return std::string("<no row>");
        return std::string(o) + "|" + a;
    };
    const std::string links = ocr + "|" + ant;
    const auto whole = [&] { return links_now() == links && file(ocr) && file(ant); };
    std::optional<IsrIndexingInterface> indexer;
    aitest::FakeDoc fake;
    fake.id = kId;
    fake.pages = {"page0.tif"}; // not fetched for the attributes
    std::optional<aitest::FakeDocHandle> handle;
    const auto prepare = [&] {
        indexer.emplace(db_.get());
        handle.emplace(fake);
        if (!whole()) {
            IsrManipolateDoc d(db_.get(), kId);
            d.RemoveDocRec(kId);
            ASSERT_EQ(ocr, list("img88.dct", {"invoice"}));
            ASSERT_EQ(ant, list("ant88.dct", {"note"}));
            doc(kId, 1, 1, 1, 500, ocr, ant);
        }
        ASSERT_TRUE(whole());
    };
    each_allocation(
        "EraseDocIndexing forced", IsrDefs::MEMORY_ALLOCATION_PROBLEM, prepare,
        [&] { return indexer->EraseDocIndexing(kId, 1); },
        [&](IsrDefs::ISTAT r) {
            return r == IsrDefs::OK_STATUS && indexer->Exists(kId) == 0 && !file(ocr) && !file(ant);
        },
        whole);
    // The record's rewrite answers its own out-of-memory code (11) when
    // memory runs out inside it, and writes nothing.
    each_allocation(
        "DocAutoIndex of an indexed document", IsrDefs::MEMORY_ALLOCATION_PROBLEM, prepare,
        [&] { return indexer->DocAutoIndex(*handle, 1); },
        [&](IsrDefs::ISTAT r) { return r == IsrDefs::OK_STATUS && whole(); }, whole,
        IsrDefs::MEMORY_ALLOCATION_ERROR);
}

} // namespace
