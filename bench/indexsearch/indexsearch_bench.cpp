// Indexing and ranked searching of synthetic documents of 300 words (a fixed
// vocabulary of 20,000 seven-letter words drawn with a Zipf distribution) at
// 10,000 and 50,000 documents: our word lists, index database and derived
// word index against SQLite FTS5 over the same texts, ranking its matches
// with bm25 (top 20; the trigram tokenizer for the inner-substring words).
// Every query's documents are compared with FTS5's.
//
// The repetitions (5 unless --benchmark_repetitions says otherwise) of all
// sixteen searches run interleaved; the printed ratio of a case is the
// median over the repetitions of ours' p50 to FTS5's p50 in the same
// repetition, next to the p50 and p99 of all samples.
//
// Arguments beyond Google Benchmark's: --docs=N[,M...] (default
// 10000,50000); --corpus=DIR keeps the built corpora in DIR and uses them
// again in a later run (same texts: the generator is seeded), so that the
// searches can be measured again without indexing anew.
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
constexpr int kTop = 20;
constexpr int32_t kFirstId = 0x03000000;
const char* const kClasses[] = {"rare", "medium", "frequent", "substring"};

struct Corpus {
    int docs = 10000;
    std::vector<std::vector<uint32_t>> texts; // word numbers per document
    std::string folder, dbfile;
    std::unique_ptr<CDatabase> db;
    sqlite3* fts = nullptr;
    std::map<std::string, std::vector<std::vector<double>>> latency_us; // name -> samples per
                                                                        // repetition
    std::map<std::string, double> matches; // class -> documents per query
    double index_ours_s = 0, index_fts_s = 0;
};

std::vector<std::string> g_vocabulary;
std::map<std::string, std::vector<std::string>> g_queries; // class -> words
std::vector<std::unique_ptr<Corpus>> g_corpora;
std::string g_home, g_dbdir, g_corpus_dir;
bool g_mismatch = false;

std::string word_of(uint32_t n) {
    std::string w = "q";
    for (int i = 0; i < 6; ++i) {
        w += char('a' + n % 26);
        n /= 26;
    }
    return w;
}

void make_vocabulary() {
    for (uint32_t i = 0; i < kVocabulary; ++i)
        g_vocabulary.push_back(word_of(i));
    // Query words by rank: frequent (in nearly every document), medium (in
    // a few percent), rare (in a handful); and an inner piece of four
    // letters of a medium word, found inside several vocabulary words.
    for (int i = 0; i < kQueriesPerClass; ++i) {
        g_queries["frequent"].push_back(g_vocabulary[i]);
        g_queries["medium"].push_back(g_vocabulary[400 + 37 * i]);
        g_queries["rare"].push_back(g_vocabulary[15000 + 97 * i]);
        g_queries["substring"].push_back(g_vocabulary[400 + 37 * i].substr(2, 4));
    }
}

void make_texts(Corpus& c) {
    std::vector<double> cdf(kVocabulary);
    double sum = 0;
    for (int i = 0; i < kVocabulary; ++i)
        cdf[i] = (sum += 1.0 / (i + 1));
    std::mt19937_64 rng(20261217);
    std::uniform_real_distribution<double> u(0, sum);
    c.texts.resize(c.docs);
    for (auto& t : c.texts)
        for (int k = 0; k < kWords; ++k)
            t.push_back(uint32_t(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin()));
}

void setup_instance() {
    if (!g_corpus_dir.empty()) {
        mkdir(g_corpus_dir.c_str(), 0700);
        g_home = std::filesystem::absolute(g_corpus_dir).string();
        setenv("ORVL_HOME", g_home.c_str(), 1);
        orvl::indexstore::reset_cached_values();
        g_dbdir = IsrDbDefs::GetDbsDirPath();
        mkdir(g_dbdir.c_str(), 0700);
        return;
    }
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvl-indexbench-XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_home = templ;
    setenv("ORVL_HOME", g_home.c_str(), 1);
    orvl::indexstore::reset_cached_values();
    g_dbdir = IsrDbDefs::GetDbsDirPath();
    mkdir(g_dbdir.c_str(), 0700);
}

std::string built_mark(const Corpus& c) {
    return g_home + "/built" + std::to_string(c.docs);
}

// One index database and word-list folder per corpus, in the one instance
// (the stored links are relative to its database folder). True when a kept
// corpus was opened, which needs no indexing.
bool open_corpus(Corpus& c) {
    c.folder = g_dbdir + "/docs" + std::to_string(c.docs);
    c.dbfile = g_dbdir + "/index" + std::to_string(c.docs) + ".db";
    const std::string fts = g_home + "/fts" + std::to_string(c.docs) + ".db";
    struct stat st;
    const bool kept = !g_corpus_dir.empty() && stat(built_mark(c).c_str(), &st) == 0;
    if (!kept) {
        std::error_code ec;
        std::filesystem::remove_all(c.folder, ec);
        std::filesystem::remove(c.dbfile, ec);
        std::filesystem::remove(fts, ec);
        for (const char* tail : {"-wal", "-shm"}) {
            std::filesystem::remove(c.dbfile + tail, ec);
            std::filesystem::remove(fts + tail, ec);
        }
    }
    mkdir(c.folder.c_str(), 0700);
    c.db = std::make_unique<CDatabase>();
    if ((!kept && IsrCreateDbs(c.dbfile.c_str()) != 0) || !c.db->Open(c.dbfile)) {
        std::fprintf(stderr, "index database could not be made\n");
        std::exit(1);
    }
    if (sqlite3_open(fts.c_str(), &c.fts) != SQLITE_OK) {
        std::fprintf(stderr, "fts database could not be made\n");
        std::exit(1);
    }
    sqlite3_exec(c.fts, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // Read as our index database is read: through a mapping of the file.
    sqlite3_exec(c.fts, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    return kept;
}

// Our indexing: a word list per document and its record, which adds the
// document's words to the derived word index.
void index_ours(Corpus& c) {
    const auto t0 = Clock::now();
    const bool ok = c.db->WriteTransaction([&c] {
        IsrManipolateDoc docs(c.db.get(), 0);
        for (int d = 0; d < c.docs; ++d) {
            DctWordInsert ins;
            for (int k = 0; k < kWords; ++k)
                ins.Push(g_vocabulary[c.texts[d][k]].c_str(), 0, uint16_t(k * 10), 100,
                         uint16_t(k * 10 + 8), 120, 0);
            const std::string path = c.folder + "/img" + std::to_string(kFirstId + d) + ".dct";
            if (ins.Store(path.c_str()) != 0 ||
                docs.AddDocRec(kFirstId + d, d, 1, 1, 0, path.c_str(), "") != 0)
                return false;
        }
        return true;
    });
    if (!ok) {
        std::fprintf(stderr, "indexing failed\n");
        std::exit(1);
    }
    c.index_ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
}

// FTS5 over the same texts: a word table for whole words and a trigram
// table for the pieces of words.
void index_fts(Corpus& c) {
    const auto t0 = Clock::now();
    sqlite3_exec(c.fts, "CREATE VIRTUAL TABLE docs USING fts5(body)", nullptr, nullptr, nullptr);
    sqlite3_exec(c.fts, "CREATE VIRTUAL TABLE grams USING fts5(body, tokenize='trigram')", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(c.fts, "BEGIN", nullptr, nullptr, nullptr);
    for (const char* sql : {"INSERT INTO docs (rowid, body) VALUES (?, ?)",
                            "INSERT INTO grams (rowid, body) VALUES (?, ?)"}) {
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(c.fts, sql, -1, &ins, nullptr);
        std::string body;
        for (int d = 0; d < c.docs; ++d) {
            body.clear();
            for (int k = 0; k < kWords; ++k) {
                body += g_vocabulary[c.texts[d][k]];
                body += ' ';
            }
            sqlite3_bind_int64(ins, 1, kFirstId + d);
            sqlite3_bind_text(ins, 2, body.data(), int(body.size()), SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
    }
    sqlite3_exec(c.fts, "COMMIT", nullptr, nullptr, nullptr);
    c.index_fts_s = std::chrono::duration<double>(Clock::now() - t0).count();
}

// Our ranked search: every matching document with its rank.
std::vector<int32_t> search_ours(Corpus& c, IsrSearchInterface& s, const std::string& word) {
    IsrQueryData q;
    q.textScope = 1;
    q.matchMode = IsrDefs::MATCH_CONTAINED;
    q.SetPatterns(word.c_str());
    IsrDocDomain all(IsrDomain::ALL_DOCUMENTS);
    IsrDocRankedDomain r;
    s.Search(&q, &all, r);
    std::vector<int32_t> ids;
    for (const HitInfo& h : r.Hits())
        ids.push_back(h.docId);
    (void)c;
    return ids;
}

const char* fts_ranked_sql(const std::string& cls) {
    return cls == "substring"
               ? "SELECT rowid FROM grams WHERE grams MATCH ? ORDER BY bm25(grams) LIMIT 20"
               : "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY bm25(docs) LIMIT 20";
}

const char* fts_all_sql(const std::string& cls) {
    return cls == "substring" ? "SELECT rowid FROM grams WHERE grams MATCH ? ORDER BY rowid"
                              : "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY rowid";
}

std::vector<int32_t> search_fts(sqlite3_stmt* st, const std::string& word) {
    std::vector<int32_t> ids;
    const std::string phrase = "\"" + word + "\"";
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, phrase.data(), int(phrase.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW)
        ids.push_back(int32_t(sqlite3_column_int64(st, 0)));
    return ids;
}

void BM_IndexOurs(benchmark::State& state, Corpus* c) {
    for (auto _ : state)
        state.SetIterationTime(c->index_ours_s);
}
void BM_IndexFts5(benchmark::State& state, Corpus* c) {
    for (auto _ : state)
        state.SetIterationTime(c->index_fts_s);
}

void BM_SearchOurs(benchmark::State& state, Corpus* c, std::string cls) {
    IsrSearchInterface s(c->db.get());
    const auto& words = g_queries[cls];
    auto& samples = c->latency_us["ours/" + cls].emplace_back();
    size_t i = 0;
    for (auto _ : state) {
        const std::string& w = words[i++ % words.size()];
        const auto t0 = Clock::now();
        auto ids = search_ours(*c, s, w);
        const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(dt);
        samples.push_back(dt * 1e6);
        benchmark::DoNotOptimize(ids.data());
    }
}

void BM_SearchFts5(benchmark::State& state, Corpus* c, std::string cls) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(c->fts, fts_ranked_sql(cls), -1, &st, nullptr);
    const auto& words = g_queries[cls];
    auto& samples = c->latency_us["fts5/" + cls].emplace_back();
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

// Both engines must find the same documents for every query word, and
// FTS5's ranked top 20 must be among ours.
void compare_outputs(Corpus& c) {
    IsrSearchInterface s(c.db.get());
    for (const auto& [cls, words] : g_queries) {
        sqlite3_stmt* all = nullptr;
        sqlite3_stmt* top = nullptr;
        sqlite3_prepare_v2(c.fts, fts_all_sql(cls), -1, &all, nullptr);
        sqlite3_prepare_v2(c.fts, fts_ranked_sql(cls), -1, &top, nullptr);
        size_t total = 0;
        for (const auto& w : words) {
            auto a = search_ours(c, s, w);
            const auto b = search_fts(all, w);
            const auto t = search_fts(top, w);
            total += a.size();
            std::sort(a.begin(), a.end());
            bool top_ok = t.size() == std::min<size_t>(b.size(), kTop);
            for (int32_t id : t)
                top_ok = top_ok && std::binary_search(a.begin(), a.end(), id);
            if (a != b || !top_ok) {
                std::printf("MISMATCH at %d documents for %s: ours %zu documents, fts5 %zu\n",
                            c.docs, w.c_str(), a.size(), b.size());
                g_mismatch = true;
            }
        }
        c.matches[cls] = double(total) / double(words.size());
        sqlite3_finalize(all);
        sqlite3_finalize(top);
    }
}

std::vector<double> pooled(const std::vector<std::vector<double>>& reps) {
    std::vector<double> all;
    for (const auto& r : reps)
        all.insert(all.end(), r.begin(), r.end());
    return all;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t k = size_t(std::ceil(p * double(v.size()))) - 1;
    return v[std::min(k, v.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    std::vector<int> sizes;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--corpus=", 9) == 0) {
            g_corpus_dir = argv[i] + 9;
        } else if (std::strncmp(argv[i], "--docs=", 7) == 0) {
            for (const char* p = argv[i] + 7; *p;) {
                sizes.push_back(std::max(10, std::atoi(p)));
                p = std::strchr(p, ',');
                p = p ? p + 1 : "";
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    if (sizes.empty())
        sizes = {10000, 50000};
    make_vocabulary();
    setup_instance();
    for (int docs : sizes) {
        auto c = std::make_unique<Corpus>();
        c->docs = docs;
        make_texts(*c);
        if (open_corpus(*c)) {
            std::printf("indexing %d documents: kept corpus used, not indexed in this run\n", docs);
        } else {
            index_ours(*c);
            index_fts(*c);
            if (!g_corpus_dir.empty())
                std::fclose(std::fopen(built_mark(*c).c_str(), "w"));
            std::printf("indexing %d documents of %d words: ours %.2f s, fts5 (words and "
                        "trigrams) %.2f s, ratio %.2f\n",
                        docs, kWords, c->index_ours_s, c->index_fts_s,
                        c->index_ours_s / c->index_fts_s);
        }
        compare_outputs(*c);
        g_corpora.push_back(std::move(c));
    }

    for (auto& cp : g_corpora) {
        Corpus* c = cp.get();
        const std::string size = std::to_string(c->docs);
        if (c->index_ours_s > 0) {
            benchmark::RegisterBenchmark(("index/ours/" + size).c_str(), BM_IndexOurs, c)
                ->UseManualTime()
                ->Iterations(1);
            benchmark::RegisterBenchmark(("index/fts5/" + size).c_str(), BM_IndexFts5, c)
                ->UseManualTime()
                ->Iterations(1);
        }
        for (const char* cls : kClasses) {
            benchmark::RegisterBenchmark(("search/ours/" + size + "/" + cls).c_str(), BM_SearchOurs,
                                         c, std::string(cls))
                ->UseManualTime()
                ->Iterations(5 * kQueriesPerClass)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("search/fts5/" + size + "/" + cls).c_str(), BM_SearchFts5,
                                         c, std::string(cls))
                ->UseManualTime()
                ->Iterations(5 * kQueriesPerClass)
                ->Unit(benchmark::kMillisecond);
        }
    }
    static char reps[] = "--benchmark_repetitions=5";
    args.insert(args.begin() + (args.empty() ? 0 : 1), reps); // a later flag wins
    std::vector<char*> line = with_interleaving(int(args.size()), args.data());
    int n = int(line.size()) - 1;
    benchmark::Initialize(&n, line.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (auto& c : g_corpora) {
        for (const char* cls : kClasses) {
            const auto& ours_reps = c->latency_us[std::string("ours/") + cls];
            const auto& fts_reps = c->latency_us[std::string("fts5/") + cls];
            // Repetitions are numbered alike on both sides: the k-th of ours
            // ran among the same others as the k-th of FTS5.
            std::vector<double> ratios;
            for (size_t k = 0; k < std::min(ours_reps.size(), fts_reps.size()); ++k) {
                const double f = percentile(fts_reps[k], 0.5);
                if (f > 0)
                    ratios.push_back(percentile(ours_reps[k], 0.5) / f);
            }
            std::sort(ratios.begin(), ratios.end());
            const double ratio =
                ratios.empty() ? 0
                : ratios.size() % 2
                    ? ratios[ratios.size() / 2]
                    : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
            if (ratios.empty())
                continue; // not run (filtered out)
            const auto ours = pooled(ours_reps), fts = pooled(fts_reps);
            const double p50o = percentile(ours, 0.5), p50f = percentile(fts, 0.5);
            const double p99o = percentile(ours, 0.99), p99f = percentile(fts, 0.99);
            std::printf("%6d docs %-9s (%8.1f matches) p50 ours %9.1f us fts5 %9.1f us | p50 "
                        "ratio (median of %zu repetitions) %6.2f %s | p99 ours %9.1f us fts5 "
                        "%9.1f us ratio %6.2f\n",
                        c->docs, cls, c->matches[cls], p50o, p50f, ratios.size(), ratio,
                        (ratio > 0 && ratio <= 2.0) ? "(within 2x)" : "(target 2x MISSED)", p99o,
                        p99f, p99f > 0 ? p99o / p99f : 0);
        }
    }
    benchmark::Shutdown();
    for (auto& c : g_corpora) {
        c->db->Close();
        sqlite3_close(c->fts);
    }
    std::error_code ec;
    if (g_corpus_dir.empty())
        std::filesystem::remove_all(g_home, ec);
    return g_mismatch ? 1 : 0;
}
