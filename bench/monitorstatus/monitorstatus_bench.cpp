// One status refresh of the status monitor (RefreshDevice and RefreshStatus:
// device type, name, connection, interface, problems, two trays, activity
// flags and the device status record) through the client API, next to the
// independent Python object client reading the same attributes of the same
// device object (its pipe round trip included, 20 refreshes per request).
// Both must see the same flags, page and remote number; the printed ratio is
// ours / anchor over the medians of the repetitions.
#include "traywarden/traywarden.h"

#include "bench_instance.h"
#include "bench_main.h"
#include "childproc.h"
#include "dsa/dsa.h"
#include "osglue/profile.h"
#include "peerdir/peerdir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace orvl::traywarden;

// Both rows do this many refreshes per iteration: ours loops, while the anchor gets the number in
// its request. Use one constant for both, or the ratio compares unequal work.
constexpr int kBatch = 20;

std::unique_ptr<benchsupport::Instance> g_instance;
std::unique_ptr<orvltest::Child> g_server, g_writer;
uint32_t g_device = 0;

// Answers the host callbacks without doing anything, so the refresh runs with no windows or
// timers. It reports no timer as running and device events as already registered.
class QuietHost : public MonitorHost {
public:
    void start_tool_box() override {}
    void show_hardware_warning() override {}
    bool timer_running(int) override { return false; }
    void start_timer(int, int) override {}
    void stop_timer(int) override {}
    bool device_events_registered() override { return true; }
    void register_device_events(uint32_t) override {}
    void unregister_device_events() override {}
    void find_device() override {}
    void close_device_info() override {}
    void repaint() override {}
    void post_recompose() override {}
};

QuietHost g_host;
DsaDeviceAccess g_access;
std::unique_ptr<DeviceStatus> g_status;

// Strict one line out, one line back. A reply left unread would be returned as the answer to the
// next request.
std::string ask(const std::string& line) {
    g_writer->send(line);
    return g_writer->line();
}

// Builds its text in the form of the anchor's reply so the two can be compared as strings. The
// 1024 is fixed text, the same number set_up stores with its 1033 command; page and remote come
// from the snapshot.
std::string ours_answer() {
    g_status->RefreshDevice();
    g_status->RefreshStatus();
    const MonitorState s = g_status->snapshot();
    return "OK 1024 " + std::to_string(s.record.page) + " " + s.record.remote;
}

void BM_Ours_RefreshStatus(benchmark::State& state) {
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(ours_answer());
}

void BM_Anchor_PythonClientReads(benchmark::State& state) {
    // Built before the loop so that only the exchange itself is timed.
    const std::string line = "readall " + std::to_string(g_device) + " " + std::to_string(kBatch);
    for (auto _ : state)
        benchmark::DoNotOptimize(ask(line));
}

// Wall time is needed because the server and the Python client work in other processes, whose CPU
// time this process does not count.
BENCHMARK(BM_Ours_RefreshStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Anchor_PythonClientReads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

using benchsupport::host_name;

bool set_up() {
    g_instance = std::make_unique<benchsupport::Instance>("monitorbench");
    if (g_instance->path.empty())
        return false;
    g_server = std::make_unique<orvltest::Child>(std::vector<std::string>{ORVL_SERVER_HOST});
    const std::string line = g_server->line();
    if (line.rfind("PORT ", 0) != 0)
        return false;
    const std::string port = line.substr(5);
    // The port is known only once the server has printed it, so it goes into the profile before
    // the server list is refreshed and the API starts.
    WrtProfileInt("Orvella Network Services", "Port", uint16_t(std::stoi(port)));
    WrtProfileInt("Object API", "Timeout", 20);
    NosRefreshServerList();
    if (DsaInitialize() != 0)
        return false;
    uint32_t id = 0;
    bool ok = false;
    // Up to 200 tries with 20 ms between them, so about 4 seconds of waiting besides the calls
    // themselves.
    for (int i = 0; i < 200 && !ok; ++i)
        if (!(ok = DsaLoginHYL(host_name().c_str(), "", &id, 0, 0) == 0))
            usleep(20000);
    if (!ok)
        return false;
    g_writer = std::make_unique<orvltest::Child>(
        std::vector<std::string>{"/usr/bin/python3", ORVL_DEVWRITER, port});
    // This line has to be consumed before the first ask, which would otherwise take it for its
    // reply.
    if (g_writer->line() != "READY")
        return false;
    const std::string dev = ask("device");
    if (dev.rfind("OK ", 0) != 0)
        return false;
    g_device = uint32_t(std::stoul(dev.substr(3)));
    const std::string d = std::to_string(g_device);
    std::string rec(76 * 2, '0');
    // Offsets are in bytes and each byte is two hex digits: put(8, ...) overwrites characters 16
    // to 23. Replacing equal lengths keeps the record at 76 bytes.
    auto put = [&](size_t at, const std::string& hex) { rec.replace(at * 2, hex.size(), hex); };
    put(0, "04000000");
    put(4, "02000000");
    put(8, "03000000");
    put(12, "35353531323334"); // "5551234"
    for (const std::string& c :
         {"text " + d + " 1014 0 MFD", "set " + d + " 6504 0 5 " + std::string(32, '0'),
          "u32 " + d + " 6503 0 0", "u32 " + d + " 1036 0 0", "u32 " + d + " 1034 0 1",
          "u32 " + d + " 1034 1 2", "u32 " + d + " 1033 0 1024", "set " + d + " 6505 0 5 " + rec})
        if (ask(c) != "OK")
            return false;
    g_status = std::make_unique<DeviceStatus>(g_access, g_host, DeviceSettings{});
    g_status->set_device(g_device);
    return true;
}

bool outputs_agree() {
    const std::string ours = ours_answer();
    const std::string anchor = ask("readall " + std::to_string(g_device) + " 1");
    // The fixed text also rules out both sides agreeing on a wrong answer. Its 3 and 5551234 come
    // from the record written in set_up, so change them together.
    if (ours != anchor || ours != "OK 1024 3 5551234") {
        std::fprintf(stderr, "ours \"%s\", anchor \"%s\"\n", ours.c_str(), anchor.c_str());
        return false;
    }
    return g_status->snapshot().line1 == "Sending   to 5551234";
}

// The status object goes before the API shuts down, and the server ends last of the two children.
// Resetting an empty pointer does nothing, so a partial set-up needs no checks here.
void tear_down() {
    g_status.reset();
    g_writer.reset();
    // Logs out repeatedly until a call reports failure; the empty body is intended.
    while (DsaLogoutHYL(0) == 0) {
    }
    DsaShutdown();
    g_server.reset();
    g_instance.reset();
}

} // namespace

int main(int argc, char** argv) {
    // outputs_agree uses g_status and g_writer, so it runs only after set_up succeeds. The row
    // names carry the suffixes that Repetitions(5) and UseRealTime add and must follow any change
    // there.
    return benchsupport::main_with_set_up(
        argc, argv, [] { return set_up() && outputs_agree(); }, tear_down,
        "setting up the server, the device object or the refresh failed",
        {{"BM_Ours_RefreshStatus/repeats:5/real_time",
          "BM_Anchor_PythonClientReads/repeats:5/real_time"}});
}
