// Latency of attribute reads (DsaGetServerMode) from 16 threads of one
// process: with one more thread copying a folder of 200 documents through
// the server at the same time, and, as the anchor, with no copy running.
// Each repetition reports the reads' 99th percentile; the ratio of the
// medians is printed at the end (target: within 2x).
#include <benchmark/benchmark.h>

#include "../common/document_server.h"
#include "../common/ratio_reporter.h"
#include "childproc.h"
#include "dsa/dsa.h"
#include "osglue/profile.h"
#include "remoteobj/objids.h"
#include "testsupport.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 16;
constexpr int kReadsPerThread = 200;
constexpr int kDocuments = 200;

struct Setup {
    orvltest::ScopedInstance instance;
    std::unique_ptr<orvltest::Child> server;
    uint32_t folder = 0;
    bool ok = false;

    Setup() {
        const std::string program = std::string(ORVL_BINARY_DIR) + "/bin/dsa_server_host";
        if (benchsupport::start_document_server(server, program.c_str()) == 0)
            return;
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        uint32_t id = 0;
        if (DsaInitialize() != 0 ||
            DsaLoginHYL(std::string(host).substr(0, 47).c_str(), "", &id, 0, 0) != 0)
            return;
        DsaFolderRecord f{};
        std::strcpy(f.name, "Source");
        if (DsaCreateFolder(&f, OBJID_USER_MAIN, &folder) != 0)
            return;
        for (int i = 0; i < kDocuments; ++i) {
            DsaDocHandle* h = nullptr;
            DsaDocumentRecord r{};
            std::snprintf(r.name, sizeof r.name, "Doc %d", i);
            uint32_t doc = 0;
            if (DsaCreateDocument(&h) != 0 || DsaCatalogDocument(h, folder, &r, &doc) != 0)
                return;
        }
        ok = true;
    }
    // Logs out before main returns: requests made while the process's
    // thread-local state is being torn down are not safe.
    void end() {
        while (DsaLogoutHYL(0) == 0) {
        }
        DsaShutdown();
        server.reset();
    }
};

std::unique_ptr<Setup> g_setup;

Setup& setup() {
    if (!g_setup)
        g_setup = std::make_unique<Setup>();
    return *g_setup;
}

// The 99th percentile in microseconds of every read of kThreads threads;
// with `copy`, one more thread copies the folder over and over meanwhile.
// False when a call failed.
bool run_reads(bool copy, double* p99_us, int* copies_made) {
    Setup& s = setup();
    std::atomic<bool> stop{false}, copy_failed{false};
    std::atomic<int> copies{0};
    std::thread copier;
    if (copy) {
        copier = std::thread([&] {
            while (!stop) {
                uint32_t made = 0;
                if (DsaCopyFolder(s.folder, OBJID_USER_MAIN, OBJID_USER_MAIN, &made) != 0) {
                    copy_failed = true;
                    return;
                }
                ++copies;
                DsaDeleteFolder(made);
            }
        });
        // Reads start once the copy is under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::vector<double>> lat(kThreads);
    std::atomic<bool> failed{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t)
        readers.emplace_back([&, t] {
            lat[t].reserve(kReadsPerThread);
            for (int i = 0; i < kReadsPerThread; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                uint16_t mode = 0;
                if (DsaGetServerMode(&mode) != 0 || mode != 1)
                    failed = true;
                lat[t].push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                        .count());
            }
        });
    for (auto& r : readers)
        r.join();
    stop = true;
    if (copier.joinable())
        copier.join();
    std::vector<double> all;
    for (auto& v : lat)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    *p99_us = all[size_t(double(all.size() - 1) * 0.99)];
    *copies_made = copies;
    return !failed && !copy_failed;
}

void reads(benchmark::State& state, bool copy) {
    if (!setup().ok) {
        state.SkipWithError("the server did not start or the folder was not made");
        return;
    }
    double p99 = 0;
    int copies = 0;
    for (auto _ : state) {
        if (!run_reads(copy, &p99, &copies)) {
            state.SkipWithError("a read or the copy failed");
            return;
        }
        // The time of an iteration is the reads' 99th percentile.
        state.SetIterationTime(p99 / 1e6);
    }
    state.counters["p99_us"] = p99;
    state.counters["copies"] = copies; // folder copies finished during the reads
}

void BM_ReadsDuringFolderCopy(benchmark::State& state) {
    reads(state, true);
}
void BM_ReadsAlone(benchmark::State& state) {
    reads(state, false);
}

BENCHMARK(BM_ReadsDuringFolderCopy)->UseManualTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_ReadsAlone)->UseManualTime()->Iterations(1)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = with_interleaving(argc, argv);
    int n = int(args.size()) - 1;
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_ReadsDuringFolderCopy/iterations:1/repeats:5/manual_time",
                         "BM_ReadsAlone/iterations:1/repeats:5/manual_time");
    if (g_setup)
        g_setup->end();
    g_setup.reset();
    benchmark::Shutdown();
    return reporter.any_error() ? 1 : 0;
}
