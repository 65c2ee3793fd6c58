// Direct printing's cost over the client API: 20 MB written through
// DrvXDirectDataWrite, next to DsaWriteStreamData of the same bytes in the
// same 64 KB blocks into a stream job made directly, in the same run. Both
// go to the document server (dsa_server_host) and are taken and read by the
// device stand-in; the bytes it receives are compared with the source. Only
// the writing is timed: job start, pick-up and end are the same fixed costs
// on both sides and are left out.
#include <benchmark/benchmark.h>

#include "../common/ratio_reporter.h"
#include "blocks.h"
#include "childproc.h"
#include "directprint/directprint.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

size_t kStream = 20u << 20; // --stream_mb=N changes it (the CTest run uses 1)
constexpr size_t kBlock = 65536;

std::string g_dir;
std::unique_ptr<orvltest::Child> g_server, g_device;

std::string Bin(const char* name) {
    return std::string(ORVL_BINARY_DIR) + "/bin/" + name;
}

std::string HostName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::string(host).substr(0, 47);
}

const std::vector<uint8_t>& Source() {
    static const std::vector<uint8_t> s = [] {
        std::vector<uint8_t> v = dptest::StartJob(2);
        // The pattern follows the job's opening bytes. Without the i >> 9 term it would repeat
        // every 256 bytes, and swapped blocks could compare equal; with it, offset 0 would give 0
        // and offset 512 gives 1 (67072 + 1, low byte).
        for (size_t i = v.size(); i < kStream; ++i)
            v.push_back(uint8_t(i * 131 + (i >> 9)));
        return v;
    }();
    return s;
}

// The bytes the stand-in received equal the source.
bool Received(const std::string& reply) {
    // The count is checked before the file is read: for the default 20 MB the line must be "DONE
    // 20971520".
    if (reply != "DONE " + std::to_string(kStream))
        return false;
    std::ifstream in(g_dir + "/received.bin", std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    return got == Source();
}

bool Setup() {
    char tmpl[] = "/tmp/orvlbench.XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    g_dir = tmpl;
    setenv("ORVL_HOME", g_dir.c_str(), 1);
    g_server = std::make_unique<orvltest::Child>(std::vector<std::string>{Bin("dsa_server_host")});
    const std::string line = g_server->line();
    if (line.rfind("PORT ", 0) != 0)
        return false;
    // The number starts after the five characters of "PORT ".
    WrtProfileInt("Orvella Network Services", "Port", uint16_t(std::stoi(line.substr(5))));
    WrtProfileInt("Object API", "Timeout", 200);
    NosRefreshServerList();
    uint32_t id = 7;
    if (DsaInitialize() != 0 || DsaLoginHYL(HostName().c_str(), "", &id, 0, 0) != 0)
        return false;
    NuInitializeDB();
    DsaUserRecord r{};
    std::strcpy(r.nos_name, "Orvella");
    uint32_t user = 0;
    NuAddUser(&r, &user);
    DsaLogoutHYL(0);
    DsaShutdown();
    g_device = std::make_unique<orvltest::Child>(
        std::vector<std::string>{Bin("dp_device_standin"), HostName()});
    if (g_device->line() != "READY")
        return false;
    g_device->send("setup 14 2 1 1");
    return g_device->line().rfind("OK ", 0) == 0;
}

void BM_DirectDataWrite(benchmark::State& state) {
    const std::vector<uint8_t>& src = Source();
    for (auto _ : state) {
        // Sent before the job exists, so that the device is already told to take it and where to
        // store the bytes.
        g_device->send("take " + g_dir + "/received.bin");
        uint32_t error = 0, written = 0;
        DirectJob* job = DrvXDirectJobStartPrint("Orvella", "Bench", &error);
        // The first block starts the job (login, checks, pick-up): untimed.
        if (!job || !DrvXDirectDataWrite(job, src.data(), 0, &written, &error)) {
            state.SkipWithError("job did not start");
            break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t at = 0; at < src.size();) {
            const uint32_t n = uint32_t(std::min(kBlock, src.size() - at));
            if (!DrvXDirectDataWrite(job, src.data() + at, n, &written, &error))
                break;
            // Advances by what was accepted rather than by n, so a partly accepted block is
            // continued from the right byte. A full 20 MB run is 320 blocks of 65536.
            at += written;
        }
        const auto t1 = std::chrono::steady_clock::now();
        // The benchmarks use manual time, so this span is all that counts; starting, ending and
        // checking the job stay out of it.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        DrvXDirectJobEnd(job, &error);
        // The two line() calls read successive replies, first TAKEN and then the DONE line. A
        // write that failed above only left the loop, and shows up here as missing bytes.
        if (g_device->line() != "TAKEN" || !Received(g_device->line()) || error != 0) {
            state.SkipWithError("the device did not receive the same bytes");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStream));
}

void BM_DsaWriteStreamData(benchmark::State& state) {
    const std::vector<uint8_t>& src = Source();
    NuLoginHandle* login = nullptr;
    uint32_t user = 0;
    // One login serves all iterations and lies outside the timed span.
    if (NuLogin(&user, &login, 0) != 0) {
        state.SkipWithError("no login");
        return;
    }
    for (auto _ : state) {
        g_device->send("take " + g_dir + "/received.bin");
        DsaDwPrintJobRequest request{};
        std::strcpy(request.name, "Bench");
        request.cartridge = 2;
        ObjectHandle job = 0;
        bool taken = DsaCreateDwPrintJob(&job, &request) == 0;
        // Polls until the first word reads 3, for at most 3000 rounds of 10 ms, about 30 seconds.
        // Running out of rounds does not stop the run; the comparison of the received bytes
        // decides.
        for (int i = 0; taken && i < 3000; ++i) {
            DsaDevicePrintStatus st{};
            uint32_t pair[2] = {};
            if (DsaReadPrintAttributes(job, &st, pair) == 0 && pair[0] == 3)
                break;
            orvl::osglue::clock::sleep_ms(10);
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t at = 0; taken && at < src.size();) {
            const uint32_t n = uint32_t(std::min(kBlock, src.size() - at));
            uint32_t written = 0;
            if (DsaWriteStreamData(job, src.data() + at, n, 0, &written) != 0)
                break;
            at += written;
        }
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        uint32_t written = 0;
        // The closing call carries no data and passes 1 where the data blocks pass 0. It follows
        // t1, so it is not timed, and comes before the wait for the device's lines.
        DsaWriteStreamData(job, nullptr, 0, 1, &written);
        const bool ok = g_device->line() == "TAKEN" && Received(g_device->line());
        // The job is deleted before ok is tested, so a failed comparison does not leave it behind.
        DsaDeleteStreamJob(job);
        if (!ok) {
            state.SkipWithError("the device did not receive the same bytes");
            break;
        }
    }
    NuLogout(login);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStream));
}

// One iteration per repetition means one whole job per sample. These settings show up in the run
// name that main passes to print_ratio.
BENCHMARK(BM_DirectDataWrite)
    ->Repetitions(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DsaWriteStreamData)
    ->Repetitions(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> own;
    for (int i = 0; i < argc; ++i) {
        // Taken out here because the check for unrecognized arguments below would reject it.
        // --stream_mb=1 gives 1 << 20 = 1048576 bytes.
        if (std::strncmp(argv[i], "--stream_mb=", 12) == 0)
            kStream = size_t(std::atoi(argv[i] + 12)) << 20;
        else
            own.push_back(argv[i]);
    }
    argc = int(own.size());
    argv = own.data();
    std::vector<char*> args = with_interleaving(argc, argv);
    // The vector ends with a null pointer that is not an argument, hence the minus one.
    int n = int(args.size()) - 1;
    benchmark::Initialize(&n, args.data());
    // Comes before Setup, so a mistyped flag ends the program before any child process or
    // directory is made.
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    if (!Setup()) {
        std::fprintf(stderr,
                     "directprint_bench: the server or the device stand-in did not start\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_DirectDataWrite/iterations:1/repeats:3/manual_time",
                         "BM_DsaWriteStreamData/iterations:1/repeats:3/manual_time");
    benchmark::Shutdown();
    // Both children are released before the directory they were working in is removed.
    g_device.reset();
    g_server.reset();
    std::filesystem::remove_all(g_dir);
    return 0;
}
