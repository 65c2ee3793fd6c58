// An A4 page scanned in grey at 300 dpi, end to end: a host-scan stream job
// filed on the real server, run by the job executor through the device
// module on the in-process emulated XD-SV1, its bytes read back from the
// server; next to the anchor: a stream job on the same server through which
// the same bytes are written and read back. Before the runs the scanned
// bytes are compared with the ones the anchor copies. Ratio: median of ours
// over median of the anchor.
#include "../common/ratio_reporter.h"
#include "attrstash/attrstash.h"
#include "childproc.h"
#include "deviceshim/deviceshim.h"
#include "emulator/emulator.h"
#include "jobrunner/jobrunner.h"
#include "osglue/profile.h"
#include "portapi/backend.h"
#include "portapi/portapi.h"
#include "remoteobj/remoteobj.h"

#include "corekit/byteorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Runs the server as a child process and keeps one connection to it, g_desk, which both benchmarks
// share. scan_once and copy_once each open a stream job, set its attributes through w32 and drain
// it with read_all. They differ in who fills the job: the scan signals an event and waits for the
// job executor, the copy feeds the job from its own thread. main scans once into g_page and copies
// that page once before it runs the benchmarks, so a path that does not work ends with exit code 1
// and no ratio.
extern "C" uint16_t MfdRelixDeviceOpen(MfdDeviceRecord* device, uint32_t device_number);

namespace {

constexpr uint32_t kWidth = 2480, kLength = 3508; // A4 at 300 dpi

OBJ_CONN_HANDLE g_desk = nullptr;
// Borrowed: main hands the owning pointer to the backend, so this one is of use only while the
// backend keeps the device.
orvl::emulator::Device* g_device = nullptr;
// Also the input of the anchor, so it has to be filled before BM_Anchor_StreamJobCopy runs.
std::vector<uint8_t> g_page; // the bytes the first scan gave

// Tries pred every 2 ms until it holds or the time is up. The deadline is looked at only between
// calls, so a slow pred can overrun it. The last call after the loop catches a condition that came
// true during the final sleep, and gives at least one try even for 0 ms.
bool eventually(const std::function<bool()>& pred, int ms = 120000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// Turns the API's 0 for success into true, so that writes can be chained with && and stop at the
// first refusal.
bool w32(ObjectHandle h, uint32_t attr, uint32_t v) {
    uint8_t b[4];
    orvl::corekit::store_le32(b, 0, v);
    return NW_OVObjWriteAttribute(g_desk, h, 1, OV_TYPE_DWORD, attr, 0, 4, b) == 0;
}

// Reads the stream job's data to its end.
bool read_all(ObjectHandle h, std::vector<uint8_t>* out) {
    out->clear();
    // Kept outside the lambda, as is the data in out: a retry goes on where the last try stopped.
    bool ended = false;
    // 0xF000 is 61440 bytes, which still fits the 16-bit length the read call takes.
    std::vector<uint8_t> buf(0xF000);
    return eventually([&] {
        while (!ended) {
            uint16_t n = 0, flags = 0;
            // An error is not final here: it leads to another try 2 ms later, and only the
            // two-minute limit of eventually makes it a failure.
            if (NW_OVObjReadData(g_desk, h, uint16_t(buf.size()), buf.data(), &n, &flags) != 0)
                return false;
            // Appended before the end flag is acted on, because the last bytes can come in the
            // same call as the flag.
            out->insert(out->end(), buf.begin(), buf.begin() + n);
            ended = flags & 1;
            // No bytes and no end yet: leave the loop so that eventually sleeps, where a plain
            // retry would spin.
            if (n == 0 && !ended)
                return false;
        }
        return true;
    });
}

bool scan_once(std::vector<uint8_t>* out) {
    if (g_device->control("scanner 0 1").rfind("OK", 0) != 0)
        return false;
    ObjectHandle scan = 0;
    if (NW_OVObjOpenObject(g_desk, &scan, 1, OBJ_CLASS_STREAM_JOB, 0, 0, 3, 0) != 0)
        return false;
    std::vector<uint8_t> rec;
    // Six fields of four bytes, lowest byte first, make the 24 bytes passed as the length below.
    // The width 2480 (0x9B0) becomes B0 09 00 00.
    for (uint32_t f : {0x8u, 0x8u, kWidth, kLength, 2u, 0u}) // 300 dpi, grey
        for (int k = 0; k < 4; ++k)
            rec.push_back(uint8_t(f >> (8 * k)));
    // The event comes last in the chain, so it is signalled only for a job whose attributes were
    // all accepted.
    bool ok =
        NW_OVObjWriteAttribute(g_desk, scan, 1, OV_TYPE_STRUCT, 1012, 0, 24, rec.data()) == 0 &&
        w32(scan, 1000, DEV_FUNC_HOST_SCAN) && w32(scan, 1401, 128) && w32(scan, 1404, 1) &&
        w32(scan, 1407, 256) && w32(scan, 1408, 3) && w32(scan, 1601, 3) &&
        NW_OVObjSignalEvent(g_desk, scan, 6500, 0) == 0;
    // Skipped when the setup failed; otherwise read_all would wait out its two minutes for data
    // nobody sends.
    ok = ok && read_all(scan, out);
    NW_OVObjCloseObject(g_desk, scan);
    // Grey is one byte a pixel, so a full page is 2480 x 3508 = 8699840 bytes. A shorter or longer
    // stream counts as a failed scan.
    return ok && out->size() == size_t(kWidth) * kLength;
}

bool copy_once(const std::vector<uint8_t>& data, std::vector<uint8_t>* out) {
    ObjectHandle job = 0;
    if (NW_OVObjOpenObject(g_desk, &job, 1, OBJ_CLASS_STREAM_JOB, 0, 0, 3, 0) != 0)
        return false;
    bool ok = w32(job, 1000, DEV_FUNC_DW_PRINT) && w32(job, 1600, 3) && w32(job, 1601, 3);
    // A second connection writes while this one reads.
    std::thread writer([&] {
        OBJ_CONN_HANDLE w = nullptr;
        // A failure in this thread is not reported directly; it shows on the reading side, as a
        // stream without its end or with other bytes.
        if (NW_OVObjConnectServer(&w) != 0)
            return;
        ObjectHandle h = 0;
        ObjectId id = 0;
        // The handle belongs to g_desk. The object id is what lets the second connection open the
        // same job.
        NW_OVObjGetId(g_desk, job, &id);
        if (NW_OVObjOpenObject(w, &h, 2, OBJ_CLASS_STREAM_JOB, id, 0, 3, 0) == 0) {
            const uint16_t max = OVObjGetMaxStreamDataLen(w);
            size_t at = 0;
            // A refused write, or one that takes nothing, is tried again from the same offset.
            eventually([&] {
                while (at < data.size()) {
                    const size_t n = std::min<size_t>(max, data.size() - at);
                    uint16_t taken = 0;
                    // The last argument is true for the chunk that reaches the end of the data.
                    // With a maximum of 60000, a page goes out as 144 full chunks and a last one
                    // of 59840. Data must not be empty, as the loop would then send no end mark.
                    if (NW_OVObjWriteStreamData(w, h, uint16_t(n), data.data() + at, &taken,
                                                at + n == data.size()) != 0 ||
                        taken == 0)
                        return false;
                    // Advances by what was taken, not by what was offered; a last chunk taken in
                    // part is followed by another one carrying the end mark.
                    at += taken;
                }
                return true;
            });
            NW_OVObjCloseObject(w, h);
        }
        NW_OVObjDisconnectServer(w);
    });
    ok = ok && read_all(job, out);
    // Joined even when reading failed: the thread uses job and data by reference, and destroying a
    // joinable std::thread ends the program.
    writer.join();
    NW_OVObjCloseObject(g_desk, job);
    return ok && *out == data;
}

void BM_Ours_GreyScanThroughServer(benchmark::State& state) {
    std::vector<uint8_t> got;
    for (auto _ : state)
        if (!scan_once(&got)) {
            state.SkipWithError("the scan failed");
            break;
        }
}

void BM_Anchor_StreamJobCopy(benchmark::State& state) {
    std::vector<uint8_t> got;
    for (auto _ : state)
        if (!copy_once(g_page, &got)) {
            state.SkipWithError("the copy failed");
            break;
        }
}

// Three repetitions give the median that the ratio is made from.
BENCHMARK(BM_Ours_GreyScanThroughServer)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_Anchor_StreamJobCopy)->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    char home[] = "/tmp/orvl-scanjob-bench-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    setenv("ORVL_HOME", home, 1);
    const std::string state = std::string(home) + "/device";
    std::filesystem::create_directories(state);
    WrtProfileString("setup", "Device ID", "MFG:Vantor;MDL:XD-SV1;");
    WrtProfileString("Common", "Model ID", "L");
    WrtProfileInt("Job Execution", "Server Poll Interval", 200);
    WrtProfileInt("Job Execution", "MFD Poll Interval", 200);
    orvl::emulator::Config cfg;
    cfg.state_dir = state;
    cfg.device_id = "XD-SV1";
    auto dev = orvl::emulator::create(cfg);
    // Taken before the move below, which leaves dev empty.
    g_device = dev.get();
    orvl::portapi::install_backend(orvl::portapi::make_emulator_backend(std::move(dev)));
    // Stays 1 on every path that does not get through the benchmarks.
    int rc = 1;
    {
        // The block around server destroys it before the home folder is removed.
        orvltest::Child server({SERVER_HOST});
        const std::string line = server.line();
        // The port is known only from this line: "PORT 5012" gives 5012 from its sixth character
        // on. It has to be in the profile before the services start and connect.
        if (line.rfind("PORT ", 0) == 0) {
            WrtProfileInt("Orvella Network Services", "Port", uint16_t(std::stoi(line.substr(5))));
            WrtProfileInt("Object API", "Timeout", 20);
            ASInitialize();
            JobExecInitialize();
            MfdRegisterDevice(MfdRelixDeviceOpen, 0);
            NW_OVObjInitialize(4);
            if (eventually([] { return NW_OVObjConnectServer(&g_desk) == 0; }, 20000)) {
                ObjectHandle session = 0;
                NW_OVObjOpenObject(g_desk, &session, 1, OBJ_CLASS_CLIENT, 0, 0, 3, 0);
                w32(session, 100, 2);
                // Started before the first scan, since scan_once waits for data that the executor
                // delivers.
                JobExecRun();
                std::vector<uint8_t> copied;
                if (!scan_once(&g_page))
                    std::printf("the first scan failed\n");
                else if (!copy_once(g_page, &copied))
                    std::printf("the stream-job copy differs from the scanned bytes\n");
                else {
                    std::vector<char*> args = with_interleaving(argc, argv);
                    // The vector holds one entry more than there are arguments, and the count
                    // leaves it out.
                    int n = int(args.size()) - 1;
                    benchmark::Initialize(&n, args.data());
                    RatioReporter reporter;
                    benchmark::RunSpecifiedBenchmarks(&reporter);
                    reporter.print_ratio("BM_Ours_GreyScanThroughServer",
                                         "BM_Anchor_StreamJobCopy");
                    benchmark::Shutdown();
                    rc = 0;
                }
                // The connection is closed and the executor stopped before the libraries under
                // them are shut down.
                NW_OVObjDisconnectServer(g_desk);
                JobExecStop();
            }
            NW_OVObjShutdown();
            JobExecShutdown();
            ASShutdown();
        }
    }
    ParDynamicUnload();
    std::filesystem::remove_all(home);
    return rc;
}
