// Streaming JPEG decode of an A4 colour page (300 dpi) next to djpeg on the
// same file, as a child process, and libjpeg's plain decode loop in
// process; the ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imagekit/imagekit.h"
#include "jpegbridge/jpegbridge.h"
#include "ratio_reporter.h"

extern char** environ;

namespace {

std::string g_dir, g_file;
std::vector<char> g_jpeg;

// A colour page with smooth areas, blocks and thin lines, like a scanned
// form.
void make_page() {
    namespace ik = orvl::imagekit;
    ik::Image img;
    ik::Image::create(2480, 3508, ik::ImageClass::Rgb, 24, &img);
    for (uint32_t y = 0; y < img.height(); ++y) {
        uint8_t* l = img.line(y);
        for (uint32_t x = 0; x < img.width(); ++x) {
            const bool rule = y % 120 < 3 || ((x / 40) % 7 == 0 && y % 120 < 60 && y > 400);
            const bool block = (x / 300 + y / 300) % 5 == 0;
            l[3 * x] = rule ? 20 : block ? 200 : uint8_t(240 - y / 40);
            l[3 * x + 1] = rule ? 20 : block ? 120 : uint8_t(235 - x / 30);
            l[3 * x + 2] = rule ? 40 : block ? 60 : 230;
        }
    }
    img.set_resolution_dpi(300, 300);
    g_file = g_dir + "/page.jpg";
    if (ik::save(img, g_file, ik::Format::Jpeg, 85) != ik::kOk)
        std::abort();
    std::ifstream f(g_file, std::ios::binary);
    g_jpeg.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Stream_Decode(benchmark::State& state) {
    std::vector<char> out(1 << 20);
    size_t total = 0;
    for (auto _ : state) {
        int status = 0;
        OVCImageConvert* h = OVCImageConvertInitialize(3, 9, 0, &status);
        for (size_t at = 0; at < g_jpeg.size(); at += 65536) {
            const size_t n = std::min<size_t>(65536, g_jpeg.size() - at);
            OVCWriteImageData(h, g_jpeg.data() + at, uint32_t(n), at + n == g_jpeg.size(), &status);
        }
        total = 0;
        while (OVCImageConvertNextOperation(h) == OVC_GIVING_OUTPUT) {
            uint32_t got = 0;
            OVCReadImageData(h, out.data(), uint32_t(out.size()), &got);
            total += got;
        }
        if (OVCImageConvertNextOperation(h) != OVC_FINISHED)
            state.SkipWithError("the stream did not finish");
        OVCImageConvertClose(&h);
    }
    state.counters["bytes_out"] = double(total);
}

void Djpeg_Process(benchmark::State& state) {
    for (auto _ : state) {
        const char* argv[] = {"djpeg", "-pnm", "-outfile", "/dev/null", g_file.c_str(), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char**>(argv), environ)) {
            state.SkipWithError("djpeg did not start");
            break;
        }
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
            state.SkipWithError("djpeg failed");
    }
}

void Libjpeg_Decode(benchmark::State& state) {
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(g_jpeg.data()),
                     (unsigned long)g_jpeg.size());
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        std::vector<JSAMPLE> line(size_t(cinfo.output_width) * cinfo.output_components);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = line.data();
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(line.data());
    }
}

BENCHMARK(Stream_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(Djpeg_Process)->Unit(benchmark::kMillisecond);
BENCHMARK(Libjpeg_Decode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    char tmpl[] = "/tmp/jpegbridge_bench.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_dir = tmpl;
    setenv("ORVL_HOME", g_dir.c_str(), 1); // the stream's temporary files
    make_page();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("Stream_Decode", "Djpeg_Process");
    reporter.print_ratio("Stream_Decode", "Libjpeg_Decode");
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return 0;
}
