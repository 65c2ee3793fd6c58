// Launching a server document into the editor (SM_ASYNCH, page 0) until
// ShowPage(0) succeeds, for a 1-page and a 200-page document, next to what
// that must cost at least: one page read through the client API and one
// round trip to the editor over the bus, in the same run. The launch must
// not grow with the document's length (the other pages come later).
#include "../common/bench_instance.h"
#include "../common/document_server.h"
#include "../common/inbox_seed.h"
#include "childproc.h"
#include "dochandles/hylclientdoc.h"
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "launcher/launcher.h"
#include "osglue/profile.h"
#include "pageops/pageops.h"
#include "peerdir/peerdir.h"
#include "ratio_reporter.h"

#include <QApplication>
#include <QDBusConnection>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

uint32_t g_docs[2] = {0, 0}; // 1 page, 200 pages
IsrViewerLauncher* g_launcher = nullptr;
std::string g_page_dir;

using benchsupport::host_name;

class Policy : public IsrViewEventHandlingPolicy {
public:
    int OnViewerEvent(IsrViewerLauncher*, IsrViewDocLaunch*, IsrLaunchDefs::VIEWER_EVENT) override {
        return 1;
    }
};

// The user "Orvella", logged in, and the two documents in its In Box.
bool prepare() {
    if (!benchsupport::login_new_desk_user())
        return false;
    const uint32_t inbox = NF_OurFolder(DOCX_IN_BOX);
    std::vector<uint8_t> rows(1728 / 8 * 200, 0);
    for (size_t i = 0; i < rows.size(); i += 7)
        rows[i] = 0xF0;
    const uint32_t counts[2] = {1, 200};
    for (int d = 0; d < 2; ++d) {
        DsaDocHandle* h = nullptr;
        DsaDocumentRecord rec{};
        std::snprintf(rec.name, sizeof rec.name, "Pages %u", counts[d]);
        if (DsaCreateDocument(&h) != 0)
            return false;
        for (uint32_t p = 1; p <= counts[d]; ++p)
            if (DsaInitializeWriteRaster(h, p, 1728, 200, 0, 200000, 200000) != 0 ||
                DsaWritePageData(h, rows.data(), uint32_t(rows.size())) != 0 || DsaEndPage(h) != 0)
                return false;
        if (DsaCatalogDocument(h, inbox, &rec, &g_docs[d]) != 0)
            return false;
    }
    return true;
}

void BM_LaunchToShowPage0(benchmark::State& state) {
    const uint32_t doc_id = g_docs[state.range(0) == 1 ? 0 : 1];
    for (auto _ : state) {
        IsrViewDocLaunch* doc = nullptr;
        HYLClientDocHandle handle{int32_t(doc_id)};
        if (g_launcher->AddNew(&doc, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0) != 0 ||
            doc->Launch(IsrLaunchDefs::SM_ASYNCH, &handle, 0, nullptr, nullptr, 1) != 0 ||
            doc->ShowPage(0) != 0) {
            state.SkipWithError("the launch failed");
            break;
        }
        state.PauseTiming();
        if (doc->TotalPages() != state.range(0))
            state.SkipWithError("the launched document has another page count");
        g_launcher->Close(doc, 0); // stops the worker and deletes the copy
        state.ResumeTiming();
    }
}

// The least a launch does: one page through the client API and one call
// answered by the editor.
void BM_OnePageAndOneRoundTrip(benchmark::State& state) {
    const std::string out = g_page_dir + "/page.tif";
    for (auto _ : state) {
        uint64_t window = 0;
        if (DsaExportRawPage(g_docs[1], 1, out.c_str(), DSA_FMT_IMAGE_FILE) != 0 ||
            !g_launcher->Editor()->GetWnd(&window) || window == 0) {
            state.SkipWithError("the page read or the round trip failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(out);
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char** argv) {
    // The editor is reached over a session bus: run under a private one.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("ORVL_LAUNCHER_BENCH_BUS")) {
        setenv("ORVL_LAUNCHER_BENCH_BUS", "1", 1);
        std::vector<char*> again{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            again.push_back(argv[i]);
        again.push_back(nullptr);
        execvp("dbus-run-session", again.data());
        std::perror("dbus-run-session");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    benchsupport::Instance instance("launcher-bench");
    if (instance.path.empty())
        return 1;
    g_page_dir = instance.path;
    int qargc = 1;
    QApplication qapp(qargc, argv);
    std::unique_ptr<orvltest::Child> server;
    if (benchsupport::start_document_server(server, ORVL_SERVER_HOST) == 0)
        return 1;
    if (!prepare()) {
        std::fprintf(stderr, "the database could not be prepared\n");
        return 1;
    }
    Policy policy;
    IsrViewerLauncher::Create(&g_launcher, IsrLaunchDefs::LVT_VIEWER, nullptr, nullptr, &policy,
                              0xFFFFFF);
    IsrViewDocLaunch* warm = nullptr;
    if (g_launcher->AddNew(&warm, IsrLaunchDefs::LDT_DOCUMENT, 0, nullptr, 0) != 0) {
        std::fprintf(stderr, "the editor did not start\n");
        return 1;
    }
    g_launcher->Close(warm, 0);
    benchmark::RegisterBenchmark("BM_OnePageAndOneRoundTrip", BM_OnePageAndOneRoundTrip)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LaunchToShowPage0", BM_LaunchToShowPage0)
        ->Arg(1)
        ->Arg(200)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    std::vector<char*> args = with_interleaving(argc, argv);
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_LaunchToShowPage0/1/real_time", "BM_OnePageAndOneRoundTrip/real_time");
    reporter.print_ratio("BM_LaunchToShowPage0/200/real_time",
                         "BM_OnePageAndOneRoundTrip/real_time");
    reporter.print_ratio("BM_LaunchToShowPage0/200/real_time", "BM_LaunchToShowPage0/1/real_time");
    IsrViewerLauncher::Release(&g_launcher);
    DsaLogoutHYL(0);
    DsaShutdown();
    return 0;
}
