// One fine A4 fax page (1728 x 2200, 200 x 196 dpi) stored end to end
// through the real document server (client API: a new document, the page's
// raw rows, its end and the catalogue into a folder; the server codes it as
// MMR into the compound document with its thumbnail), next to two anchors on
// the same page in the same run: the tiffcp program coding it as G4 (its
// process start included) and libtiff writing it as G4 in this process with
// an fsync of the file. The stored page is exported back and its pixels
// compared with the page, and the anchors' outputs read back by libtiff,
// before the timed runs. The store runs into folders of 10, 1,000 and 10,000
// documents; each store's document is deleted again outside the timing.
// Printed: ours / tiffcp, ours / libtiff with fsync (below 1: ours is
// faster) and the stores into the larger folders over the store into the
// folder of 10 (medians of the repetitions).
#include <benchmark/benchmark.h>

#include "../common/ratio_reporter.h"
#include "childproc.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "findlogin.h"
#include "osglue/profile.h"
#include "remoteobj/objids.h"
#include "serverhost.h"
#include "testsupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t kWidth = 1728, kHeight = 2200, kStride = kWidth / 8;
constexpr int kRepetitions = 9;
// --small (the brief run of the test suite) fills smaller folders.
int kFolderSizes[] = {10, 1000, 10000};

std::vector<uint8_t> g_page; // rows packed MSB first, 1 = black

void make_page() {
    g_page.assign(size_t(kStride) * kHeight, 0);
    uint32_t s = 12345;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            s = s * 1664525u + 1013904223u;
            bool black = (y % 40 < 14 && (x / 9 + y / 7) % 4 == 0 && x % 300 < 260) ||
                         (y % 400 < 3) || ((s >> 24) == 0 && y % 5 == 0);
            if (black)
                g_page[size_t(y) * kStride + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
}

void set_page_fields(TIFF* t, uint16_t compression) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

bool write_rows(TIFF* t) {
    for (uint32_t y = 0; y < kHeight; ++y)
        if (TIFFWriteScanline(t, &g_page[size_t(y) * kStride], y, 0) != 1)
            return false;
    return true;
}

// The uncompressed page tiffcp reads.
bool write_plain_tiff(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    set_page_fields(t, COMPRESSION_NONE);
    bool ok = write_rows(t);
    TIFFClose(t);
    return ok;
}

// Anchor: libtiff codes the page as G4 into a new file and syncs it.
bool libtiff_g4_synced(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    TIFF* t = TIFFFdOpen(fd, path.c_str(), "w");
    if (!t) {
        ::close(fd);
        return false;
    }
    set_page_fields(t, COMPRESSION_CCITTFAX4);
    bool ok = write_rows(t) && TIFFFlush(t) == 1 && ::fsync(fd) == 0;
    TIFFClose(t); // closes fd
    return ok;
}

// The rows of page 1 of a bilevel TIFF as 1 = black; empty when it is not
// a page of the size.
std::vector<uint8_t> read_tiff_rows(const std::string& path) {
    std::vector<uint8_t> out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    uint32_t w = 0, h = 0;
    uint16_t photometric = 0, bits = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    if (w == kWidth && h == kHeight && bits == 1 && TIFFScanlineSize(t) == tmsize_t(kStride)) {
        out.assign(size_t(kStride) * h, 0);
        for (uint32_t y = 0; y < h; ++y)
            if (TIFFReadScanline(t, &out[size_t(y) * kStride], y, 0) != 1) {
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
    std::vector<std::string> copy = args;
    std::string prog = "tiffcp";
    std::vector<char*> argv{prog.data()};
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "tiffcp", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Setup {
    orvltest::ScopedInstance instance;
    std::unique_ptr<orvltest::Child> server;
    uint32_t folders[3] = {};
    bool ok = false;
    std::string why;

    Setup() {
        if (orvltest::start_server_host(server) == 0) {
            why = "the server did not start";
            return;
        }
        WrtProfileInt("Object API", "Timeout", 120);
        uint32_t id = 7;
        if (DsaInitialize() != 0 ||
            orvltest::login_when_found(orvltest::host_name().c_str(), "", &id) != 0) {
            why = "no login";
            return;
        }
        for (int f = 0; f < 3; ++f) {
            DsaFolderRecord rec{};
            std::snprintf(rec.name, sizeof rec.name, "Folder of %d", kFolderSizes[f]);
            if (DsaCreateFolder(&rec, OBJID_USER_MAIN, &folders[f]) != 0) {
                why = "no folder";
                return;
            }
            for (int i = 0; i < kFolderSizes[f]; ++i) {
                DsaDocHandle* h = nullptr;
                DsaDocumentRecord r{};
                std::snprintf(r.name, sizeof r.name, "Filed %d", i);
                uint32_t doc = 0;
                if (DsaCreateDocument(&h) != 0 ||
                    DsaCatalogDocument(h, folders[f], &r, &doc) != 0) {
                    why = "the folders could not be filled";
                    return;
                }
            }
        }
        ok = true;
    }
    void end() {
        while (DsaLogoutHYL(0) == 0) {
        }
        DsaShutdown();
        server.reset();
    }
};

std::unique_ptr<Setup> g_setup;

// Ours: one page stored into the folder; the new document's id, 0 on failure.
uint32_t store_page(uint32_t folder) {
    DsaDocHandle* h = nullptr;
    if (DsaCreateDocument(&h) != 0 ||
        DsaInitializeWriteRaster(h, 1, kWidth, kHeight, 0, 200000, 196000) != 0 ||
        DsaWritePageData(h, g_page.data(), uint32_t(g_page.size())) != 0 || DsaEndPage(h) != 0)
        return 0;
    DsaDocumentRecord rec{};
    std::strcpy(rec.name, "Stored page");
    uint32_t id = 0;
    return DsaCatalogDocument(h, folder, &rec, &id) == 0 ? id : 0;
}

void BM_Store(benchmark::State& state) {
    const uint32_t folder = g_setup->folders[state.range(0)];
    for (auto _ : state) {
        uint32_t id = store_page(folder);
        state.PauseTiming();
        if (!id || DsaDeleteDocument(id) != 0) {
            state.SkipWithError("the store or the delete failed");
            break;
        }
        state.ResumeTiming();
    }
}

void BM_Tiffcp_G4(benchmark::State& state) {
    const std::string home = g_setup->instance.home();
    for (auto _ : state)
        if (!tiffcp({"-c", "g4", home + "/page.tif", home + "/tiffcp.tif"})) {
            state.SkipWithError("tiffcp failed");
            break;
        }
}

void BM_Libtiff_G4_Fsync(benchmark::State& state) {
    const std::string out = g_setup->instance.home() + "/libtiff.tif";
    for (auto _ : state)
        if (!libtiff_g4_synced(out)) {
            state.SkipWithError("libtiff failed");
            break;
        }
}

BENCHMARK(BM_Store)
    ->ArgName("folder")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_Tiffcp_G4)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_Libtiff_G4_Fsync)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);

// Every side gives back the page's pixels.
bool outputs_agree() {
    const std::string home = g_setup->instance.home();
    const uint32_t id = store_page(g_setup->folders[0]);
    const std::string back = home + "/exported.tif";
    if (!id || DsaExportRawPage(id, 1, back.c_str(), DSA_FMT_IMAGE_FILE) != 0 ||
        read_tiff_rows(back) != g_page) {
        std::fprintf(stderr, "the stored page did not come back as it was written\n");
        return false;
    }
    DsaDeleteDocument(id);
    if (!tiffcp({"-c", "g4", home + "/page.tif", home + "/tiffcp.tif"}) ||
        read_tiff_rows(home + "/tiffcp.tif") != g_page) {
        std::fprintf(stderr, "tiffcp -c g4 did not give the page back\n");
        return false;
    }
    if (!libtiff_g4_synced(home + "/libtiff.tif") ||
        read_tiff_rows(home + "/libtiff.tif") != g_page) {
        std::fprintf(stderr, "libtiff did not give the page back\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small") == 0) {
            kFolderSizes[1] = 100;
            kFolderSizes[2] = 200;
        } else {
            args.push_back(argv[i]);
        }
    }
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    make_page();
    g_setup = std::make_unique<Setup>();
    if (!g_setup->ok || !write_plain_tiff(g_setup->instance.home() + "/page.tif") ||
        !outputs_agree()) {
        std::fprintf(stderr, "setting up failed: %s\n", g_setup->why.c_str());
        g_setup->end();
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("BM_Store/folder:0/real_time", "BM_Tiffcp_G4/real_time");
    reporter.print_ratio("BM_Store/folder:0/real_time", "BM_Libtiff_G4_Fsync/real_time");
    std::printf("growth (target within 1.10):\n");
    reporter.print_ratio("BM_Store/folder:1/real_time", "BM_Store/folder:0/real_time");
    reporter.print_ratio("BM_Store/folder:2/real_time", "BM_Store/folder:0/real_time");
    const bool failed = reporter.any_error();
    benchmark::Shutdown();
    g_setup->end();
    return failed ? 1 : 0;
}
