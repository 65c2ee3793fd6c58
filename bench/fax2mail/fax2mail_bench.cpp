// orvl-fax2mail's run delivering In Box documents of 3 pages into a
// Maildir, next to the anchor: Python's email and mailbox.Maildir writing
// the same messages from the same exported files. The export of the files
// is timed apart; the two Maildirs are compared at the end.
#include "../common/bench_instance.h"
#include "../common/document_server.h"
#include "../common/ratio_reporter.h"
#include "fax2mail/fax2mail.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "testsupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The number of documents prepare() puts in the In Box. The --documents= option replaces it before
// prepare() runs, and both Maildir benchmarks compare their delivered count with it, so it must
// not change after that.
int g_documents = 200;
std::string g_work;
// Ids in the order the documents were catalogued. BM_Export names its files by index here, so
// g_docs[4] becomes export4.tif.
std::vector<uint32_t> g_docs;
// Paths of each side's latest Maildir. They stay empty until that side's first iteration calls
// fresh_box(), which is how main tells that a side did not run.
std::string g_ours_box, g_anchor_box;

// A login bound to a scope: the destructor logs out on each early return of the callers, but only
// if NuLogin succeeded. The member initialisers run before the constructor's body, although they
// stand below it, so they do not overwrite what NuLogin stores.
struct Login {
    Login() { ok = NuLogin(&user, &handle, 0) == 0; }
    ~Login() {
        if (ok)
            NuLogout(handle);
    }
    bool ok = false;
    uint32_t user = 0;
    NuLoginHandle* handle = nullptr;
};

// A new database with the user, and the documents in its In Box.
bool prepare() {
    if (DsaInitialize() != 0)
        return false;
    uint32_t id = 0;
    // The Dsa calls and NuLogin report success as 0, NuInitializeDB and NuAddUser as 1, so these
    // tests cannot be made uniform.
    if (DsaLoginHYL(benchsupport::host_name().c_str(), "", &id, 0, 0) != 0 || NuInitializeDB() != 1)
        return false;
    DsaUserRecord r{};
    std::strcpy(r.nos_name, "Orvella");
    std::strcpy(r.user_name, "Orvella Desk");
    uint32_t user = 0;
    if (NuAddUser(&r, &user) != 1)
        return false;
    // Ends the login made with the host name before Login opens one for the user. The documents
    // below are created under that second login, which ends when prepare() returns.
    DsaLogoutHYL(0);
    Login l;
    uint32_t inbox = 0;
    if (!l.ok || !NuGetUserFolderByType(l.user, 2, &inbox))
        return false;
    // One bit per pixel: 1728 / 8 = 216 bytes a row, times 1100 rows = 237600 bytes.
    std::vector<char> px(1728 / 8 * 1100, 0);
    for (int i = 0; i < g_documents; ++i) {
        DsaDocHandle* h = nullptr;
        if (DsaCreateDocument(&h) != 0)
            return false;
        for (int p = 1; p <= 3; ++p) {
            // The same offsets (0, 97, 194 and so on) are overwritten for each page, so no ink of
            // an earlier page is left in the shared buffer. The value depends on document, page
            // and offset: document 1, page 2, offset 97 gives 31 + 14 + 97 = 142.
            for (size_t k = 0; k < px.size(); k += 97)
                px[k] = char((i * 31 + p * 7 + k) & 0xFF); // some ink
            if (DsaInitializeWriteRaster(h, p, 1728, 1100, 0, 204000, 196000) != 0 ||
                DsaWritePageData(h, px.data(), uint32_t(px.size())) != 0 || DsaEndPage(h) != 0)
                return false;
        }
        DsaDocumentRecord rec{};
        std::snprintf(rec.name, sizeof rec.name, "Received %04d", i);
        std::snprintf(rec.fax_number, sizeof rec.fax_number, "555%04d", i);
        // Odd documents get a sender name and even ones only a fax number, so sender_text() takes
        // both branches: document 3 yields "Sender 3", document 4 "Fax No. 5550004".
        if (i % 2)
            std::snprintf(rec.sender_name, sizeof rec.sender_name, "Sender %d", i);
        uint32_t doc = 0;
        if (DsaCatalogDocument(h, inbox, &rec, &doc) != 0)
            return false;
        g_docs.push_back(doc);
    }
    return true;
}

// Zeroes the user's delivered marker on each document, so that an iteration can deliver all of
// them again. The login ends with this function, before run_fax2mail starts.
bool clear_markers() {
    Login l;
    if (!l.ok)
        return false;
    const uint32_t zero = 0;
    for (uint32_t d : g_docs)
        if (DsaSetDocUserData(d, l.user, 0x1001, 4, &zero) != 0)
            return false;
    return true;
}

// Each iteration writes into a fresh Maildir; the last one is kept for the
// comparison.
int g_round = 0;

// Deletes the side's previous box and picks a new path without creating it. The counter is shared
// by both prefixes, so paths do not repeat within a run: ours0, ours1, anchor2. Both callers do
// this with the timer paused.
void fresh_box(std::string* box, const char* prefix) {
    if (!box->empty())
        fs::remove_all(*box);
    *box = g_work + "/" + prefix + std::to_string(g_round++);
}

void BM_Fax2Mail(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fresh_box(&g_ours_box, "ours");
        if (!clear_markers()) {
            state.SkipWithError("the delivered markers could not be cleared");
            return;
        }
        state.ResumeTiming();
        orvl::fax2mail::RunReport report;
        const int code = orvl::fax2mail::run_fax2mail({g_ours_box, ""}, &report);
        // The exit code alone is not enough: a run that delivered fewer documents would merely
        // look faster.
        if (code != 0 || report.delivered != g_documents) {
            state.SkipWithError(
                ("delivered " + std::to_string(report.delivered) + ": " + report.errors).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * g_documents);
}

// The sender text as the transport makes it, for the anchor's manifest.
std::string sender_text(const DsaDocumentRecord& r) {
    // The first field that is not empty wins, in the order name, connection id, fax number. Only
    // the number gets a prefix.
    if (r.sender_name[0])
        return r.sender_name;
    if (r.connection_id[0])
        return r.connection_id;
    if (r.fax_number[0])
        return std::string("Fax No. ") + r.fax_number;
    return {};
}

// Exports every document's pages as the transport does; writes the
// anchor's manifest once.
void BM_Export(benchmark::State& state) {
    for (auto _ : state) {
        Login l;
        if (!l.ok) {
            state.SkipWithError("no login");
            return;
        }
        // Opened anew in each iteration, which empties it, and closed at the end of the scope, so
        // the manifest is fully written before the Python process reads it.
        std::ofstream manifest(g_work + "/manifest.txt");
        for (size_t i = 0; i < g_docs.size(); ++i) {
            const std::string path = g_work + "/export" + std::to_string(i) + ".tif";
            DsaDocumentRecord r{};
            if (DsaReadDocumentAttributes(g_docs[i], &r, nullptr) != 0 ||
                DsaExportRawFile(g_docs[i], path.c_str(), 1) != 0) {
                state.SkipWithError("an export failed");
                return;
            }
            // One line per document, with tabs between path, sender, number and attachment name.
            // The name is cut to 8 characters, so "Received 0004" becomes "Received.tif".
            manifest << path << '\t' << sender_text(r) << '\t' << r.fax_number << '\t'
                     << std::string(r.name).substr(0, 8) << ".tif\n";
        }
    }
    state.SetItemsProcessed(state.iterations() * g_documents);
}

void BM_PythonMaildir(benchmark::State& state) {
    // A filter that leaves out BM_Export ends here.
    if (!fs::exists(g_work + "/manifest.txt")) {
        state.SkipWithError("no exported files (BM_Export runs first)");
        return;
    }
    // Started outside the loop, so the interpreter's start is not timed. One process serves all
    // iterations: each "go" line with a path is answered by a "done" line with the count, such as
    // "done 200".
    orvltest::Child py({"/usr/bin/python3", PY_WRITER, g_work + "/manifest.txt"});
    for (auto _ : state) {
        state.PauseTiming();
        fresh_box(&g_anchor_box, "anchor");
        state.ResumeTiming();
        py.send("go " + g_anchor_box);
        const std::string line = py.line(600000);
        if (line != "done " + std::to_string(g_documents)) {
            state.SkipWithError(("the Python writer said: " + line).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * g_documents);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // The prefix is 12 characters long, so --documents=50 leaves "50". The option is kept from
        // the benchmark library; argv[0] goes into rest like the other arguments.
        if (a.rfind("--documents=", 0) == 0)
            g_documents = std::stoi(a.substr(12));
        else
            rest.push_back(argv[i]);
    }
    benchsupport::Instance instance("fax2mail-bench");
    g_work = instance.path + "/work";
    fs::create_directories(g_work);
    std::unique_ptr<orvltest::Child> server;
    // start_document_server returns 0 on failure, and prepare() then does not run.
    if (benchsupport::start_document_server(server, ORVL_SERVER_HOST) == 0 || !prepare()) {
        std::fprintf(stderr, "the benchmark's server could not be prepared\n");
        return 1;
    }
    // The export first (the anchor reads its files), then ours and the
    // anchor interleaved.
    benchmark::RegisterBenchmark("BM_Export", BM_Export)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_Fax2Mail", BM_Fax2Mail)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PythonMaildir", BM_PythonMaildir)
        ->Unit(benchmark::kMillisecond);
    // Counted before the null is added, so the array ends like argv while n leaves the terminator
    // out.
    int n = int(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&n, rest.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_Fax2Mail", "BM_PythonMaildir");
    const double ours = reporter.median_time("BM_Fax2Mail");
    // The fixed iteration count becomes part of the benchmark's name, so the suffix must follow
    // the registration above.
    const double exp = reporter.median_time("BM_Export/iterations:1");
    const double anchor = reporter.median_time("BM_PythonMaildir");
    // Adds the export to the anchor's side, because our run exports the pages itself. With ours
    // 900 ms, export 500 ms and anchor 400 ms the ratio is 1.00.
    if (ours > 0 && exp + anchor > 0)
        std::printf("ratio BM_Fax2Mail / (BM_Export + BM_PythonMaildir) = %.2f (%.1f vs %.1f + "
                    "%.1f ms)\n",
                    ours / (exp + anchor), ours, exp, anchor);
    int code = reporter.any_error() ? 1 : 0;
    // Compares the boxes of each side's last iteration. Leaving out either side with a filter
    // makes the exit code 1.
    if (!g_ours_box.empty() && !g_anchor_box.empty()) {
        const orvltest::RunResult cmp =
            orvltest::run({"/usr/bin/python3", PY_COMPARE, g_ours_box, g_anchor_box});
        std::printf("mailboxes: %s", cmp.out.c_str());
        if (cmp.exit_code != 0)
            code = 1;
    } else {
        std::printf("mailboxes: not compared (a side did not run)\n");
        code = 1;
    }
    return code;
}
