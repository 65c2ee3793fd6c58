// The fax log dialog opened on many log entries and sorted by date
// (offscreen), next to the independent object-protocol client reading the
// same records and sorting them by date, in the same run against the same
// server. Both give the entries' order; the orders are compared.
#include "txjournal/faxlog_dialog.h"

#include "childproc.h"
#include "document_server.h"
#include "dsa/dsa.h"
#include "gui_bench.h"
#include "osglue/profile.h"
#include "ratio_reporter.h"

#include <QApplication>
#include <QTableView>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

int g_entries = 5000;
std::vector<std::uint32_t> g_ids;      // in the folder's order
std::vector<std::uint32_t> g_expected; // oldest first
std::unique_ptr<orvltest::Child> g_reader;

// The user "Orvella", logged in, and the log entries: dates spread over a
// year with repeats, so that the sort has equal keys to keep in order.
bool prepare() {
    if (DsaInitialize() != 0)
        return false;
    uint32_t id = 0;
    if (DsaLoginHYL(benchsupport::host_name().c_str(), "", &id, 0, 0) != 0)
        return false;
    DsaUserRecord sys{};
    std::strcpy(sys.nos_name, "Orvella");
    std::strcpy(sys.user_name, "Orvella");
    sys.user_type = 1;
    sys.attributes = 3;
    if (DsaCreateUser(&sys, &id) != 0 || DsaLogoutHYL(0) != 0 ||
        DsaLoginHYL(benchsupport::host_name().c_str(), "Orvella", &id, 0, 0) != 0)
        return false;
    for (int i = 0; i < g_entries; ++i) {
        DsaLogEntryRecord r{};
        r.job_type = i % 3 == 0 ? 4 : 5;
        r.sch_job_state = uint32_t(i % 4);
        r.page_count = uint32_t(i % 9);
        r.total_size = uint32_t(i * 37);
        std::snprintf(r.connection_id, sizeof r.connection_id, "Station %d", i % 50);
        std::snprintf(r.recip_fax_no, sizeof r.recip_fax_no, "555 %04d", i);
        const int k = (i * 7919) % 997;
        r.created = OvDatetime{
            2026, uint16_t(1 + k % 12), uint16_t(1 + k % 28), uint16_t(k % 24), 0, 0, 0, 0};
        uint32_t entry = 0;
        if (DsaCreateLogEntry(&r, &entry) != 0)
            return false;
    }
    return true;
}

std::vector<std::uint32_t> folder_ids() {
    std::vector<std::uint32_t> out;
    uint32_t folder = 0;
    DsaSet* set = nullptr;
    uint16_t n = 0;
    if (DsaGetLogParent(&folder) != 0 || DsaEstablishSet(13, folder, 0, &set, &n) != 0)
        return out;
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t m = 0;
        if (DsaGetMember(set, i, &m) == 0)
            out.push_back(m);
    }
    DsaReleaseSet(set);
    return out;
}

// The outside client: reads every record and sorts by date.
void BM_ClientReadsRecords(benchmark::State& state) {
    std::ostringstream line;
    for (std::uint32_t id : g_ids)
        line << id << ' ';
    for (auto _ : state) {
        g_reader->send(line.str());
        const std::string answer = g_reader->line(600000);
        state.PauseTiming();
        std::vector<std::uint32_t> order;
        std::istringstream in(answer);
        for (std::uint32_t v; in >> v;)
            order.push_back(v);
        if (order.size() != g_ids.size())
            state.SkipWithError("the client did not read every entry");
        g_expected = order;
        state.ResumeTiming();
    }
}

// The dialog opened (every record read, sorted by date) and painted.
void BM_FaxLogOpenSortedByDate(benchmark::State& state) {
    for (auto _ : state) {
        auto dialog = std::make_unique<orvl::txjournal::CFaxLogDialog>(nullptr);
        dialog->show();
        QApplication::processEvents();
        state.PauseTiming();
        std::vector<std::uint32_t> order;
        for (std::size_t i = 0; i < dialog->rows().size(); ++i)
            order.push_back(dialog->rows().row(i).id);
        if (order != g_expected)
            state.SkipWithError("the dialog's order differs from the client's");
        dialog.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char** argv) {
    benchsupport::GuiBench bench(argc, argv, "--entries=", g_entries, "faxlog-bench",
                                 ORVL_SERVER_HOST);
    if (!bench.ok())
        return 1;
    g_entries = bench.count;
    const uint16_t port = bench.port;
    if (!prepare()) {
        std::fprintf(stderr, "the log could not be prepared\n");
        return 1;
    }
    g_ids = folder_ids();
    g_reader = std::make_unique<orvltest::Child>(
        std::vector<std::string>{"/usr/bin/python3", ORVL_LOG_READER, std::to_string(port)});
    bench.run("BM_ClientReadsRecords", BM_ClientReadsRecords, "BM_FaxLogOpenSortedByDate",
              BM_FaxLogOpenSortedByDate, std::to_string(g_entries) + " log entries");
    g_reader.reset();
    DsaLogoutHYL(0);
    DsaShutdown();
    return 0;
}
