// A print-stream job of 10 Letter pages at 600 dpi through deviceshim, the
// device module and the in-process emulated XD-RM, which decodes every page
// and writes it as a PNG, next to the anchor: parsing the same stream and
// decoding its pages in this process. Before the runs the printed first page
// is compared with the anchor's decoding of it. Ratio: median of ours over
// median of the anchor.
#include "print_support.h"

#include "../common/ratio_reporter.h"
#include "corekit/zcbuffer.h"
#include "deviceshim/deviceshim.h"
#include "emulator/emulator.h"
#include "emulator/printer_engine.h"
#include "osglue/profile.h"
#include "portapi/backend.h"
#include "portapi/portapi.h"
#include "streamreader/streamreader.h"
#include "unitrelix/unitrelix.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// Times a whole print job against plain parsing and decoding of the same bytes. stream() builds
// the input once and both sides read it: print_job feeds it through a ring buffer to the device in
// g_dev, while parse_and_decode gathers each page's coded bytes and decodes them. main has to set
// the home folder, install the backend and open the device before a job can run, and it starts the
// benchmarks only if outputs_agree passes. That check also fills the stream cache, so generating
// the pages is not timed.
constexpr uint32_t kDpi = 600, kWidth = 5104, kHeight = 6600, kPages = 10;

std::string g_state;
std::vector<uint8_t> g_stream;
MfdDeviceRecord* g_dev = nullptr;

const std::vector<uint8_t>& stream() {
    if (g_stream.empty()) {
        std::vector<printtest::RasterPage> pages;
        for (uint32_t i = 0; i < kPages; ++i)
            pages.push_back(printtest::Pattern(kWidth, kHeight, i + 1));
        g_stream = printtest::Stream(pages, kDpi, 0x4104, 0x4000);
    }
    return g_stream;
}

// One job on the device; true when it ended done.
bool print_job() {
    MfdJobRecord* job = nullptr;
    if (MfdOpenJob(g_dev, DEV_FUNC_DW_PRINT, &job) != MFD_OK)
        return false;
    ZCBuffer* ring = nullptr;
    ZCCreate(&ring, 0x8000, nullptr);
    // Fetched before the thread starts, so a first call builds the cached stream on this thread.
    const std::vector<uint8_t>& s = stream();
    // The producer fills the ring on its own thread while MfdTransferData is given the same ring
    // here.
    std::thread producer([&] { ZCPut(ring, s.data(), uint32_t(s.size()), 1); });
    bool ok = MfdTransferData(job, ring) == MFD_OK;
    // Polls without sleeping. A first byte of 1 ends the loop with ok kept, 2 clears ok, and other
    // values poll again. A failed transfer skips the loop but still reaches the cleanup below.
    for (int i = 0; ok && i < 100000; ++i) {
        uint8_t rec[8] = {};
        if (MfdQueryJobStatus(job, 1, rec, 8, nullptr) != MFD_OK) {
            ok = false;
            break;
        }
        if (rec[0] == 1)
            break;
        if (rec[0] == 2)
            ok = false;
    }
    // The order matters: after a failed transfer the producer may still be putting bytes, so the
    // ring is aborted before the join, and it is destroyed only once no thread uses it.
    ZCAbort(ring);
    producer.join();
    MfdCloseJob(job);
    ZCDestroy(ring);
    return ok;
}

// The anchor: the stream parsed, each page's data decoded.
struct Decoded {
    std::vector<std::vector<uint8_t>> coded;
    std::vector<std::vector<uint8_t>> rows;
};
// The setting callback opens a new entry in coded and the data callback appends to the last one,
// so a page's setting has to arrive before its data. A parse error ends the loop, and the pages
// gathered so far are still decoded; callers check what they got.
Decoded parse_and_decode() {
    Decoded d;
    PSFParser* p = nullptr;
    PSFParseInit(
        &p, &d, nullptr, nullptr,
        [](void* u, const QRNSetting*) { static_cast<Decoded*>(u)->coded.emplace_back(); }, nullptr,
        [](void* u, const uint8_t* b, uint32_t n, uint32_t* c) {
            auto& v = static_cast<Decoded*>(u)->coded.back();
            v.insert(v.end(), b, b + n);
            *c = n;
        });
    const std::vector<uint8_t>& s = stream();
    size_t at = 0;
    while (at < s.size()) {
        uint32_t consumed = 0, error = 0;
        if (!PSFParseStream(p, s.data() + at, uint32_t(s.size() - at), &consumed, &error))
            break;
        at += consumed;
    }
    PSFParseShutdown(&p);
    for (const auto& c : d.coded)
        d.rows.push_back(orvl::emulator::decode_raster(c, kWidth, kHeight));
    return d;
}

void BM_Ours_PrintJobThroughEmulator(benchmark::State& state) {
    for (auto _ : state)
        if (!print_job()) {
            state.SkipWithError("the print job failed");
            break;
        }
}

void BM_Anchor_ParseAndDecode(benchmark::State& state) {
    for (auto _ : state) {
        Decoded d = parse_and_decode();
        benchmark::DoNotOptimize(d.rows.data());
        // The count is tested first, so back() is not reached on an empty list.
        if (d.rows.size() != kPages || d.rows.back().empty()) {
            state.SkipWithError("the stream did not decode");
            break;
        }
    }
}

BENCHMARK(BM_Ours_PrintJobThroughEmulator)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_Anchor_ParseAndDecode)->Unit(benchmark::kMillisecond)->Repetitions(3);

// The printed first page (a one-bit PNG) against the anchor's decoding.
bool outputs_agree() {
    if (!print_job()) {
        std::printf("the print job failed\n");
        return false;
    }
    const Decoded d = parse_and_decode();
    png_image image{};
    // libpng's simplified API needs the version set before the read begins.
    image.version = PNG_IMAGE_VERSION;
    const std::string png = g_state + "/print/job0001-page001.png";
    if (d.rows.empty() || d.rows[0].empty() ||
        !png_image_begin_read_from_file(&image, png.c_str())) {
        std::printf("no decoded page or no PNG\n");
        return false;
    }
    // The format comes before PNG_IMAGE_SIZE, which depends on it. Grey gives one byte per pixel,
    // so a one-bit image becomes 0 or 255.
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr))
        return false;
    // Checked before the comparison, whose indexes assume exactly this size.
    if (image.width != kWidth || image.height != kHeight)
        return false;
    const std::vector<uint8_t>& rows = d.rows[0];
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            // In the decoded rows a set bit is white, most significant bit first: x = 10 is bit 5
            // of byte 1.
            const bool white = (rows[y * (kWidth / 8) + x / 8] >> (7 - x % 8)) & 1;
            if ((grey[size_t(y) * kWidth + x] != 0) != white)
                return false;
        }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char home[] = "/tmp/orvl-printjob-bench-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    // Set before the first library call, so that settings are not looked up under another home.
    setenv("ORVL_HOME", home, 1);
    g_state = std::string(home) + "/device";
    std::filesystem::create_directories(g_state);
    WrtProfileString("setup", "Device ID", "MFG:Vantor;MDL:XD-RM;");
    WrtProfileString("Common", "Model ID", "H");
    orvl::emulator::Config cfg;
    cfg.state_dir = g_state;
    cfg.device_id = "XD-RM";
    orvl::portapi::install_backend(
        orvl::portapi::make_emulator_backend(orvl::emulator::create(cfg)));
    ASInitialize();
    MfdInitialize();
    int rc = 1;
    // print_job uses g_dev, so the check and the benchmarks run only after both calls succeed;
    // otherwise rc stays 1.
    if (MfdRegisterDevice(MfdRelixDeviceOpen, 0) == MFD_OK && MfdOpenDev(0, &g_dev) == MFD_OK) {
        std::vector<char*> args = with_interleaving(argc, argv);
        // The last entry of args is left out of the count.
        int n = int(args.size()) - 1;
        benchmark::Initialize(&n, args.data());
        if (!outputs_agree()) {
            std::printf("the printed page differs from the anchor's decoding\n");
        } else {
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            reporter.print_ratio("BM_Ours_PrintJobThroughEmulator", "BM_Anchor_ParseAndDecode");
            rc = 0;
        }
        benchmark::Shutdown();
        MfdCloseDev(g_dev);
    }
    MfdShutdown();
    ASShutdown();
    ParDynamicUnload();
    std::filesystem::remove_all(home);
    return rc;
}
