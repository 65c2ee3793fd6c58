// Start-up of the desktop manager to its first painted window with many
// documents in the In Box (offscreen), next to the client API calls that
// start-up makes, alone, against the same server in the same run. Both
// produce the In Box's list of document names; the lists are compared.
#include "hubview/hubview.h"

#include "childproc.h"
#include "document_server.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "gui_bench.h"
#include "inbox_seed.h"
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
    benchsupport::GuiBench bench(argc, argv, "--docs=", 1000, "hubview-bench", ORVL_SERVER_HOST);
    if (!bench.ok())
        return 1;
    g_documents = bench.count;
    hv::testhooks::on_message([](int id) { std::fprintf(stderr, "message %d\n", id); });
    if (!benchsupport::seed_inbox(g_documents)) {
        std::fprintf(stderr, "the database could not be prepared\n");
        return 1;
    }
    bench.run("BM_ClientCallsAlone", BM_ClientCallsAlone, "BM_StartupToFirstPaint",
              BM_StartupToFirstPaint, std::to_string(g_documents) + " documents in the In Box");
    return 0;
}
