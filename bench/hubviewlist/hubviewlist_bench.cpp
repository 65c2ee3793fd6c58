// A folder of many documents (the In Box) loaded into the desktop
// manager's list view and painted (offscreen), next to the client API
// calls that read the same document records alone, against the same server
// in the same run. Both produce the folder's list of document names; the
// lists are compared.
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
    benchsupport::GuiBench bench(argc, argv, "--docs=", 1000, "hubview-bench", ORVL_SERVER_HOST);
    if (!bench.ok())
        return 1;
    g_documents = bench.count;
    hv::testhooks::on_message([](int id) { std::fprintf(stderr, "message %d\n", id); });
    if (!benchsupport::seed_inbox(g_documents)) {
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
    bench.run("BM_RecordsAlone", BM_RecordsAlone, "BM_ListViewLoad", BM_ListViewLoad,
              std::to_string(g_documents) + " documents in the In Box");
    g_app = nullptr;
    app.reset();
    return 0;
}
