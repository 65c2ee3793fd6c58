// One A4 fax page (1728 x 2200) written through a data context of the
// object store (raw rows in, stored as MMR in the compound document with
// its thumbnail and page attributes) and read back as raw rows, next to
// the tiffcp program coding the same page as G4 (and as G3) and decoding
// it back to an uncompressed TIFF. Both sides' decoded pixels are compared
// with the page before the timed runs; the printed ratio is ours / anchor
// over the medians of the repetitions (below 1: ours is faster).
#include "signalhub/signalhub.h"
#include "vaultkeep/vaultkeep.h"

#include "ratio_reporter.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t kWidth = 1728, kHeight = 2200;
constexpr int kRepetitions = 9;

std::string g_home;
std::vector<uint8_t> g_page; // rows packed MSB first, 1 = black
StoreHandle g_doc = nullptr;

void make_page() {
    uint32_t stride = kWidth / 8;
    g_page.assign(size_t(stride) * kHeight, 0);
    uint32_t s = 12345;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            s = s * 1664525u + 1013904223u;
            bool black = (y % 40 < 14 && (x / 9 + y / 7) % 4 == 0 && x % 300 < 260) ||
                         (y % 400 < 3) || ((s >> 24) == 0 && y % 5 == 0);
            if (black)
                g_page[size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
}

bool write_plain_tiff(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    bool ok = true;
    for (uint32_t y = 0; y < kHeight && ok; ++y)
        ok = TIFFWriteScanline(t, &g_page[size_t(y) * (kWidth / 8)], y, 0) == 1;
    TIFFClose(t);
    return ok;
}

// The rows of a bilevel TIFF as 1 = black.
std::vector<uint8_t> read_tiff_rows(const std::string& path) {
    std::vector<uint8_t> out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    uint32_t w = 0, h = 0;
    uint16_t photometric = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    if (w == kWidth && h == kHeight) {
        out.assign(size_t(w / 8) * h, 0);
        for (uint32_t y = 0; y < h; ++y)
            if (TIFFReadScanline(t, &out[size_t(y) * (w / 8)], y, 0) != 1) {
                out.clear();
                break;
            }
        if (photometric == PHOTOMETRIC_MINISBLACK)
            for (uint8_t& b : out)
                b = uint8_t(~b);
    }
    TIFFClose(t);
    return out;
}

bool tiffcp(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string prog = "tiffcp";
    argv.push_back(prog.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "tiffcp", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ours: write the page (committed at the end of the context), read it back.
bool ours_once(std::vector<uint8_t>* back) {
    if (SM_OVObjSetDataContext(nullptr, g_doc, 64, 1, 3) != SM_OK)
        return false;
    for (size_t at = 0; at < g_page.size(); at += 4096) {
        size_t n = std::min<size_t>(4096, g_page.size() - at);
        if (SM_OVObjWriteData(nullptr, g_doc, uint16_t(n), g_page.data() + at) != SM_OK)
            return false;
    }
    if (SM_OVObjEndDataContext(nullptr, g_doc) != SM_OK ||
        SM_OVObjSetDataContext(nullptr, g_doc, 64, 1, 1) != SM_OK)
        return false;
    back->resize(g_page.size() + 4096);
    size_t have = 0;
    for (;;) {
        uint16_t got = 0, end = 0;
        if (have + 4096 > back->size() ||
            SM_OVObjReadData(nullptr, g_doc, 4096, back->data() + have, &got, &end) != SM_OK)
            return false;
        have += got;
        if (end)
            break;
    }
    back->resize(have);
    return SM_OVObjEndDataContext(nullptr, g_doc) == SM_OK;
}

// The anchor: tiffcp codes the page and decodes it again.
bool anchor_once(const char* coding) {
    std::string in = g_home + "/page.tif", coded = g_home + "/coded.tif",
                plain = g_home + "/plain.tif";
    return tiffcp({"-c", coding, in, coded}) && tiffcp({"-c", "none", coded, plain});
}

void BM_Ours_WriteRead(benchmark::State& state) {
    std::vector<uint8_t> back;
    for (auto _ : state)
        if (!ours_once(&back)) {
            state.SkipWithError("data context failed");
            break;
        }
}

void BM_Tiffcp(benchmark::State& state, const char* coding) {
    for (auto _ : state)
        if (!anchor_once(coding)) {
            state.SkipWithError("tiffcp failed");
            break;
        }
}

BENCHMARK(BM_Ours_WriteRead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Tiffcp, G4, "g4")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Tiffcp, G3, "g3")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);

bool set_up() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvl-vaultdata-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return false;
    g_home = buf.data();
    setenv("ORVL_HOME", g_home.c_str(), 1);
    make_page();
    if (!write_plain_tiff(g_home + "/page.tif"))
        return false;
    if (EMInitialize() != EM_OK || SM_OVObjInitialize(2) != SM_OK ||
        SM_OVObjOpenObject(nullptr, &g_doc, 1, OBJ_CLASS_DOCUMENT, 0, 0, 3, 0) != SM_OK)
        return false;
    uint32_t f[6] = {2, 2, kWidth, kHeight, 1, 1};
    uint8_t rec[24];
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 4; ++k)
            rec[4 * i + k] = uint8_t(f[i] >> (8 * k));
    return SM_OVObjWriteAttribute(nullptr, g_doc, 1, 5, 1012, 1, sizeof rec, rec) == SM_OK;
}

// Both sides give back the page's pixels.
bool outputs_agree() {
    std::vector<uint8_t> back;
    if (!ours_once(&back) || back != g_page) {
        std::fprintf(stderr, "the data context did not give the page back\n");
        return false;
    }
    for (const char* coding : {"g4", "g3"})
        if (!anchor_once(coding) || read_tiff_rows(g_home + "/plain.tif") != g_page) {
            std::fprintf(stderr, "tiffcp -c %s did not give the page back\n", coding);
            return false;
        }
    return true;
}

void tear_down() {
    if (g_doc)
        SM_OVObjCloseObject(nullptr, g_doc);
    SM_OVObjShutdown();
    EMShutdown();
    std::error_code ec;
    if (!g_home.empty())
        std::filesystem::remove_all(g_home, ec);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!set_up() || !outputs_agree()) {
        std::fprintf(stderr, "setting up the page, the store or tiffcp failed\n");
        tear_down();
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("BM_Ours_WriteRead/real_time", "BM_Tiffcp/G4/real_time");
    reporter.print_ratio("BM_Ours_WriteRead/real_time", "BM_Tiffcp/G3/real_time");
    benchmark::Shutdown();
    tear_down();
    return 0;
}
