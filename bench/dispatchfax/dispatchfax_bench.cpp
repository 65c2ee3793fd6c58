// The conversion step of YSDoSend (the document exported, every page scaled
// to the device's 204 x 196 dpi fax resolution at 1728 pixels and
// thresholded to bilevel, the result filed as a new document) for a 20-page
// 300-dpi A4 document, next to netpbm doing the same to the same pages:
// pamscale to the fax size, pamthreshold, pnmtotiff -g4. Before the runs
// the page sizes of both sides are compared; a difference is reported as
// an error and no ratio is printed.
#include <benchmark/benchmark.h>

#include "../common/ratio_reporter.h"
#include "../common/spawn_wait.h"
#include "childproc.h"
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "internal.h"
#include "osglue/profile.h"
#include "pageops/pageops.h"
#include "serverhost.h"
#include "testsupport.h"

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace df = orvl::dispatchfax;

constexpr int kPages = 20;
constexpr std::uint32_t kWidth = 2480, kHeight = 3508; // A4 at 300 dpi

struct Setup {
    orvltest::ScopedInstance instance;
    orvltest::TempDir files;
    std::unique_ptr<orvltest::Child> server;
    std::uint32_t document = 0;
    std::vector<std::string> pbm; // the same pages as PBM files
    std::string error;

    Setup() {
        if (orvltest::start_server_host(server) == 0 || DsaInitialize() != 0) {
            error = "the server did not start";
            return;
        }
        WrtProfileInt("Device", "FaxXRes", 204);
        WrtProfileInt("Device", "FaxYRes", 196);
        std::uint32_t id = 7, user = 0;
        DsaUserRecord r{};
        std::strcpy(r.nos_name, "Orvella");
        std::strcpy(r.user_name, "Orvella");
        if (DsaLoginHYL(orvltest::host_name().c_str(), "", &id, 0, 0) != 0 ||
            NuInitializeDB() != 1 || NuAddUser(&r, &user) != 1 || DsaLogoutHYL(0) != 0 ||
            DsaLoginHYL(orvltest::host_name().c_str(), "Orvella", &user, 0, 0) != 0) {
            error = "no login";
            return;
        }
        // Pages of text-like marks, each a little different.
        DsaDocHandle* h = nullptr;
        DsaCreateDocument(&h);
        const std::uint32_t stride = (kWidth + 7) / 8;
        for (int p = 0; p < kPages; ++p) {
            std::vector<std::uint8_t> px(stride * kHeight, 0);
            for (std::uint32_t y = 200; y + 40 < kHeight - 200; y += 60)
                for (std::uint32_t x = 200 + (p * 7 + y) % 50; x + 30 < kWidth - 200; x += 45)
                    for (std::uint32_t dy = 0; dy < 30; ++dy)
                        for (std::uint32_t dx = 0; dx < 24; dx += 3)
                            px[(y + dy) * stride + (x + dx) / 8] |=
                                std::uint8_t(0x80 >> ((x + dx) % 8));
            DsaInitializeWriteRaster(h, std::uint32_t(p + 1), kWidth, kHeight, 0, 300000, 300000);
            DsaWritePageData(h, px.data(), std::uint32_t(px.size()));
            DsaEndPage(h);
            // The same page for netpbm: P4 rows, 1 black.
            const std::string path = files.file("p" + std::to_string(p) + ".pbm");
            std::FILE* f = std::fopen(path.c_str(), "wb");
            std::fprintf(f, "P4\n%u %u\n", kWidth, kHeight);
            std::fwrite(px.data(), 1, px.size(), f);
            std::fclose(f);
            pbm.push_back(path);
        }
        DsaDocumentRecord rec{};
        std::strcpy(rec.name, "Bench");
        if (DsaCatalogDocument(h, NF_OurFolder(DOCX_SCAN), &rec, &document) != 0)
            error = "the document was not filed";
    }
    ~Setup() {
        while (DsaLogoutHYL(0) == 0) {
        }
        DsaShutdown();
    }
};

// Made at first use, ended by main after the runs (before the libraries'
// own static objects go).
Setup* g_setup = nullptr;
Setup& setup() {
    if (!g_setup)
        g_setup = new Setup;
    return *g_setup;
}

// The fax page height the send's conversion gives the first page; netpbm
// scales to the same size.
std::uint32_t g_fax_height = 0;

// One page through netpbm; the TIFF file's path.
std::string netpbm_page(const std::string& pbm, int n) {
    const std::string scaled = setup().files.file("s" + std::to_string(n) + ".pam");
    const std::string grey = scaled + ".bw";
    const std::string tif = setup().files.file("n" + std::to_string(n) + ".tif");
    const std::uint32_t height = g_fax_height ? g_fax_height : kHeight * 196 / 300;
    const std::string w = std::to_string(1728), hs = std::to_string(height);
    // Each tool reads a file and writes one: no shell is involved.
    const char* a1[] = {"pamscale", "-width",    w.c_str(), "-height",
                        hs.c_str(), pbm.c_str(), nullptr};
    const char* a2[] = {"pamthreshold", "-simple", scaled.c_str(), nullptr};
    const char* a3[] = {"pnmtotiff", "-g4", grey.c_str(), nullptr};
    auto to_file = [](const char* const* argv, const std::string& out) {
        std::FILE* f = std::fopen(out.c_str(), "wb");
        if (!f)
            return -1;
        pid_t pid;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fileno(f), 1);
        const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        std::fclose(f);
        if (rc != 0)
            return -1;
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    if (to_file(a1, scaled) != 0 || to_file(a2, grey) != 0 || to_file(a3, tif) != 0)
        return {};
    return tif;
}

bool tiff_size(const std::string& path, std::uint32_t* w, std::uint32_t* h) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return false;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFClose(t);
    return true;
}

// Both sides once, page sizes compared; "" when they agree.
std::string compare_sizes() {
    df::BatchDocuments docs;
    if (df::ConvertToDeviceFaxRes(setup().document, nullptr, docs, false) != 0)
        return "the send's conversion failed";
    std::string error;
    for (int p = 0; p < kPages && error.empty(); ++p) {
        const std::string ours = setup().files.file("o" + std::to_string(p) + ".tif");
        std::uint32_t ow = 0, oh = 0, nw = 0, nh = 0;
        if (p == 0 && DsaExportRawPage(docs.converted, 1, ours.c_str(), DSA_FMT_IMAGE_FILE) == 0 &&
            tiff_size(ours, &ow, &oh))
            g_fax_height = oh;
        const std::string theirs = netpbm_page(setup().pbm[std::size_t(p)], p);
        if (DsaExportRawPage(docs.converted, std::uint32_t(p + 1), ours.c_str(),
                             DSA_FMT_IMAGE_FILE) != 0 ||
            !tiff_size(ours, &ow, &oh) || theirs.empty() || !tiff_size(theirs, &nw, &nh))
            error = "page " + std::to_string(p + 1) + " missing";
        else if (ow != nw || oh != nh)
            error = "page " + std::to_string(p + 1) + " sizes differ: " + std::to_string(ow) + "x" +
                    std::to_string(oh) + " vs " + std::to_string(nw) + "x" + std::to_string(nh);
    }
    DsaDeleteDocument(docs.converted);
    DsaDeleteDocument(docs.copy);
    return error;
}

const std::string& size_check() {
    static const std::string e = setup().error.empty() ? compare_sizes() : setup().error;
    return e;
}

void Ours(benchmark::State& state) {
    if (!size_check().empty()) {
        state.SkipWithError(size_check().c_str());
        return;
    }
    for (auto _ : state) {
        df::BatchDocuments docs;
        if (df::ConvertToDeviceFaxRes(setup().document, nullptr, docs, false) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
        state.PauseTiming();
        DsaDeleteDocument(docs.converted);
        DsaDeleteDocument(docs.copy);
        state.ResumeTiming();
    }
}

void Netpbm(benchmark::State& state) {
    if (!size_check().empty()) {
        state.SkipWithError(size_check().c_str());
        return;
    }
    for (auto _ : state)
        for (int p = 0; p < kPages; ++p)
            if (netpbm_page(setup().pbm[std::size_t(p)], p).empty()) {
                state.SkipWithError("netpbm failed");
                return;
            }
}

BENCHMARK(Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Netpbm)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = with_interleaving(argc, argv);
    int n = int(args.size()) - 1;
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("Ours/real_time", "Netpbm/real_time");
    benchmark::Shutdown();
    delete g_setup;
    return reporter.any_error() ? 1 : 0;
}
