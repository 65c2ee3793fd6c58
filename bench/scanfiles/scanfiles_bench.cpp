// Ten feeder pages, 300 dpi colour, 200 x 200 mm Grid, from SANE's test
// backend to JPEG files: read and joined into rows and written by the scan
// file writers, and (when built) scanned by the tool box's application
// tool, next to `scanimage --batch --format=jpeg` of the same pages. Pages
// of every side are decoded and compared before the runs.
#include <fcntl.h>
#include <sane/sane.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imagekit/fileformat.h"
#include "ratio_reporter.h"
#include "scanfiles/scanfiles.h"
#if ORVL_BENCH_SESSION
#include "tboxscan/job_host.h"
#include "tboxscan/scan_job.h"
#include "tboxscan/scan_source.h"
#endif

namespace sf = orvl::scanfiles;
namespace ik = orvl::imagekit;

namespace {

std::string g_dir;     // work folder: SANE's configuration, both sides' pages
std::string g_problem; // why the outputs can not be compared, if they can not
int g_pages = 10;      // the feeder's pages
int g_mm = 200;        // page width and height

const char* const kFeeder = "Automatic Document Feeder";

bool SetOption(SANE_Handle h, const char* name, const void* value) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (!d)
            return false;
        if (d->name && std::strcmp(d->name, name) == 0) {
            std::vector<char> buffer(size_t(d->size) + 1);
            if (d->type == SANE_TYPE_STRING)
                std::strncpy(buffer.data(), static_cast<const char*>(value), size_t(d->size));
            else
                std::memcpy(buffer.data(), value, sizeof(SANE_Word));
            return sane_control_option(h, i, SANE_ACTION_SET_VALUE, buffer.data(), nullptr) ==
                   SANE_STATUS_GOOD;
        }
    }
}

// Our side: the pages of the feeder into `folder` as JPEG files; the number
// of pages written, or -1.
int ScanFeederToJpeg(const std::string& folder, std::vector<std::string>* files) {
    SANE_Handle h = nullptr;
    if (sane_open("test", &h) != SANE_STATUS_GOOD)
        return -1;
    const SANE_Word dpi = SANE_FIX(300), mm = SANE_FIX(g_mm), zero = 0;
    const bool set = SetOption(h, "mode", "Color") && SetOption(h, "source", kFeeder) &&
                     SetOption(h, "test-picture", "Grid") && SetOption(h, "resolution", &dpi) &&
                     SetOption(h, "tl-x", &zero) && SetOption(h, "tl-y", &zero) &&
                     SetOption(h, "br-x", &mm) && SetOption(h, "br-y", &mm);
    int pages = set ? 0 : -1;
    std::vector<uint8_t> buffer(32 * 1024);
    sf::ImageFileSet out;
    while (pages >= 0 && pages < g_pages) {
        SANE_Status st = sane_start(h);
        if (st == SANE_STATUS_NO_DOCS)
            break;
        SANE_Parameters p{};
        if (st != SANE_STATUS_GOOD || sane_get_parameters(h, &p) != SANE_STATUS_GOOD ||
            p.format != SANE_FRAME_RGB || p.depth != 8 || p.lines <= 0) {
            pages = -1;
            break;
        }
        const sf::ImageGeometry g{uint32_t(p.pixels_per_line), uint32_t(p.lines), 24, 300, 300};
        int32_t status = sf::OpenImageFile(out, folder, 2, g);
        sf::RowJoiner joiner(uint32_t(p.bytes_per_line), g.height);
        const auto sink = [&](uint32_t first, uint32_t count, std::span<const uint8_t> rows,
                              uint32_t bpr) {
            return out.writer->WriteLines(first, count, rows, bpr);
        };
        while (status == 0) {
            SANE_Int n = 0;
            st = sane_read(h, buffer.data(), SANE_Int(buffer.size()), &n);
            if (st != SANE_STATUS_GOOD)
                break;
            status = joiner.Add(std::span<const uint8_t>(buffer.data(), size_t(n)), sink);
        }
        if (status == 0 && (st != SANE_STATUS_EOF || joiner.rows_done() != g.height))
            status = -1;
        const int32_t closed = sf::CloseImageFile(out, status != 0);
        if (status != 0 || closed != 0) {
            pages = -1;
            break;
        }
        ++pages;
    }
    sane_cancel(h);
    sane_close(h);
    if (files)
        *files = out.files;
    return pages;
}

// The number of pages scanimage's batch mode has put in place so far.
int PagesInPlace(const std::string& folder) {
    int n = 0;
    while (n < g_pages &&
           ::access((folder + "/p" + std::to_string(n + 1) + ".jpg").c_str(), F_OK) == 0)
        ++n;
    return n;
}

// One scanimage batch run; true when its last page is in place. SANE's
// test backend can leave scanimage stuck (in sane_exit after the last page,
// now and then before it): a run still going once its last page is in
// place, or making no progress for a minute, is stopped.
bool ScanimageRun(const std::string& folder) {
    const std::string mm = std::to_string(g_mm), batch = "--batch=" + folder + "/p%d.jpg",
                      count = "--batch-count=" + std::to_string(g_pages);
    const char* argv[] = {"scanimage",   "-d",
                          "test",        "--source",
                          kFeeder,       "--mode",
                          "Color",       "--resolution",
                          "300",         "--test-picture",
                          "Grid",        "-l",
                          "0",           "-t",
                          "0",           "-x",
                          mm.c_str(),    "-y",
                          mm.c_str(),    "--format=jpeg",
                          batch.c_str(), count.c_str(),
                          nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return false;
    int status = 0;
    bool exited = false;
    int seen = 0;
    auto stall = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!exited && seen < g_pages && std::chrono::steady_clock::now() < stall) {
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
        const int now = PagesInPlace(folder);
        if (now > seen) {
            seen = now;
            stall = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        }
        if (!exited && seen < g_pages)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return PagesInPlace(folder) == g_pages;
}

// The anchor: scanimage's batch scan of the same feeder, done when its last
// page is in place (batch mode renames each page there once written); a
// stuck run is tried again, up to three times. 0 when every page was written.
int ScanimageBatch(const std::string& folder) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            std::filesystem::create_directories(folder, ec);
        }
        if (ScanimageRun(folder))
            return 0;
    }
    return -1;
}

void ClearFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
}

size_t CountFiles(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        n += e.is_regular_file();
    return n;
}

bool Decode(const std::string& path, ik::FileDescriptor* desc, std::vector<uint8_t>* pixels) {
    std::unique_ptr<ik::FileReader> r;
    if (ik::FileReader::open(path, ik::Format::Jpeg, 0, &r) != ik::kOk)
        return false;
    *desc = r->descriptor();
    pixels->resize(size_t(r->line_size()) * desc->height);
    return r->read_lines(pixels->data(), desc->height) == ik::kOk;
}

#if ORVL_BENCH_SESSION
// The tool box's side: what a window would answer, answered at once.
class QuietHost : public orvl::tboxscan::JobHost {
public:
    void Progress(int) override {}
    void Preview(orvl::tboxscan::PreviewType, const orvl::tboxscan::PreviewRecord&) override {}
    void SetPreviewState(int) override {}
    int WaitPreviewAnswer() override { return orvl::tboxscan::kAccepted; }
    bool Cancelled() override { return false; }
    bool Ask(std::uint32_t) override { return true; }
    bool ShowSourceDialog(orvl::tboxscan::ScanSource&) override { return true; }
    void SettingsChanged(const orvl::quickbar::ToolSettings&) override {}
};

// An application tool's job over the feeder (the session picks the feeder
// and reads it empty): JPEG files, 300 dpi colour, then /bin/true started
// with their names. The number of files, or -1.
int SessionAppTool(const std::string& folder) {
    orvl::tboxscan::JobContext ctx;
    ctx.tool = 32784;
    ctx.settings.kind = orvl::quickbar::kApp0;
    ctx.settings.enabled = 1;
    ctx.settings.program = "/bin/true";
    ctx.settings.file_type = 2;  // JPEG
    ctx.settings.image_type = 2; // colour
    ctx.settings.resolution = 4; // 300 dpi
    ctx.settings.paper = orvl::quickbar::kCustomPaper;
    ctx.settings.width = ctx.settings.height = float(g_mm);
    ctx.temp_folder = folder;
    QuietHost host;
    orvl::tboxscan::AppScanJob job(ctx, orvl::tboxscan::MakeSaneManager(), &host);
    if (job.Start(false, true, "frontend-tester") != 0)
        return -1;
    job.Run();
    return job.status() == 0 ? int(CountFiles(folder)) : -1;
}

#endif

// Both sides scan once; their first pages must decode to the same size and
// nearly the same pixels (the same codec at the same quality).
void CompareOutputs() {
    const std::string ours = g_dir + "/ours", theirs = g_dir + "/theirs";
    ClearFolder(ours);
    ClearFolder(theirs);
    std::vector<std::string> files;
    const int pages = ScanFeederToJpeg(ours, &files);
    if (pages != g_pages || files.size() != size_t(g_pages)) {
        g_problem = "our side wrote " + std::to_string(pages) + " pages";
        return;
    }
    if (ScanimageBatch(theirs) != 0 || CountFiles(theirs) != size_t(g_pages)) {
        g_problem = "scanimage did not write " + std::to_string(g_pages) + " pages";
        return;
    }
    ik::FileDescriptor a, b;
    std::vector<uint8_t> pa, pb;
    if (!Decode(files.front(), &a, &pa) || !Decode(theirs + "/p1.jpg", &b, &pb)) {
        g_problem = "a first page does not decode";
        return;
    }
    if (a.width != b.width || a.height != b.height || pa.size() != pb.size()) {
        g_problem = "the first pages differ in size (" + std::to_string(a.width) + " x " +
                    std::to_string(a.height) + " against " + std::to_string(b.width) + " x " +
                    std::to_string(b.height) + ")";
        return;
    }
    double diff = 0;
    for (size_t i = 0; i < pa.size(); ++i)
        diff += std::abs(int(pa[i]) - int(pb[i]));
    diff /= double(pa.size());
    std::printf("first pages: %u x %u, mean difference %.4f\n", a.width, a.height, diff);
    if (diff > 1.0)
        g_problem = "the first pages' pixels differ";
#if ORVL_BENCH_SESSION
    // The application tool's pages (all the same grid) against scanimage's.
    const std::string session = g_dir + "/session";
    ClearFolder(session);
    const int written = SessionAppTool(session);
    ik::FileDescriptor c;
    std::vector<uint8_t> pc;
    std::string any;
    for (const auto& e : std::filesystem::directory_iterator(session))
        any = e.path().string();
    if (written != 10 || !Decode(any, &c, &pc) || pc.size() != pb.size()) {
        g_problem = "the application tool's pages do not match scanimage's";
        return;
    }
    double sdiff = 0;
    for (size_t i = 0; i < pc.size(); ++i)
        sdiff += std::abs(int(pc[i]) - int(pb[i]));
    sdiff /= double(pc.size());
    std::printf("application tool: %d pages, mean difference %.4f\n", written, sdiff);
    if (sdiff > 1.0)
        g_problem = "the application tool's pixels differ";
#endif
}

void Ours_ScanFilesJpeg(benchmark::State& state) {
    if (!g_problem.empty()) {
        state.SkipWithError(g_problem.c_str());
        return;
    }
    const std::string folder = g_dir + "/ours";
    for (auto _ : state) {
        state.PauseTiming();
        ClearFolder(folder);
        state.ResumeTiming();
        if (ScanFeederToJpeg(folder, nullptr) != g_pages) {
            state.SkipWithError("our side did not write every page");
            return;
        }
    }
}

#if ORVL_BENCH_SESSION
void Session_AppToolJpeg(benchmark::State& state) {
    if (!g_problem.empty()) {
        state.SkipWithError(g_problem.c_str());
        return;
    }
    const std::string folder = g_dir + "/session";
    for (auto _ : state) {
        state.PauseTiming();
        ClearFolder(folder);
        state.ResumeTiming();
        const int files = SessionAppTool(folder);
        if (files != 10) {
            state.SkipWithError(("the application tool wrote " + std::to_string(files) +
                                 " files, not the feeder's 10")
                                    .c_str());
            return;
        }
    }
}
BENCHMARK(Session_AppToolJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void Scanimage_BatchJpeg(benchmark::State& state) {
    if (!g_problem.empty()) {
        state.SkipWithError(g_problem.c_str());
        return;
    }
    const std::string folder = g_dir + "/theirs";
    for (auto _ : state) {
        state.PauseTiming();
        ClearFolder(folder);
        state.ResumeTiming();
        if (ScanimageBatch(folder) != 0) {
            state.SkipWithError("scanimage failed");
            return;
        }
    }
}

BENCHMARK(Ours_ScanFilesJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Scanimage_BatchJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes --scan_pages=N and --scan_mm=M off the command line.
void TakeOwnFlags(std::vector<char*>* args) {
    for (auto it = args->begin(); it != args->end() && *it;) {
        if (std::strncmp(*it, "--scan_pages=", 13) == 0) {
            g_pages = std::max(1, std::atoi(*it + 13));
            it = args->erase(it);
        } else if (std::strncmp(*it, "--scan_mm=", 10) == 0) {
            g_mm = std::min(200, std::max(1, std::atoi(*it + 10)));
            it = args->erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = with_interleaving(argc, argv);
    TakeOwnFlags(&args);
    int args_count = int(args.size()) - 1;
    benchmark::Initialize(&args_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(args_count, args.data()))
        return 1;
    char tmpl[] = "/tmp/scanfiles_bench.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_dir = tmpl;
    std::ofstream(g_dir + "/dll.conf") << "test\n";
    // The tool box's session sets no test picture: the device starts with
    // the grid.
    std::ofstream(g_dir + "/test.conf") << "test-picture \"Grid\"\n";
    setenv("SANE_CONFIG_DIR", g_dir.c_str(), 1);
    SANE_Int version = 0;
    sane_init(&version, nullptr);
    std::printf("%d feeder pages, %d x %d mm, 300 dpi colour Grid, to JPEG files\n", g_pages, g_mm,
                g_mm);
    CompareOutputs();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("Ours_ScanFilesJpeg/real_time", "Scanimage_BatchJpeg/real_time");
#if ORVL_BENCH_SESSION
    reporter.print_ratio("Session_AppToolJpeg/real_time", "Scanimage_BatchJpeg/real_time");
#endif
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    if (!g_problem.empty())
        std::printf("outputs not compared: %s\n", g_problem.c_str());
    // SANE's test backend can end its reader thread holding a lock of the
    // dynamic loader, which sane_exit and the exit handlers wait for: the
    // program ends without them.
    std::fflush(nullptr);
    ::_exit(g_problem.empty() ? 0 : 1);
}
