// Indexing and searching 10,000 synthetic documents of 300 words (a fixed
// vocabulary of 20,000 seven-letter words drawn with a Zipf distribution):
// our word lists and index database against SQLite FTS5 over the same
// texts. Every search's document ids are compared with FTS5's.
//
// Arguments beyond Google Benchmark's: --docs=N (default 10000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../common/ratio_reporter.h"
#include "autoindex/autoindex.h"
#include "indexstore/indexstore.h"
#include "wordlists/wordlists.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWords = 300;
constexpr int kVocabulary = 20000;
constexpr int kQueriesPerClass = 20;
constexpr int32_t kFirstId = 0x03000000;

struct Corpus {
    int docs = 10000;
    std::vector<std::string> vocabulary;
    std::vector<std::vector<uint32_t>> texts; // word numbers per document
    std::string home, dbdir, dbfile;
    std::unique_ptr<CDatabase> db;
    sqlite3* fts = nullptr;
    std::map<std::string, std::vector<std::string>> queries; // class -> words
    std::map<std::string, std::vector<double>> latency_us;   // name -> samples
    double index_ours_s = 0, index_fts_s = 0;
    bool mismatch = false;
};

Corpus g;

std::string word_of(uint32_t n) {
    std::string w = "q";
    for (int i = 0; i < 6; ++i) {
        w += char('a' + n % 26);
        n /= 26;
    }
    return w;
}

void make_corpus() {
    for (uint32_t i = 0; i < kVocabulary; ++i)
        g.vocabulary.push_back(word_of(i));
    std::vector<double> cdf(kVocabulary);
    double sum = 0;
    for (int i = 0; i < kVocabulary; ++i)
        cdf[i] = (sum += 1.0 / (i + 1));
    std::mt19937_64 rng(20261217);
    std::uniform_real_distribution<double> u(0, sum);
    g.texts.resize(g.docs);
    for (auto& t : g.texts)
        for (int k = 0; k < kWords; ++k)
            t.push_back(uint32_t(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin()));
    // Query words by rank: frequent (in nearly every document), medium
    // (in a few percent), rare (in a handful).
    for (int i = 0; i < kQueriesPerClass; ++i) {
        g.queries["frequent"].push_back(g.vocabulary[i]);
        g.queries["medium"].push_back(g.vocabulary[400 + 37 * i]);
        g.queries["rare"].push_back(g.vocabulary[15000 + 97 * i]);
    }
}

void setup_instance() {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvl-indexbench-XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g.home = templ;
    setenv("ORVL_HOME", g.home.c_str(), 1);
    orvl::indexstore::reset_cached_values();
    g.dbdir = IsrDbDefs::GetDbsDirPath();
    mkdir(g.dbdir.c_str(), 0700);
    g.dbfile = g.dbdir + "/index.db";
    if (IsrCreateDbs(g.dbfile.c_str()) != 0 || IsrRegisterDbs(g.dbfile.c_str()) != 0 ||
        IsrDbDefs::GetDbsHandle(&g.db) != 0) {
        std::fprintf(stderr, "index database could not be made\n");
        std::exit(1);
    }
    if (sqlite3_open((g.home + "/fts.db").c_str(), &g.fts) != SQLITE_OK) {
        std::fprintf(stderr, "fts database could not be made\n");
        std::exit(1);
    }
    sqlite3_exec(g.fts, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
}

// Our indexing: a word list per document and its DOCRECS row.
void index_ours() {
    const auto t0 = Clock::now();
    g.db->WriteTransaction([] {
        IsrManipolateDoc docs(g.db.get(), 0);
        for (int d = 0; d < g.docs; ++d) {
            DctWordInsert ins;
            for (int k = 0; k < kWords; ++k)
                ins.Push(g.vocabulary[g.texts[d][k]].c_str(), 0, uint16_t(k * 10), 100,
                         uint16_t(k * 10 + 8), 120, 0);
            const std::string path = g.dbdir + "/img" + std::to_string(kFirstId + d) + ".dct";
            if (ins.Store(path.c_str()) != 0 ||
                docs.AddDocRec(kFirstId + d, d, 1, 1, 0, path.c_str(), "") != 0)
                return false;
        }
        return true;
    });
    g.index_ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
}

void index_fts() {
    const auto t0 = Clock::now();
    sqlite3_exec(g.fts, "CREATE VIRTUAL TABLE docs USING fts5(body)", nullptr, nullptr, nullptr);
    sqlite3_exec(g.fts, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(g.fts, "INSERT INTO docs (rowid, body) VALUES (?, ?)", -1, &ins, nullptr);
    std::string body;
    for (int d = 0; d < g.docs; ++d) {
        body.clear();
        for (int k = 0; k < kWords; ++k) {
            body += g.vocabulary[g.texts[d][k]];
            body += ' ';
        }
        sqlite3_bind_int64(ins, 1, kFirstId + d);
        sqlite3_bind_text(ins, 2, body.data(), int(body.size()), SQLITE_STATIC);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(g.fts, "COMMIT", nullptr, nullptr, nullptr);
    g.index_fts_s = std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<int32_t> search_ours(IsrSearchInterface& s, const std::string& word) {
    IsrQueryData q;
    q.textScope = 1;
    q.matchMode = IsrDefs::MATCH_EXACT;
    q.SetPatterns(word.c_str());
    IsrDocDomain all(IsrDomain::ALL_DOCUMENTS);
    IsrDocRankedDomain r;
    s.Search(&q, &all, r);
    std::vector<int32_t> ids;
    for (const HitInfo& h : r.Hits())
        ids.push_back(h.docId);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<int32_t> search_fts(sqlite3_stmt* st, const std::string& word) {
    std::vector<int32_t> ids;
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, word.data(), int(word.size()), SQLITE_STATIC);
    while (sqlite3_step(st) == SQLITE_ROW)
        ids.push_back(int32_t(sqlite3_column_int64(st, 0)));
    return ids;
}

void BM_IndexOurs(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(g.index_ours_s);
}
void BM_IndexFts5(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(g.index_fts_s);
}

void BM_SearchOurs(benchmark::State& state, std::string cls) {
    IsrSearchInterface s(g.db.get());
    const auto& words = g.queries[cls];
    auto& samples = g.latency_us["ours/" + cls];
    size_t i = 0;
    for (auto _ : state) {
        const std::string& w = words[i++ % words.size()];
        const auto t0 = Clock::now();
        auto ids = search_ours(s, w);
        const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(dt);
        samples.push_back(dt * 1e6);
        benchmark::DoNotOptimize(ids.data());
    }
}

void BM_SearchFts5(benchmark::State& state, std::string cls) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(g.fts, "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY rowid", -1, &st,
                       nullptr);
    const auto& words = g.queries[cls];
    auto& samples = g.latency_us["fts5/" + cls];
    size_t i = 0;
    for (auto _ : state) {
        const std::string& w = words[i++ % words.size()];
        const auto t0 = Clock::now();
        auto ids = search_fts(st, w);
        const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(dt);
        samples.push_back(dt * 1e6);
        benchmark::DoNotOptimize(ids.data());
    }
    sqlite3_finalize(st);
}

// Both engines must give the same documents for every query word.
void compare_outputs() {
    IsrSearchInterface s(g.db.get());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(g.fts, "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY rowid", -1, &st,
                       nullptr);
    for (const auto& [cls, words] : g.queries) {
        size_t total = 0;
        for (const auto& w : words) {
            const auto a = search_ours(s, w), b = search_fts(st, w);
            total += a.size();
            if (a != b) {
                std::printf("MISMATCH for %s: ours %zu documents, fts5 %zu\n", w.c_str(), a.size(),
                            b.size());
                g.mismatch = true;
            }
        }
        std::printf("%s words: %.1f matching documents per query on average\n", cls.c_str(),
                    double(total) / double(words.size()));
    }
    sqlite3_finalize(st);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t k = size_t(std::ceil(p * double(v.size()))) - 1;
    return v[std::min(k, v.size() - 1)];
}

// Where our search spends its time: the DOCRECS links, reading the word
// lists, and finding the word in lists already read.
void breakdown() {
    const std::string& w = g.queries["rare"][0];
    const DctSearchInfo words(w.c_str());
    auto t0 = Clock::now();
    IsrManipolateDoc docs(g.db.get(), 0);
    std::vector<std::string> links;
    for (int d = 0; d < g.docs; ++d) {
        const char *ocr = nullptr, *ant = nullptr;
        docs.GetDocLinks(&ocr, &ant, kFirstId + d);
        links.emplace_back(ocr ? ocr : "");
    }
    const double t_links = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    std::vector<std::unique_ptr<DctDbsList>> lists;
    for (const auto& l : links)
        lists.push_back(std::make_unique<DctDbsList>(l.c_str(), 0));
    const double t_read = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    size_t found = 0;
    std::vector<int32_t> counts;
    for (const auto& l : lists) {
        l->Find(&counts, nullptr, 0, words, IsrDefs::MATCH_CONTAINED);
        found += size_t(counts[0]);
    }
    const double t_find = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("our search of one word over %d documents: links from DOCRECS %.1f ms, "
                "reading %d word lists %.1f ms, finding in the lists read %.1f ms (%zu hits)\n",
                g.docs, t_links * 1e3, g.docs, t_read * 1e3, t_find * 1e3, found);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--docs=", 7) == 0)
            g.docs = std::max(10, std::atoi(argv[i] + 7));
        else
            args.push_back(argv[i]);
    }
    int n = int(args.size());
    make_corpus();
    setup_instance();
    index_ours();
    index_fts();
    std::printf("indexing %d documents of %d words: ours %.2f s, fts5 %.2f s, ratio %.2f\n", g.docs,
                kWords, g.index_ours_s, g.index_fts_s, g.index_ours_s / g.index_fts_s);
    compare_outputs();

    benchmark::RegisterBenchmark("index/ours", BM_IndexOurs)->UseManualTime()->Iterations(1);
    benchmark::RegisterBenchmark("index/fts5", BM_IndexFts5)->UseManualTime()->Iterations(1);
    for (const char* cls : {"rare", "medium", "frequent"}) {
        benchmark::RegisterBenchmark((std::string("search/ours/") + cls).c_str(), BM_SearchOurs,
                                     std::string(cls))
            ->UseManualTime()
            ->Iterations(2 * kQueriesPerClass)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("search/fts5/") + cls).c_str(), BM_SearchFts5,
                                     std::string(cls))
            ->UseManualTime()
            ->Iterations(2 * kQueriesPerClass)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (const char* cls : {"rare", "medium", "frequent"}) {
        const auto& ours = g.latency_us[std::string("ours/") + cls];
        const auto& fts = g.latency_us[std::string("fts5/") + cls];
        const double p50o = percentile(ours, 0.5), p50f = percentile(fts, 0.5);
        const double p99o = percentile(ours, 0.99), p99f = percentile(fts, 0.99);
        std::printf("search %-8s p50 ours %9.1f us  fts5 %8.1f us  ratio %7.1f %s | p99 ours "
                    "%9.1f us  fts5 %8.1f us  ratio %7.1f\n",
                    cls, p50o, p50f, p50f > 0 ? p50o / p50f : 0,
                    (p50f > 0 && p50o / p50f <= 2.0) ? "(within 2x)" : "(target 2x MISSED)", p99o,
                    p99f, p99f > 0 ? p99o / p99f : 0);
    }
    breakdown();
    benchmark::Shutdown();
    IsrDbDefs::ReleaseDbsHandle(&g.db);
    sqlite3_close(g.fts);
    std::error_code ec;
    std::filesystem::remove_all(g.home, ec);
    return g.mismatch ? 1 : 0;
}
