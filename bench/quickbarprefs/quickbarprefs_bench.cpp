// Loading and saving every preference of the tool box through the key store
// (17 reads, 17 writes), next to the anchor: Python's sqlite3 doing those
// reads and writes on a copy of the key-store file, each in its own
// transaction. Before the runs the five records both sides read are
// compared. Ratio: median of ours over median of the anchor.
#include "../common/bench_instance.h"
#include "../common/ratio_reporter.h"
#include "childproc.h"
#include "keystore/keystore.h"
#include "quickbar/preferences.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

using namespace orvl::quickbar;

std::unique_ptr<orvltest::Child> g_anchor;
FirstRunContext g_context;

std::string hex(const std::vector<std::uint8_t>& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string our_records(const TBoxPreferences& p) {
    std::string s;
    for (const ToolSettings& t : p.tools)
        s += hex(EncodeToolSettings(t));
    return s;
}

void BM_OurLoadSave(benchmark::State& state) {
    for (auto _ : state) {
        TBoxPreferences p;
        p.Load(g_context);
        p.Save();
        benchmark::DoNotOptimize(p.x);
    }
}

void BM_PythonSqlite(benchmark::State& state) {
    if (!g_anchor) {
        state.SkipWithError("no anchor");
        return;
    }
    for (auto _ : state) {
        g_anchor->send("run");
        const std::string line = g_anchor->line();
        if (line.rfind("OK ", 0) != 0) {
            state.SkipWithError(line.c_str());
            return;
        }
    }
}

BENCHMARK(BM_OurLoadSave)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PythonSqlite)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    benchsupport::Instance instance("quickbarprefs-bench");
    g_context.us_units = true;
    g_context.mail = true;
    g_context.image_program = "/usr/bin/true";
    TBoxPreferences first;
    first.Load(g_context);
    first.tool(kApp2).program = "/opt/custom/tool";
    first.tool(kFax).devmode.fill(0x42);
    first.Save();
    const std::string copy = instance.path + "/anchor-copy.db";
    g_anchor = std::make_unique<orvltest::Child>(
        std::vector<std::string>{"/usr/bin/python3", ORVL_ANCHOR,
                                 orvl::keystore::file_path(orvl::keystore::Part::User), copy});
    if (g_anchor->line() != "READY") {
        std::fprintf(stderr, "the anchor did not start\n");
        return 1;
    }
    // Both sides read the same five records.
    g_anchor->send("run");
    const std::string theirs = g_anchor->line();
    TBoxPreferences ours;
    ours.Load(g_context);
    if (theirs != "OK " + our_records(ours)) {
        std::fprintf(stderr, "the records differ from the anchor's\n");
        return 1;
    }
    std::vector<char*> args = with_interleaving(argc, argv);
    int n = int(args.size()) - 1;
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_OurLoadSave", "BM_PythonSqlite");
    const double ours_ms = reporter.median_time("BM_OurLoadSave");
    const double anchor_ms = reporter.median_time("BM_PythonSqlite");
    if (ours_ms > 0 && anchor_ms > 0)
        std::printf("target: at most 2.00 times the anchor: %s\n",
                    ours_ms <= 2.0 * anchor_ms ? "met" : "missed");
    g_anchor->close_input();
    g_anchor.reset();
    benchmark::Shutdown();
    return reporter.any_error() ? 1 : 0;
}
