// Start-up of the desktop manager to its first painted window with many
// documents in the In Box (offscreen), next to the client API calls that
// start-up makes, alone, against the same server in the same run. Both
// produce the In Box's list of document names; the lists are compared.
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
#include <QListWidget>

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

// Notes the first paint of a widget once `ready` holds.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* w, std::function<bool()> ready) : ready_(std::move(ready)) {
        w->installEventFilter(this);
    }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && ready_())
            painted = true;
        return false;
    }

private:
    std::function<bool()> ready_;
};

// Start-up of the program until its window was painted showing the In Box.
void BM_StartupToFirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        auto app = std::make_unique<hv::CManagerApp>();
        if (app->InitInstance() != 1) {
            state.SkipWithError("start-up failed");
            break;
        }
        hv::CMainFrame* frame = app->mainFrame();
        hv::CManagerView* pane = frame->managerView();
        // Painted: the view shown (icon view or list) has been drawn with
        // the In Box's documents.
        QWidget* shown =
            pane->iconView()->isVisible() ? pane->iconView()->viewport() : pane->viewport();
        PaintWatch watch(shown, [&] { return pane->count() >= g_documents; });
        while (!watch.painted)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        state.PauseTiming();
        std::vector<std::string> names;
        for (const hv::DocumentEntry* e : pane->documents()->entries())
            names.push_back(e->name.toStdString());
        if (names != g_expected)
            state.SkipWithError("the pane's list differs from the client calls' list");
        app.reset();
        QApplication::processEvents();
        orvl::dsalogin::testhooks::reset_caches();
        state.ResumeTiming();
    }
}

// The client calls of start-up alone: login, user record, registrations,
// the In Box's folder information and its documents' names.
void BM_ClientCallsAlone(benchmark::State& state) {
    const orvl::msgbus::WindowHandle window = orvl::msgbus::register_window(
        "BenchFrame", "Bench", false, [](uint32_t, uint64_t, int64_t) { return int64_t(0); });
    for (auto _ : state) {
        uint32_t user = 0;
        NuLoginHandle* login = nullptr;
        DsaUserRecord record{};
        char server[64] = {};
        DsaEventRegistration* server_events = nullptr;
        DsaEventRegistration* inbox_events = nullptr;
        DocXFolderInfo info{};
        if (NuLogin(&user, &login, 0) != 0 || (DsaGetServerName(server), false) ||
            DsaReadUserAttributes(user, &record, nullptr) != 0 ||
            DsaRegisterErrorNotification(window, 32, 0x41B) != 0 ||
            DsaRegisterEventMsg(0x02000000, 1, 0, &server_events, window, 0x428) != 0) {
            state.SkipWithError("client calls failed");
            break;
        }
        const uint32_t inbox = NF_OurFolder(DOCX_IN_BOX);
        DocXGetFolderInfo(inbox, &info);
        DsaRegisterEventMsg(inbox, 2, 3, &inbox_events, window, 1058);
        std::vector<std::string> names;
        DsaSet* set = nullptr;
        uint16_t n = 0;
        if (DsaEstablishSet(3, inbox, 0, &set, &n) == 0) {
            for (uint16_t i = 0; i < n; ++i) {
                uint32_t id = 0;
                DocXDocumentInfo doc{};
                if (DsaGetMember(set, i, &id) == 0 && DocXGetDocumentInfo(id, &doc) == 0)
                    names.push_back(std::string(doc.name, strnlen(doc.name, sizeof doc.name)));
            }
            DsaReleaseSet(set);
        }
        state.PauseTiming();
        if (g_expected.empty())
            g_expected = names;
        else if (names != g_expected)
            state.SkipWithError("the list differs between runs");
        DsaUnregisterEvent(inbox_events);
        DsaUnregisterEvent(server_events);
        DsaUnRegisterErrorNotification(window, 32);
        NuLogout(login);
        orvl::dsalogin::testhooks::reset_caches();
        state.ResumeTiming();
    }
    orvl::msgbus::unregister_window(window);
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
    // The anchor first, so that the expected list exists.
    benchmark::RegisterBenchmark("BM_ClientCallsAlone", BM_ClientCallsAlone)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_StartupToFirstPaint", BM_StartupToFirstPaint)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    std::vector<char*> args(rest.begin(), rest.end());
    args.push_back(nullptr);
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%d documents in the In Box\n", g_documents);
    reporter.print_ratio("BM_StartupToFirstPaint/real_time", "BM_ClientCallsAlone/real_time");
    return 0;
}
