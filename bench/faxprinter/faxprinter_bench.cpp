// Fax printer benchmark.
//
// Ours: a 20-page Letter PDF of text-like blocks through cupsfilter with the
// fax PPD at 200 x 200 (pdftopdf, gstoraster, rastertoorvlfax), then the
// spooler side in this process (the job stream into a page-image file of
// T.6 pages). Anchor: Ghostscript's tiffg4 device on the same PDF at 200 x
// 200, in the same run. Before timing both files are decoded with libtiff
// and compared pixel by pixel (ours is 1728 wide, the 1700 of the paper
// centred in it, Ghostscript's at the left of its 1728).
#include "tcraster/faxjob.h"
#include "tcspooler/tcspooler.h"

#include "../common/ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds a synthetic PDF, turns it into fax pages along two routes, and times the routes only once
// their pixels agree. main prepares a temporary folder and writes in.pdf there; ours() and
// anchor() both read that file through g_dir and return the path of a TIFF, or an empty string on
// failure. OutputsAgree decodes both results with pages_of, and the two benchmark bodies then
// repeat the same calls. g_dir and the files under it must therefore exist before the first call.
constexpr int kPages = 20;
std::string g_dir;

// Objects are collected first and numbered by their place in objs, starting at 1. The byte offsets
// for the xref table are taken only while the objects are written out, so the text must not change
// after that.
std::string pdf() {
    std::vector<std::string> objs = {"<</Type/Catalog/Pages 2 0 R>>", ""};
    std::string kids;
    uint32_t x = 12345;
    for (int p = 0; p < kPages; ++p) {
        std::string c = "0 g\n";
        for (int line = 0; line < 45; ++line)
            for (int word = 0; word < 12; ++word) {
                // Unsigned arithmetic wraps at 32 bits, and the fixed start value gives the same
                // page content on each run.
                x = x * 1103515245u + 12345u;
                // The top five bits give 0 to 31, so a block is 10 to 41 points wide. Blocks start
                // 42 points apart, which leaves a gap of at least one point between neighbours.
                const int w = 10 + (x >> 27);
                c += std::to_string(54 + word * 42) + " " + std::to_string(740 - line * 15) + " " +
                     std::to_string(w) + " 8 re f\n";
            }
        // A page takes two objects, itself and its content stream. The first page finds two
        // objects present, so it becomes number 3 and refers to 4; the second becomes 5 and refers
        // to 6.
        const size_t n = objs.size() + 1;
        objs.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents " +
                       std::to_string(n + 1) + " 0 R>>");
        objs.push_back("<</Length " + std::to_string(c.size()) + ">>stream\n" + c + "endstream");
        kids += std::to_string(n) + " 0 R ";
    }
    // The page tree had to wait for the loop, which collects the references in kids. Its slot was
    // reserved as object 2 because the pages already name that number as their parent.
    objs[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(kPages) + ">>";
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offs;
    for (size_t i = 0; i < objs.size(); ++i) {
        offs.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offs) {
        char line[32];
        // An xref entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the
        // letter, a space and the newline. The space before the newline is part of that length.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<</Size " + std::to_string(objs.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Runs a program found through PATH and waits for it, so its whole run falls inside the caller's
// timing. Standard output goes to out_file and error output is dropped. Returns the exit status,
// or -1 when the program could not be started or was ended by a signal.
int spawn(const std::vector<std::string>& args, const std::string& out_file) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the argument list by this null pointer. The other pointers
    // borrow from args, which outlives the call.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The fax job stream through the spooler side; the image file's path.
std::string spool(const std::string& stream_file) {
    const int fd = open(stream_file.c_str(), O_RDONLY);
    orvl::tcraster::FaxJobReader reader(fd);
    FaxSpoolJob* job = DrvSplStartDoc(nullptr, 1);
    if (!job || !reader.begin()) {
        close(fd);
        return {};
    }
    std::vector<uint8_t> payload;
    uint32_t kind = 0, written = 0;
    orvl::tcraster::ReadResult r;
    // Records are replayed in stream order, so the writes of a page fall between its start and its
    // end.
    while ((r = reader.next(&kind, &payload)) == orvl::tcraster::ReadResult::Record) {
        if (kind == orvl::tcraster::kRecStartPage)
            DrvSplStartPage(job);
        else if (kind == orvl::tcraster::kRecWrite)
            DrvSplWritePrinter(job, payload.data(), uint32_t(payload.size()), &written);
        else
            DrvSplEndPage(job);
    }
    close(fd);
    DrvSplEndDoc(job);
    return orvl::tcspooler::CloseJob(job, false).image_path;
}

// cupsfilter writes the job stream to standard output, which spawn directs into job.fxj. The
// configuration file given with -c points it at the filter folder that main put together.
std::string ours() {
    const std::string stream = g_dir + "/job.fxj";
    if (spawn({"/usr/sbin/cupsfilter", "-c", g_dir + "/cups-files.conf", "-p", ORVL_FAX_PPD, "-m",
               "printer/fax", "-e", "-o", "Resolution=200x200dpi", "-o", "PageSize=Letter",
               g_dir + "/in.pdf"},
              stream) != 0)
        return {};
    return spool(stream);
}

std::string anchor() {
    const std::string out = g_dir + "/gs.tif";
    if (spawn({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4", "-r200x200",
               "-sPAPERSIZE=letter", "-dFIXEDMEDIA", "-o", out, g_dir + "/in.pdf"},
              "/dev/null") != 0)
        return {};
    return out;
}

// Pages as rows of pixels (true = black).
std::vector<std::vector<std::vector<bool>>> pages_of(const std::string& path) {
    // One TIFF directory is one page. A file that cannot be opened gives an empty list, which the
    // page count test in OutputsAgree then rejects.
    std::vector<std::vector<std::vector<bool>>> pages;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return pages;
    do {
        uint32_t w = 0, h = 0;
        uint16_t photometric = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        std::vector<uint8_t> line(TIFFScanlineSize(t));
        std::vector<std::vector<bool>> rows(h, std::vector<bool>(w));
        for (uint32_t y = 0; y < h; ++y) {
            TIFFReadScanline(t, line.data(), y);
            for (uint32_t x = 0; x < w; ++x) {
                // The leftmost pixel is the highest bit: x = 10 is in byte 1 under mask 0x20.
                const bool bit = line[x / 8] & (0x80 >> (x % 8));
                // Both files are brought to true = black whichever way they store it, so the
                // comparison does not depend on their photometric tags.
                rows[y][x] = photometric == PHOTOMETRIC_MINISWHITE ? bit : !bit;
            }
        }
        pages.push_back(std::move(rows));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

bool OutputsAgree() {
    const auto a = pages_of(ours()), b = pages_of(anchor());
    // The counts are checked before the loop below indexes both lists up to kPages.
    if (a.size() != kPages || b.size() != kPages) {
        std::fprintf(stderr, "pages: ours %zu, Ghostscript %zu\n", a.size(), b.size());
        return false;
    }
    uint64_t differ = 0, total = 0;
    for (int p = 0; p < kPages; ++p) {
        const auto& o = a[p];
        const auto& g = b[p];
        // The paper is 1700 pixels wide: Ghostscript's fax device puts it at
        // the left of its 1728-pixel line, ours in the middle.
        constexpr size_t kPaper = 1700;
        // With our 1728-pixel line the shift is (1728 - 1700) / 2 = 14, so Ghostscript's column 0
        // is compared with our column 14.
        const size_t shift = (o[0].size() - kPaper) / 2;
        for (size_t y = 0; y < g.size() && y < o.size(); ++y)
            for (size_t x = 0; x < kPaper && x < g[y].size(); ++x) {
                ++total;
                differ += g[y][x] != o[y][x + shift];
            }
    }
    std::printf("pixels compared: %llu, differing: %llu\n", (unsigned long long)total,
                (unsigned long long)differ);
    // Integer arithmetic avoids rounding. Twenty pages of 1700 x 2200 pixels make 74,800,000
    // compared, of which 74,800 may differ. The first condition rejects a run in which nothing was
    // compared.
    return total > 0 && differ * 1000 <= total; // at most 0.1 %
}

void BM_Ours_PdfToFaxPages(benchmark::State& state) {
    for (auto _ : state)
        if (ours().empty())
            state.SkipWithError("the fax printer failed");
}

void BM_Ghostscript_TiffG4(benchmark::State& state) {
    for (auto _ : state)
        if (anchor().empty())
            state.SkipWithError("Ghostscript failed");
}

// Each repetition is one full conversion. The fixed count also puts "/iterations:1" into the
// benchmark's name, which the print_ratio call in main relies on.
BENCHMARK(BM_Ours_PdfToFaxPages)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(1);
BENCHMARK(BM_Ghostscript_TiffG4)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char home[] = "/tmp/orvl-faxbench-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    g_dir = home;
    // Set before the first spawn, which hands this process's environment on to its children.
    setenv("ORVL_HOME", home, 1);
    namespace fs = std::filesystem;
    fs::create_directories(g_dir + "/sb/filter");
    // The installed filters are linked into a private folder and the fax filter is added beside
    // them, so cupsfilter finds them all under one ServerBin and nothing has to be installed.
    for (const auto& f : fs::directory_iterator("/usr/lib/cups/filter"))
        fs::create_symlink(f.path(), g_dir + "/sb/filter/" + f.path().filename().string());
    fs::create_symlink(ORVL_FAX_FILTER, g_dir + "/sb/filter/rastertoorvlfax");
    std::ofstream(g_dir + "/cups-files.conf")
        << "ServerBin " << g_dir << "/sb\nDataDir /usr/share/cups\n";
    // The temporary stream is closed at the end of this statement, so the PDF is complete on disk
    // before a converter opens it.
    std::ofstream(g_dir + "/in.pdf", std::ios::binary) << pdf();
    std::vector<char*> args = with_interleaving(argc, argv);
    int n = int(args.size()) - 1;
    benchmark::Initialize(&n, args.data());
    int rc = 0;
    if (OutputsAgree()) {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.print_ratio("BM_Ours_PdfToFaxPages/iterations:1",
                             "BM_Ghostscript_TiffG4/iterations:1");
    } else {
        std::fprintf(stderr, "the fax pages and Ghostscript's differ\n");
        rc = 1;
    }
    benchmark::Shutdown();
    // Setting the variable to anything, even an empty string, keeps the folder with the PDF, the
    // job stream and Ghostscript's TIFF. A failed comparison reaches this point too.
    if (!std::getenv("ORVL_BENCH_KEEP"))
        fs::remove_all(home);
    else
        std::printf("kept %s\n", home);
    return rc;
}
