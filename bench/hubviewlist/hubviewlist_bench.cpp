// A folder of many documents (the In Box) loaded into the desktop
// manager's list view and painted (offscreen), next to the client API
// calls that read the same document records alone, against the same server
// in the same run. Both produce the folder's list of document names; the
// lists are compared.
#include "hubview/hubview.h"

#include "bench_instance.h"
#include "childproc.h"
#include "document_server.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "msgbus/msgbus.h"
#include "osglue/profile.h"
#include "pageops/pageops.h"
#include "peerdir/peerdir.h"
#include "ratio_reporter.h"

#include <QApplication>
#include <QHeaderView>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hv = orvl::hubview;

namespace {

int g_documents = 1000;
std::vector<std::string> g_expected; // names in the In Box, in set order
hv::CManagerApp* g_app = nullptr;

// The database with the user "Orvella" and the documents in its In Box.
bool prepare() {
    if (DsaInitialize() != 0)
        return false;
    uint32_t id = 0;
    if (DsaLoginHYL(benchsupport::host_name().c_str(), "", &id, 0, 0) != 0 || NuInitializeDB() != 1)
        return false;
    DsaUserRecord r{};
    strcpy(r.nos_name, "Orvella");
    strcpy(r.user_name, "Orvella Desk");
    uint32_t user = 0;
    if (NuAddUser(&r, &user) != 1)
        return false;
    DsaLock* lock = nullptr;
    if (DsaReadUserAttributes(user, &r, &lock) != 0)
        return false;
    r.attributes = 0;
    if (DsaWriteUserAttributes(lock, &r) != 0)
        return false;
    DsaLogoutHYL(0);
    if (DsaLoginHYL(benchsupport::host_name().c_str(), "Orvella", &id, 0, 0) != 0)
        return false;
    const uint32_t inbox = NF_OurFolder(DOCX_IN_BOX);
    std::vector<uint8_t> white(1728 / 8 * 64, 0);
    for (int i = 0; i < g_documents; ++i) {
        DsaDocHandle* h = nullptr;
        DsaDocumentRecord rec{};
        std::snprintf(rec.name, sizeof rec.name, "Document %04d", i);
        if (DsaCreateDocument(&h) != 0 ||
            DsaInitializeWriteRaster(h, 1, 1728, 64, 0, 200000, 200000) != 0 ||
            DsaWritePageData(h, white.data(), uint32_t(white.size())) != 0 || DsaEndPage(h) != 0 ||
            DsaCatalogDocument(h, inbox, &rec, nullptr) != 0)
            return false;
    }
    DsaLogoutHYL(0);
    DsaShutdown();
    orvl::dsalogin::testhooks::reset_caches();
    return true;
}

// The list view reloads the In Box and paints it.
void BM_ListViewLoad(benchmark::State& state) {
    hv::CMainFrame* frame = g_app->mainFrame();
    hv::CManagerView* pane = frame->managerView();
    for (auto _ : state) {
        pane->Refresh();
        pane->viewport()->repaint();
        state.PauseTiming();
        std::vector<std::string> names;
        for (const hv::DocumentEntry* e : pane->documents()->entries())
            names.push_back(e->name.toStdString());
        if (names != g_expected)
            state.SkipWithError("the list differs from the client calls' list");
        state.ResumeTiming();
    }
}

// The same records read through the client API alone.
void BM_RecordsAlone(benchmark::State& state) {
    const uint32_t inbox = NF_OurFolder(DOCX_IN_BOX);
    for (auto _ : state) {
        std::vector<std::string> names;
        DsaSet* set = nullptr;
        uint16_t n = 0;
        if (DsaEstablishSet(3, inbox, 0, &set, &n) != 0) {
            state.SkipWithError("the folder could not be read");
            break;
        }
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t id = 0;
            DsaDocumentRecord r{};
            if (DsaGetMember(set, i, &id) == 0 && DsaReadDocumentAttributes(id, &r, nullptr) == 0)
                names.push_back(std::string(r.name, strnlen(r.name, sizeof r.name)));
        }
        DsaReleaseSet(set);
        state.PauseTiming();
        if (g_expected.empty())
            g_expected = names;
        else if (names != g_expected)
            state.SkipWithError("the list differs between runs");
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--docs=", 7) == 0)
            g_documents = std::max(1, std::atoi(argv[i] + 7));
        else
            rest.push_back(argv[i]);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    benchsupport::Instance instance("hubview-bench");
    if (instance.path.empty())
        return 1;
    int qargc = 1;
    QApplication qapp(qargc, argv);
    std::unique_ptr<orvltest::Child> server;
    if (benchsupport::start_document_server(server, ORVL_SERVER_HOST) == 0)
        return 1;
    hv::testhooks::on_message([](int id) { std::fprintf(stderr, "message %d\n", id); });
    if (!prepare()) {
        std::fprintf(stderr, "the database could not be prepared\n");
        return 1;
    }
    // The list view shown; the program logged in once for both.
    WrtProfileInt("KEL Window", "View Type", 2);
    auto app = std::make_unique<hv::CManagerApp>();
    if (app->InitInstance() != 1) {
        std::fprintf(stderr, "the desktop manager did not start\n");
        return 1;
    }
    g_app = app.get();
    app->mainFrame()->resize(1000, 700);
    app->mainFrame()->show();
    QApplication::processEvents();
    // The anchor first, so that the expected list exists.
    benchmark::RegisterBenchmark("BM_RecordsAlone", BM_RecordsAlone)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ListViewLoad", BM_ListViewLoad)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    std::vector<char*> args(rest.begin(), rest.end());
    args.push_back(nullptr);
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%d documents in the In Box\n", g_documents);
    reporter.print_ratio("BM_ListViewLoad/real_time", "BM_RecordsAlone/real_time");
    g_app = nullptr;
    app.reset();
    return 0;
}
