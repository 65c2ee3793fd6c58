// Compound documents of 100 pages: created and committed once, produced page
// by page with a commit per publication, reopened; and how many readiness
// polls (each one a reopen of the file) a reader makes per second. There is
// no outside implementation to compare with; the numbers are printed as
// counters.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "folio/folio.h"

namespace {

// Times a paged document library by running its writers and readers against files in a temporary
// folder that each benchmark owns and deletes on exit. create() writes the complete document; one
// benchmark times it, and the two reading benchmarks call it once, before their timed loops. The
// publishing benchmark writes through FolioAsynchInsert instead, marking pages pending or ready as
// it goes. Library calls are taken to have failed when they return nonzero, and any failure marks
// the run with SkipWithError.
constexpr int kPages = 100;

class Folder {
public:
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "folio-bench.XXXXXX").string();
        // mkdtemp replaces the X characters inside pattern itself, so the copy taken afterwards
        // holds the real directory name.
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~Folder() {
        std::error_code ec;
        // The error_code overload reports file system errors in ec; an exception leaving a
        // destructor would end the program.
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void clear() const {
        // Empties the folder but keeps it, so path_ stays valid for the next iteration.
        for (const auto& e : std::filesystem::directory_iterator(path_))
            std::filesystem::remove(e.path());
    }

private:
    std::string path_;
};

FolioPageInfo page_info() {
    FolioPageInfo p;
    p.width = 1728;
    p.height = 2200;
    p.xResolution = 204;
    p.yResolution = 196;
    return p;
}

const std::string& page_bytes() {
    // Built on the first call and shared afterwards, so the timed loops don't pay for filling
    // 20,000 bytes per page.
    static const std::string s(20000, 'p'); // about a fax-coded page
    return s;
}

bool create(const std::string& qcd) {
    FolioEdit doc;
    if (doc.Open(qcd.c_str(), FolioDefs::ACCESS_CREATE, FolioDefs::SHARE_EXCLUSIVE))
        return false;
    for (int i = 0; i < kPages; ++i)
        if (doc.InsertPageData(page_info(), page_bytes().data(), page_bytes().size()))
            return false;
    return doc.Close() == IsrDefs::OK_STATUS;
}

void BM_Create100Pages(benchmark::State& state) {
    Folder dir;
    for (auto _ : state) {
        // Deleting the previous iteration's document is kept out of the measured time.
        state.PauseTiming();
        dir.clear();
        state.ResumeTiming();
        if (!create(dir.file("doc.qcd")))
            state.SkipWithError("create failed");
    }
    state.counters["pages/s"] =
        benchmark::Counter(double(kPages) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Produce100PagesPublishingEach(benchmark::State& state) {
    Folder dir;
    for (auto _ : state) {
        state.PauseTiming();
        dir.clear();
        state.ResumeTiming();
        FolioAsynchInsert doc(kPages);
        // Page 0 is announced as pending before it is inserted.
        bool ok = doc.Open(dir.file("doc.qcd").c_str(), FolioDefs::ACCESS_CREATE) == 0 &&
                  doc.FlashReadyPages(0, FolioDefs::PAGE_PENDING) == 0;
        for (int i = 0; ok && i < kPages; ++i) {
            ok = doc.InsertPageData(page_info(), page_bytes().data(), page_bytes().size()) == 0;
            bool last = i + 1 == kPages;
            // After page i is in, the call names the next page as pending: i = 0 passes 1. The
            // last, i = 99, has no successor, so it passes 99 itself as ready.
            ok = ok && doc.FlashReadyPages(last ? i : i + 1, last ? FolioDefs::PAGE_READY
                                                                  : FolioDefs::PAGE_PENDING) == 0;
        }
        if (!ok || doc.Close() != IsrDefs::OK_STATUS)
            state.SkipWithError("production failed");
    }
    // Of the 102 commits counted per document, 101 are the FlashReadyPages calls: one before the
    // loop and one per page.
    state.counters["commits/s"] =
        benchmark::Counter(double(kPages + 2) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Reopen100Pages(benchmark::State& state) {
    Folder dir;
    std::string qcd = dir.file("doc.qcd");
    if (!create(qcd)) {
        state.SkipWithError("create failed");
        return;
    }
    for (auto _ : state) {
        // Constructed inside the loop, so opening and destroying the object are both part of each
        // measured iteration.
        FolioAccess doc;
        long count = 0;
        if (doc.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE) ||
            doc.GetPages(count, nullptr, FolioDefs::SHARE_DENY_NONE) || count != kPages) {
            state.SkipWithError("reopen failed");
            break;
        }
        FolioPageInfo info;
        const void* data = nullptr;
        unsigned long size = 0;
        // Indexes start at 0, so this reads page 99, the last one.
        if (doc.GetPageInfo(kPages - 1, info) || doc.GetPageReference(kPages - 1, &data, &size))
            state.SkipWithError("last page unreadable");
        benchmark::DoNotOptimize(data);
    }
}

void BM_PageIsReadyPolls(benchmark::State& state) {
    Folder dir;
    std::string qcd = dir.file("doc.qcd");
    if (!create(qcd)) {
        state.SkipWithError("create failed");
        return;
    }
    // Opened once outside the loop, leaving only PageIsReady to be timed.
    FolioAccess reader;
    if (reader.Open(qcd.c_str(), FolioDefs::ACCESS_READ, FolioDefs::SHARE_DENY_NONE)) {
        state.SkipWithError("open failed");
        return;
    }
    long page = 0;
    for (auto _ : state) {
        FolioDefs::QCD_PAGE_STATUS st;
        if (reader.PageIsReady(&st, page) || st != FolioDefs::PAGE_READY) {
            state.SkipWithError("poll failed");
            break;
        }
        // Cycles through the pages: after 99, 100 % 100 gives 0 again.
        page = (page + 1) % kPages;
    }
    state.counters["polls/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Create100Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Produce100PagesPublishingEach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reopen100Pages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageIsReadyPolls)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
