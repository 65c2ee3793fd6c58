// OCR seconds per page next to the tesseract program on the same page (an
// A4 page at 300 dpi with lines of text, rendered by PIL); the ratios are
// printed after the runs.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ocr/ocr.h"
#include "ratio_reporter.h"

extern char** environ;

namespace {

std::string g_dir, g_page;

int spawn_wait(const char* const* argv) {
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ))
        return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool render_page() {
    g_page = g_dir + "/page.tif";
    const char* script =
        "import sys\n"
        "from PIL import Image, ImageDraw, ImageFont\n"
        "f = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 42)\n"
        "im = Image.new('L', (2480, 3508), 255)\n"
        "d = ImageDraw.Draw(im)\n"
        "words = 'invoice order delivery account payment total amount customer number "
        "date'.split()\n"
        "for i in range(12):\n"
        "    line = ' '.join(words[(i + k) % len(words)] for k in range(8)) + ' %d' % (4711 + i)\n"
        "    d.text((200, 300 + 90 * i), line, font=f, fill=0)\n"
        "im.save(sys.argv[1], dpi=(300, 300))\n";
    const char* argv[] = {"/usr/bin/python3", "-c", script, g_page.c_str(), nullptr};
    return spawn_wait(argv) == 0;
}

void Ours_Page(benchmark::State& state) {
    std::unique_ptr<orvl::ocr::Engine> e;
    if (orvl::ocr::Engine::open("eng", &e) != orvl::ocr::kOk) {
        state.SkipWithError("no engine");
        return;
    }
    size_t words = 0;
    for (auto _ : state) {
        orvl::ocr::PageText page;
        if (e->recognize_file(g_page, 0, &page) != orvl::ocr::kOk)
            state.SkipWithError("recognition failed");
        words = page.words.size();
    }
    state.counters["words"] = double(words);
}

// Engine start included, as the program pays it on every page.
void Ours_StartAndPage(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<orvl::ocr::Engine> e;
        orvl::ocr::PageText page;
        if (orvl::ocr::Engine::open("eng", &e) != orvl::ocr::kOk ||
            e->recognize_file(g_page, 0, &page) != orvl::ocr::kOk)
            state.SkipWithError("recognition failed");
    }
}

void Tesseract_Program(benchmark::State& state) {
    const std::string out = g_dir + "/out";
    for (auto _ : state) {
        const char* argv[] = {"tesseract", g_page.c_str(), out.c_str(), "-l", "eng", nullptr};
        if (spawn_wait(argv) != 0)
            state.SkipWithError("tesseract failed");
    }
}

BENCHMARK(Ours_Page)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_StartAndPage)->Unit(benchmark::kMillisecond);
BENCHMARK(Tesseract_Program)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    char tmpl[] = "/tmp/ocr_bench.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_dir = tmpl;
    if (!render_page())
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("Ours_Page", "Tesseract_Program");
    reporter.print_ratio("Ours_StartAndPage", "Tesseract_Program");
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}
