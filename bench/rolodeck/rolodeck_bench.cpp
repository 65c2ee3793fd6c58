// The address book window opened on a book of many contacts until its list
// is loaded and sorted (offscreen), next to the anchor: an independent
// Python client of the object protocol reading the same contacts' names
// from the same server. Both give the sorted display names; they are
// compared.
#include "../common/desk_book.h"
#include "../common/gui_bench.h"
#include "rolodeck/rolodeck.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"

#include <QDialog>
#include <QProcess>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

int g_contacts = 5000;
uint16_t g_port = 0;
uint32_t g_book = 0;
std::vector<std::string> g_expected; // sorted display names

// The user "Orvella" with the contacts in its personal book.
bool prepare() {
    uint32_t user = 0;
    if (!benchsupport::login_desk_user_book(&user, &g_book))
        return false;
    for (int i = 0; i < g_contacts; ++i) {
        DsaContactRecord c{};
        std::snprintf(c.first_name, sizeof c.first_name, "First%05d", (i * 7919) % g_contacts);
        std::snprintf(c.last_name, sizeof c.last_name, "Last%05d", i);
        std::snprintf(c.fax_number, sizeof c.fax_number, "555%05d", i);
        c.delivery = 1;
        uint32_t cid = 0;
        if (DsaCreateContact(&c, g_book, &cid) != 0)
            return false;
    }
    return true;
}

// The anchor: the Python client asked for the names once per iteration.
void BM_PythonClient(benchmark::State& state) {
    QProcess py;
    py.start("/usr/bin/python3", {PY_READER, QString::number(g_port), QString::number(g_book)});
    if (!py.waitForStarted(60000)) {
        state.SkipWithError("the Python client did not start");
        return;
    }
    for (auto _ : state) {
        py.write("go\n");
        std::vector<std::string> names;
        std::string pending;
        bool done = false;
        while (!done && py.waitForReadyRead(120000)) {
            pending += py.readAll().toStdString();
            std::size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (line == "END") {
                    done = true;
                    break;
                }
                names.push_back(line);
            }
        }
        state.PauseTiming();
        if (!done || names.size() != std::size_t(g_contacts)) {
            std::fprintf(stderr, "%zu names from the Python client: %s\n", names.size(),
                         py.readAllStandardError().constData());
            state.SkipWithError("the Python client read another number of contacts");
            break;
        }
        if (g_expected.empty())
            g_expected = names;
        if (names != g_expected) {
            state.SkipWithError("the names differ between runs");
            break;
        }
        state.ResumeTiming();
    }
    py.closeWriteChannel();
    py.waitForFinished(60000);
}

// The window opened until its list is loaded and sorted, then closed.
void BM_AddressBookWindow(benchmark::State& state) {
    std::vector<std::string> names;
    orvl::rolodeck::testhooks::on_dialog([&names](QDialog* d) {
        names.clear();
        if (auto* list = d->findChild<QTreeWidget*>("1043"))
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* row = list->topLevelItem(i);
                QString name = row->text(0);
                if (!row->text(1).isEmpty())
                    name += (name.isEmpty() ? "" : " ") + row->text(1);
                names.push_back(name.toStdString());
            }
        d->reject();
    });
    for (auto _ : state) {
        AbookDialog(nullptr, 0);
        if (!benchsupport::listed_names_match(
                state, names, g_expected, "window",
                "the window's list differs from the Python client's names"))
            break;
    }
    orvl::rolodeck::testhooks::on_dialog({});
}

} // namespace

int main(int argc, char** argv) {
    benchsupport::GuiBench bench(argc, argv, "--contacts=", g_contacts, "rolodeck-bench",
                                 ORVL_SERVER_HOST);
    if (!bench.ok())
        return 1;
    g_contacts = bench.count;
    g_port = bench.port;
    orvl::rolodeck::testhooks::on_message([](int id, const std::string& text) {
        std::fprintf(stderr, "message %d %s\n", id, text.c_str());
        return 0x400;
    });
    if (!prepare()) {
        std::fprintf(stderr, "the contacts could not be made\n");
        return 1;
    }
    bench.run("BM_PythonClient", BM_PythonClient, "BM_AddressBookWindow", BM_AddressBookWindow,
              std::to_string(g_contacts) + " contacts in the personal book");
    DsaLogoutHYL(0);
    DsaShutdown();
    return 0;
}
