// Auto-indexing throughput: 16 documents indexed at once on 16 threads (each
// with its own index connection and document indexer: engine start, OCR of
// every page, word list ordered and written, DOCRECS row added or changed)
// next to Tesseract's own C++ API recognising the same pages on as many
// threads (per document: engine start, then per page read, recognise and
// collect the words with their boxes). The anchor does the OCR alone; the
// difference is what indexing adds. OMP_THREAD_LIMIT=1 on both sides.
//
// Pages: bilevel 300 dpi TIFF pages (2480 x 1754) of ten lines of words,
// rendered by PIL with DejaVu Sans, different on every page. Before the runs
// both sides recognise every document once and the distinct words of each
// document are compared (ours from the stored word list); when they differ
// the benchmarks report an error and no ratio is printed.
//
// Beside them, fax pages (1728 pixels wide, 204 x 196 dpi) filed in the real
// document server in a process of its own and indexed there by id through
// one thread (the page exported by the server, recognised, its word list and
// record written), next to Tesseract's API recognising the same pages alone
// on one thread; the words are compared the same way (server_export.h).
//
// Flags of our own: --docs=N (documents, 16), --pages=N (pages each, 3),
// --server-docs=N (documents filed in the server, 4), --server-pages=N (2).
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "autoindex/autoindex.h"
#include "dochandles/isrhostdochandle.h"
#include "indexstore/indexstore.h"
#include "ratio_reporter.h"
#include "server_export.h"
#include "spawn_wait.h"
#include "wordlists/wordlists.h"

extern char** environ;

namespace {

int g_docs = 16, g_pages = 3, g_server_docs = 4, g_server_pages = 2;
std::string g_dir, g_problem, g_server_problem;
std::vector<std::vector<std::string>> g_files; // per document its page files
using WordSet = std::set<std::string>;

bool render_pages() {
    const char* script =
        "import sys, random\n"
        "from PIL import Image, ImageDraw, ImageFont\n"
        "out, docs, pages = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
        "f = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 44)\n"
        "vocab = ('invoice order delivery account payment total amount customer number date '\n"
        "  'harbour granite warehouse lantern meadow schedule quarterly balance shipment '\n"
        "  'receipt contract tenant supplier freight ledger voucher station council river '\n"
        "  'orchard printer scanner folder report budget salary market bridge tower').split()\n"
        "for d in range(docs):\n"
        "    for p in range(pages):\n"
        "        r = random.Random(d * 1000 + p)\n"
        "        im = Image.new('L', (2480, 1754), 255)\n"
        "        dr = ImageDraw.Draw(im)\n"
        "        for i in range(10):\n"
        "            line = ' '.join(r.choice(vocab) for k in range(7)) + ' %d' % r.randint(100, "
        "99999)\n"
        "            dr.text((180, 150 + 140 * i), line, font=f, fill=0)\n"
        "        im = im.point(lambda v: 255 if v >= 128 else 0).convert('1')\n"
        "        im.save('%s/d%dp%d.tif' % (out, d, p), compression='group4', dpi=(300, 300))\n";
    const std::string docs = std::to_string(g_docs), pages = std::to_string(g_pages);
    const char* argv[] = {"/usr/bin/python3", "-c",          script, g_dir.c_str(),
                          docs.c_str(),       pages.c_str(), nullptr};
    if (spawn_wait(argv) != 0)
        return false;
    g_files.assign(size_t(g_docs), {});
    for (int d = 0; d < g_docs; ++d)
        for (int p = 0; p < g_pages; ++p)
            g_files[size_t(d)].push_back(g_dir + "/d" + std::to_string(d) + "p" +
                                         std::to_string(p) + ".tif");
    return true;
}

// A document over the page files, handed out in place (transfer mode 2).
class PagesHandle : public IsrHostDocHandle {
public:
    PagesHandle(int32_t id, const std::vector<std::string>& pages) : id_(id), pages_(pages) {}
    IsrHostDocHandle* Duplicate() override { return new PagesHandle(id_, pages_); }
    int32_t GetDocId() const override { return id_; }
    IsrDefs::ISTAT GetDocCreator(char* b, int32_t n) override { return text("clerk", b, n); }
    IsrDefs::ISTAT GetDocOwner(char* b, int32_t n) override { return text("office", b, n); }
    IsrDefs::ISTAT GetDocTitle(char* b, int32_t n) override { return text("bench", b, n); }
    IsrDefs::ISTAT GetDocType(IsrDocDefs::DOCTYPE& t) override {
        t = IsrDocDefs::DOC_TYPE_1;
        return IsrDefs::OK_STATUS;
    }
    IsrDefs::ISTAT GetNumofPages(int32_t& n) override {
        n = int32_t(pages_.size());
        return IsrDefs::OK_STATUS;
    }
    IsrDefs::ISTAT GetDocCreateTime(int32_t& t) override {
        t = 1700000000;
        return IsrDefs::OK_STATUS;
    }
    IsrDocDefs::DATA_TRANSFARE_MODE GetInfoTransferMode() override {
        return IsrDocDefs::TRANSFER_FILE_SHARED;
    }
    using IsrHostDocHandle::GetDocPageData;
    IsrDefs::ISTAT GetDocPageData(int32_t page, char* path, int32_t size, IMAGE_TYPE* type,
                                  int32_t*, int32_t*, int32_t*, int32_t*) override {
        if (page < 0 || page >= int32_t(pages_.size()))
            return IsrDefs::PARAMETER_ERROR;
        if (type)
            *type = IsrDefs::IMAGE_UNKNOWN;
        return text(pages_[size_t(page)], path, size);
    }
    int Exists() override { return 1; }

private:
    static IsrDefs::ISTAT text(const std::string& s, char* b, int32_t n) {
        if (!b || n < 1 || s.size() >= size_t(n))
            return IsrDefs::PARAMETER_ERROR;
        std::memcpy(b, s.c_str(), s.size() + 1);
        return IsrDefs::OK_STATUS;
    }
    int32_t id_;
    std::vector<std::string> pages_;
};

std::vector<std::unique_ptr<CDatabase>> g_connections;

int32_t doc_id(int d) {
    return 0x03000100 + d;
}

// Ours: every document indexed by its own thread.
bool index_all() {
    std::vector<std::thread> threads;
    std::vector<int> status(size_t(g_docs), -1);
    for (int d = 0; d < g_docs; ++d)
        threads.emplace_back([d, &status] {
            IsrIndexingInterface indexer(g_connections[size_t(d)].get());
            PagesHandle h(doc_id(d), g_files[size_t(d)]);
            status[size_t(d)] = indexer.DocAutoIndex(h, 3);
        });
    for (auto& t : threads)
        t.join();
    for (int s : status)
        if (s != 0)
            return false;
    return true;
}

// The anchor's OCR of one document: engine start, then each page.
bool tess_document(int d, WordSet* words) {
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
    if (api.Init(nullptr, "eng", tesseract::OEM_DEFAULT) != 0)
        return false;
    bool ok = true;
    for (const std::string& file : g_files[size_t(d)]) {
        PIX* pix = pixRead(file.c_str());
        if (!pix) {
            ok = false;
            break;
        }
        api.SetImage(pix);
        api.SetSourceResolution(300);
        if (api.Recognize(nullptr) != 0)
            ok = false;
        std::unique_ptr<tesseract::ResultIterator> it(ok ? api.GetIterator() : nullptr);
        if (it) {
            do {
                if (it->Empty(tesseract::RIL_WORD))
                    continue;
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                int l, t, r, b;
                it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b);
                if (text && words) {
                    std::string w = text.get();
                    for (char& c : w)
                        if (c >= 'A' && c <= 'Z')
                            c = char(c - 'A' + 'a');
                    words->insert(w.substr(0, 199));
                }
            } while (it->Next(tesseract::RIL_WORD));
        }
        api.Clear();
        pixDestroy(&pix);
        if (!ok)
            break;
    }
    api.End();
    return ok;
}

bool tess_all(std::vector<WordSet>* words) {
    std::vector<std::thread> threads;
    std::vector<char> ok(size_t(g_docs), 0);
    for (int d = 0; d < g_docs; ++d)
        threads.emplace_back([d, &ok, words] {
            ok[size_t(d)] = tess_document(d, words ? &(*words)[size_t(d)] : nullptr);
        });
    for (auto& t : threads)
        t.join();
    for (char c : ok)
        if (!c)
            return false;
    return true;
}

size_t g_word_total = 0;

void compare_words() {
    if (!index_all()) {
        g_problem = "our indexing failed";
        return;
    }
    std::vector<WordSet> anchor(static_cast<size_t>(g_docs));
    if (!tess_all(&anchor)) {
        g_problem = "Tesseract's API failed";
        return;
    }
    const std::string dbs = IsrDbDefs::GetDbsDirPath();
    size_t differing = 0, ours_total = 0, anchor_total = 0;
    for (int d = 0; d < g_docs; ++d) {
        DctDbsList list((dbs + "/img" + std::to_string(doc_id(d)) + ".dct").c_str(), 0);
        WordSet ours;
        for (uint32_t i = 0; i < list.NumOfWords(); ++i)
            ours.insert(std::string(list.word(i)));
        ours_total += ours.size();
        anchor_total += anchor[size_t(d)].size();
        if (ours != anchor[size_t(d)])
            ++differing;
    }
    std::printf("distinct words per document summed: ours %zu, Tesseract's API %zu; documents "
                "whose words differ: %zu of %d\n",
                ours_total, anchor_total, differing, g_docs);
    g_word_total = ours_total;
    if (ours_total == 0)
        g_problem = "no words recognised";
    else if (differing != 0)
        g_problem = "recognised words differ";
}

bool words_agree(benchmark::State& state) {
    if (g_problem.empty())
        return true;
    state.SkipWithError(g_problem.c_str());
    return false;
}

// Pages per minute of wall-clock time over the iterations.
void pages_per_minute(benchmark::State& state, double seconds) {
    if (seconds > 0)
        state.counters["pages_per_min"] =
            double(g_docs) * g_pages * double(state.iterations()) * 60.0 / seconds;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Ours_AutoIndex16(benchmark::State& state) {
    if (!words_agree(state))
        return;
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = now();
        if (!index_all())
            state.SkipWithError("indexing failed");
        seconds += now() - t0;
    }
    pages_per_minute(state, seconds);
}

void TessApi_Ocr16(benchmark::State& state) {
    if (!words_agree(state))
        return;
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = now();
        if (!tess_all(nullptr))
            state.SkipWithError("recognition failed");
        seconds += now() - t0;
    }
    pages_per_minute(state, seconds);
}

// The server's pages: indexed by the server, and recognised alone.
void timed_server(benchmark::State& state, bool (*run)()) {
    if (!g_server_problem.empty()) {
        state.SkipWithError(g_server_problem.c_str());
        return;
    }
    for (auto _ : state)
        if (!run())
            state.SkipWithError("a run failed");
    state.counters["pages"] = double(g_server_docs) * g_server_pages;
}

void Server_AutoIndex1(benchmark::State& state) {
    timed_server(state, serverexport::index_all);
}

void TessApi_ServerPages1(benchmark::State& state) {
    timed_server(state, serverexport::ocr_all);
}

BENCHMARK(Ours_AutoIndex16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TessApi_Ocr16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Server_AutoIndex1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TessApi_ServerPages1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes --docs=N and --pages=N off the arguments.
void own_flags(std::vector<char*>* args) {
    for (auto it = args->begin(); it != args->end() && *it;) {
        if (std::strncmp(*it, "--docs=", 7) == 0)
            g_docs = std::max(1, std::atoi(*it + 7));
        else if (std::strncmp(*it, "--pages=", 8) == 0)
            g_pages = std::max(1, std::atoi(*it + 8));
        else if (std::strncmp(*it, "--server-docs=", 14) == 0)
            g_server_docs = std::max(1, std::atoi(*it + 14));
        else if (std::strncmp(*it, "--server-pages=", 15) == 0)
            g_server_pages = std::max(1, std::atoi(*it + 15));
        else {
            ++it;
            continue;
        }
        it = args->erase(it);
    }
}

} // namespace

int main(int argc, char** argv) {
    setenv("OMP_THREAD_LIMIT", "1", 1);
    char tmpl[] = "/tmp/autoindex_bench.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_dir = tmpl;
    // A private instance for the index database and the profile.
    setenv("ORVL_HOME", (g_dir + "/home").c_str(), 1);
    std::vector<char*> args = with_interleaving(argc, argv);
    // Five repetitions unless the caller asks otherwise (a later flag wins).
    static char repetitions[] = "--benchmark_repetitions=5";
    args.insert(args.begin() + 1, repetitions);
    own_flags(&args);
    int args_count = int(args.size()) - 1;
    benchmark::Initialize(&args_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(args_count, args.data()))
        return 1;
    int rc = 1;
    const char* dbs = IsrDbDefs::GetDbsDirPath();
    std::filesystem::create_directories(dbs ? dbs : "");
    const std::string file = std::string(dbs ? dbs : "") + "/index.db";
    if (dbs && IsrCreateDbs(file.c_str()) == 0 && IsrRegisterDbs(file.c_str()) == 0 &&
        render_pages()) {
        g_connections.resize(size_t(g_docs));
        bool connected = true;
        for (auto& c : g_connections)
            connected = connected && IsrDbDefs::GetDbsHandle(&c) == 0;
        if (connected) {
            compare_words();
            const std::string server_dir = g_dir + "/server";
            std::filesystem::create_directories(server_dir);
            if (serverexport::prepare(server_dir, g_server_docs, g_server_pages, &g_server_problem))
                serverexport::compare(&g_server_problem);
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            std::printf("%d documents of %d pages at once on %d threads; OMP_THREAD_LIMIT=1 on "
                        "both sides\n",
                        g_docs, g_pages, g_docs);
            reporter.print_ratio("Ours_AutoIndex16/real_time", "TessApi_Ocr16/real_time");
            std::printf("%d documents of %d fax pages filed in the server, indexed there on one "
                        "thread; target: at most 1.05 times Tesseract's API alone\n",
                        g_server_docs, g_server_pages);
            reporter.print_ratio("Server_AutoIndex1/real_time", "TessApi_ServerPages1/real_time");
            serverexport::finish();
            rc = g_problem.empty() && g_server_problem.empty() ? 0 : 1;
        }
        for (auto& c : g_connections)
            IsrDbDefs::ReleaseDbsHandle(&c);
    }
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return rc;
}
