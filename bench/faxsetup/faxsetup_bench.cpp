// The Fax Setup sheet's forced write-back: the sheet opened on a device whose
// settings were never downloaded writes every page, and OK after a Speed Dial
// change writes every speed-dial entry (6 one-touch and 50 coded by
// default). The anchor: an independent Python client of the object protocol
// writing the same items, with the same bytes, to the same device object.
// Before each run the items are deleted; after it each is read back and
// compared with what the sheet wrote.
#include "../common/desk_book.h"
#include "../common/gui_bench.h"
#include "linkprefs/linkprefs.h"

#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "instance/instance.h"
#include "osglue/profile.h"

#include <QDialog>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Written {
    std::uint32_t id, index;
    std::uint8_t type;
    std::vector<std::uint8_t> bytes;
};

int g_coded = 50;
uint16_t g_port = 0;
uint32_t g_device = 0;
std::vector<Written> g_written; // what the sheet wrote in the first run
std::string g_list;             // the same as the Python client's list file

bool prepare() {
    uint32_t user = 0, book = 0;
    if (!benchsupport::login_desk_user_book(&user, &book))
        return false;
    DsaContactRecord c{};
    std::strcpy(c.first_name, "Speed");
    std::strcpy(c.last_name, "Dial");
    std::strcpy(c.fax_number, "5550100");
    uint32_t contact = 0;
    if (DsaCreateContact(&c, book, &contact) != 0)
        return false;
    DsaDeviceRecord d{};
    std::strcpy(d.name, "Unit");
    if (DsaCreateDevice(&d, &g_device) != 0)
        return false;
    const std::uint32_t model = 15, country = 1;
    if (DsaSetDeviceData(g_device, 1045, 0, 3, 4, &model) != 0 ||
        DsaSetDeviceData(g_device, 6010, 0, 3, 4, &country) != 0)
        return false;
    WrtProfileString("Common", "Max Coded Dial", std::to_string(g_coded).c_str());
    std::error_code ec;
    std::filesystem::copy_file(OVLOCAL_INI,
                               orvl::instance::path(orvl::instance::Folder::Root) + "/ovlocal.ini",
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

// Every item gone, and the download left pending, before a run.
void clear_items() {
    for (const Written& w : g_written)
        DsaDeleteDeviceData(g_device, w.id, w.index, w.type, std::uint16_t(w.bytes.size()),
                            w.bytes.data());
    DsaWriteRscDword(7, 0, 1);
}

// Each item reads back as the sheet wrote it.
bool items_match(bool tell = true) {
    for (const Written& w : g_written) {
        std::vector<std::uint8_t> got(w.bytes.size() + 1, 0);
        if (DsaGetDeviceData(g_device, w.id, w.index, w.type, std::uint16_t(w.bytes.size()),
                             got.data()) != 0 ||
            std::memcmp(got.data(), w.bytes.data(), w.bytes.size()) != 0) {
            if (tell)
                std::fprintf(stderr, "item %u[%u] differs\n", w.id, w.index);
            return false;
        }
    }
    return true;
}

// One opening of the sheet on the Speed Dial page: the first download
// writes the other pages at once; one entry added and OK write the entries.
bool run_sheet() {
    bool ok = false;
    orvl::linkprefs::testhooks::on_dialog([&ok](QDialog* d) {
        if (d->objectName() == "132") {
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text().contains("Yes"))
                    return b->click();
        }
        if (d->objectName() != "linkprefs")
            return d->reject();
        auto* addresses = d->findChild<QListWidget*>("addresses");
        auto* dials = d->findChild<QListWidget*>("dials");
        if (!addresses || !dials || dials->count() != 6 + g_coded || addresses->count() != 1)
            return d->reject();
        addresses->setCurrentRow(0);
        dials->setCurrentRow(0);
        for (QPushButton* b : d->findChildren<QPushButton*>("add"))
            b->click();
        for (QPushButton* b : d->findChildren<QPushButton*>("1"))
            if (b->window() == d)
                b->click();
        ok = !d->isVisible();
        if (d->isVisible())
            d->reject();
    });
    const bool shown = OVSetupOptions(g_device, 3) == 1;
    orvl::linkprefs::testhooks::on_dialog({});
    return shown && ok;
}

// The first run records what the sheet writes: the anchor's list.
bool record() {
    orvl::linkprefs::testhooks::on_write([](std::uint32_t id, std::uint32_t index,
                                            std::uint8_t type, const void* data,
                                            std::uint16_t length) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        g_written.push_back({id, index, type, std::vector<std::uint8_t>(p, p + length)});
    });
    DsaWriteRscDword(7, 0, 1);
    const bool ran = run_sheet();
    orvl::linkprefs::testhooks::on_write({});
    std::size_t entries = 0;
    for (const Written& w : g_written)
        entries += w.id == 11044;
    if (!ran || entries != std::size_t(6 + g_coded)) {
        std::fprintf(stderr, "the sheet wrote %zu items, %zu speed dials\n", g_written.size(),
                     entries);
        return false;
    }
    // The check after each run is worth something only when clearing
    // removes what was written.
    clear_items();
    if (items_match(false)) {
        std::fprintf(stderr, "the written items could not be deleted\n");
        return false;
    }
    g_list = orvl::instance::path(orvl::instance::Folder::Tmp) + "/items.txt";
    std::ofstream out(g_list);
    for (const Written& w : g_written) {
        out << w.id << ' ' << w.index << ' ' << unsigned(w.type) << ' ';
        for (std::uint8_t b : w.bytes) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            out << hex;
        }
        out << '\n';
    }
    return bool(out);
}

void BM_PythonClient(benchmark::State& state) {
    QProcess py;
    py.start("/usr/bin/python3", {PY_WRITER, QString::number(g_port), QString::number(g_device),
                                  QString::fromStdString(g_list)});
    if (!py.waitForStarted(60000)) {
        state.SkipWithError("the Python client did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        clear_items();
        state.ResumeTiming();
        py.write("go\n");
        std::string line;
        while (line.find('\n') == std::string::npos && py.waitForReadyRead(120000))
            line += py.readAll().toStdString();
        state.PauseTiming();
        if (line != "END\n" || !items_match()) {
            std::fprintf(stderr, "the Python client: %s %s\n", line.c_str(),
                         py.readAllStandardError().constData());
            state.SkipWithError("the Python client's items differ");
            break;
        }
        state.ResumeTiming();
    }
    py.closeWriteChannel();
    py.waitForFinished(60000);
}

void BM_FaxSetupSheet(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        clear_items();
        state.ResumeTiming();
        const bool ran = run_sheet();
        state.PauseTiming();
        if (!ran || !items_match()) {
            state.SkipWithError("the sheet's items differ from the first run's");
            break;
        }
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char** argv) {
    benchsupport::GuiBench bench(argc, argv, "--coded=", g_coded, "faxsetup-bench",
                                 ORVL_SERVER_HOST);
    if (!bench.ok())
        return 1;
    g_coded = std::min(bench.count, 128);
    g_port = bench.port;
    if (!prepare() || !record()) {
        std::fprintf(stderr, "the device could not be prepared\n");
        return 1;
    }
    bench.run("BM_PythonClient", BM_PythonClient, "BM_FaxSetupSheet", BM_FaxSetupSheet,
              std::to_string(g_written.size()) + " device items, " + std::to_string(6 + g_coded) +
                  " of them speed dials");
    DsaLogoutHYL(0);
    DsaShutdown();
    return 0;
}
