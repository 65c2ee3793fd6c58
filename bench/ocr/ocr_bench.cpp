// OCR time per page: our engine next to Tesseract's own API in process on the
// same page (an A4 page at 300 dpi with lines of text, rendered by PIL),
// with the same engine start on both sides and the same OpenMP thread limit
// (OMP_THREAD_LIMIT, set before anything starts and inherited by the
// tesseract program).
//
// Rows, in pairs that do the same job:
// - Ours_Page / TessApi_Page: engine started once, then per page: read the
//   file, recognise, give the plain text and the hOCR;
// - Ours_StartAndPage / TessApi_StartAndPage: the engine started and ended
//   for every page as well.
// Tesseract_Program (a child process per page, which also pays the process
// start and analyses the layout in its own default mode, so its text
// breaks paragraphs elsewhere) is a reference row. Before the runs the texts
// are compared: ours and the API's exactly, ours and the program's word by
// word; if they differ the benchmarks report an error and no ratio is
// printed. Ratios are medians of the repetitions.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ocr/ocr.h"
#include "ratio_reporter.h"
#include "spawn_wait.h"

extern char** environ;

namespace {

const char* kThreads = "1"; // OMP_THREAD_LIMIT on every side

std::string g_dir, g_page, g_problem;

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

// Tesseract's API as our engine drives it: diagnostics off, default engine
// mode; the page read by Leptonica (which takes its resolution from the
// file).
struct TessApi {
    tesseract::TessBaseAPI api;
    bool start() {
        api.SetVariable("debug_file", "/dev/null");
        return api.Init(nullptr, "eng", tesseract::OEM_DEFAULT) == 0;
    }
    bool page(std::string* text) {
        PIX* pix = pixRead(g_page.c_str());
        if (!pix)
            return false;
        api.SetImage(pix);
        const bool ok = api.Recognize(nullptr) == 0;
        std::unique_ptr<char[]> t(ok ? api.GetUTF8Text() : nullptr);
        std::unique_ptr<char[]> hocr(ok ? api.GetHOCRText(0) : nullptr);
        if (text && t)
            *text = t.get();
        api.Clear();
        pixDestroy(&pix);
        return ok && t && hocr;
    }
    ~TessApi() { api.End(); }
};

// The words separated by single spaces.
std::string words_of(const std::string& s) {
    std::string out;
    bool gap = false;
    for (char ch : s) {
        if (ch == ' ' || ch == '\n' || ch == '\f' || ch == '\t') {
            gap = !out.empty();
            continue;
        }
        if (gap)
            out += ' ';
        gap = false;
        out += ch;
    }
    return out;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\f'))
        s.pop_back();
    return s;
}

void compare_texts() {
    std::unique_ptr<orvl::ocr::Engine> e;
    orvl::ocr::PageText ours;
    if (orvl::ocr::Engine::open("eng", &e) != orvl::ocr::kOk ||
        e->recognize_file(g_page, 0, &ours) != orvl::ocr::kOk) {
        g_problem = "our engine failed";
        return;
    }
    TessApi t;
    std::string api;
    if (!t.start() || !t.page(&api)) {
        g_problem = "Tesseract's API failed";
        return;
    }
    const std::string out = g_dir + "/out";
    const char* argv[] = {"tesseract", g_page.c_str(), out.c_str(), "-l", "eng", nullptr};
    std::string program;
    if (spawn_wait(argv) == 0) {
        std::ifstream f(out + ".txt", std::ios::binary);
        program.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (trimmed(ours.text).empty())
        g_problem = "our engine read no text";
    else if (trimmed(ours.text) != trimmed(api))
        g_problem = "texts differ: ours and Tesseract's API";
    else if (words_of(ours.text) != words_of(program))
        g_problem = "words differ: ours and the tesseract program";
}

bool texts_agree(benchmark::State& state) {
    if (g_problem.empty())
        return true;
    state.SkipWithError(g_problem.c_str());
    return false;
}

void Ours_Page(benchmark::State& state) {
    std::unique_ptr<orvl::ocr::Engine> e;
    if (!texts_agree(state))
        return;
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

void TessApi_Page(benchmark::State& state) {
    if (!texts_agree(state))
        return;
    TessApi t;
    if (!t.start()) {
        state.SkipWithError("no engine");
        return;
    }
    for (auto _ : state)
        if (!t.page(nullptr))
            state.SkipWithError("recognition failed");
}

void Ours_StartAndPage(benchmark::State& state) {
    if (!texts_agree(state))
        return;
    for (auto _ : state) {
        std::unique_ptr<orvl::ocr::Engine> e;
        orvl::ocr::PageText page;
        if (orvl::ocr::Engine::open("eng", &e) != orvl::ocr::kOk ||
            e->recognize_file(g_page, 0, &page) != orvl::ocr::kOk)
            state.SkipWithError("recognition failed");
    }
}

void TessApi_StartAndPage(benchmark::State& state) {
    if (!texts_agree(state))
        return;
    for (auto _ : state) {
        TessApi t;
        if (!t.start() || !t.page(nullptr))
            state.SkipWithError("recognition failed");
    }
}

void Tesseract_Program(benchmark::State& state) {
    if (!texts_agree(state))
        return;
    const std::string out = g_dir + "/out";
    for (auto _ : state) {
        const char* argv[] = {"tesseract", g_page.c_str(), out.c_str(), "-l", "eng", nullptr};
        if (spawn_wait(argv) != 0)
            state.SkipWithError("tesseract failed");
    }
    state.SetLabel("reference: pays a process start");
}

BENCHMARK(Ours_Page)->Unit(benchmark::kMillisecond);
BENCHMARK(TessApi_Page)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_StartAndPage)->Unit(benchmark::kMillisecond);
BENCHMARK(TessApi_StartAndPage)->Unit(benchmark::kMillisecond);
BENCHMARK(Tesseract_Program)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Before any engine starts, so that both sides and the child see it.
    setenv("OMP_THREAD_LIMIT", kThreads, 1);
    std::vector<char*> args = with_interleaving(argc, argv);
    int args_count = int(args.size()) - 1;
    benchmark::Initialize(&args_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(args_count, args.data()))
        return 1;
    char tmpl[] = "/tmp/ocr_bench.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_dir = tmpl;
    if (!render_page())
        return 1;
    compare_texts();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("OMP_THREAD_LIMIT=%s on every side\n", kThreads);
    reporter.print_ratio("Ours_Page", "TessApi_Page");
    reporter.print_ratio("Ours_StartAndPage", "TessApi_StartAndPage");
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return g_problem.empty() ? 0 : 1;
}
