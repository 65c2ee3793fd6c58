// Streaming JPEG decode of an A4 colour page (300 dpi) to raw lines next to
// libjpeg-turbo decoding the same bytes in process into the same lines (the
// anchor). Before the runs the two outputs are compared byte for byte; if
// they differ both benchmarks report an error and no ratio is printed.
//
// Two reference rows: djpeg on the same file (pays a process start, so it
// is no anchor), and the streaming path's temporary file on its own (the
// converter writes the input to a file in the instance's tmp folder, closes
// it and reads it back before decoding): the same writes, read-back and
// removal without any decoding, to show what the file costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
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
#include "instance/instance.h"
#include "jpegbridge/jpegbridge.h"
#include "ratio_reporter.h"

extern char** environ;

namespace {

constexpr size_t kBlock = 65536; // input and output blocks of the stream

std::string g_dir, g_file;
std::vector<char> g_jpeg;
std::string g_problem; // set when the outputs differ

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

// Our streaming converter; the lines go to `out` (grown as needed). False
// when the stream fails.
bool stream_decode(std::vector<uint8_t>& out, size_t& total) {
    int status = 0;
    OVCImageConvert* h = OVCImageConvertInitialize(3, 9, 0, &status);
    if (!h)
        return false;
    for (size_t at = 0; at < g_jpeg.size(); at += kBlock) {
        const size_t n = std::min<size_t>(kBlock, g_jpeg.size() - at);
        OVCWriteImageData(h, g_jpeg.data() + at, uint32_t(n), at + n == g_jpeg.size(), &status);
    }
    total = 0;
    while (OVCImageConvertNextOperation(h) == OVC_GIVING_OUTPUT) {
        if (out.size() < total + kBlock)
            out.resize(total + kBlock);
        uint32_t got = 0;
        OVCReadImageData(h, out.data() + total, uint32_t(kBlock), &got);
        total += got;
    }
    const bool ok = OVCImageConvertNextOperation(h) == OVC_FINISHED;
    OVCImageConvertClose(&h);
    return ok;
}

// libjpeg-turbo from memory, lines into `out`; the bytes made.
size_t libjpeg_decode(std::vector<uint8_t>& out) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(g_jpeg.data()),
                 (unsigned long)g_jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * cinfo.output_components;
    const size_t total = stride * cinfo.output_height;
    if (out.size() < total)
        out.resize(total);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + size_t(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return total;
}

void compare_outputs() {
    std::vector<uint8_t> ours, theirs;
    size_t n = 0;
    if (!stream_decode(ours, n)) {
        g_problem = "the stream did not finish";
        return;
    }
    const size_t m = libjpeg_decode(theirs);
    if (n != m)
        g_problem = "sizes differ: ours " + std::to_string(n) + ", libjpeg " + std::to_string(m);
    else if (!std::equal(ours.begin(), ours.begin() + long(n), theirs.begin()))
        g_problem = "decoded pixels differ from libjpeg's";
}

bool outputs_agree(benchmark::State& state) {
    if (g_problem.empty())
        return true;
    state.SkipWithError(g_problem.c_str());
    return false;
}

void Stream_Decode(benchmark::State& state) {
    if (!outputs_agree(state))
        return;
    std::vector<uint8_t> out;
    size_t total = 0;
    for (auto _ : state) {
        if (!stream_decode(out, total)) {
            state.SkipWithError("the stream did not finish");
            break;
        }
    }
    state.counters["bytes_out"] = double(total);
}

void Libjpeg_Decode(benchmark::State& state) {
    if (!outputs_agree(state))
        return;
    std::vector<uint8_t> out;
    size_t total = 0;
    for (auto _ : state)
        total = libjpeg_decode(out);
    state.counters["bytes_out"] = double(total);
}

// Reference: what the stream's temporary file costs without decoding.
void TempFile_Only(benchmark::State& state) {
    const std::string folder = orvl::instance::path(orvl::instance::Folder::Tmp);
    std::vector<char> back(g_jpeg.size());
    for (auto _ : state) {
        std::string path = folder + "/OVIMGXXXXXX";
        const int fd = mkostemp(path.data(), O_CLOEXEC);
        bool ok = fd >= 0;
        for (size_t at = 0; ok && at < g_jpeg.size(); at += kBlock) {
            const size_t n = std::min<size_t>(kBlock, g_jpeg.size() - at);
            ok = write(fd, g_jpeg.data() + at, n) == ssize_t(n);
        }
        if (fd >= 0)
            close(fd);
        const int rd = ok ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        ok = rd >= 0 && read(rd, back.data(), back.size()) == ssize_t(back.size());
        if (rd >= 0)
            close(rd);
        unlink(path.c_str());
        if (!ok) {
            state.SkipWithError("temporary file failed");
            break;
        }
    }
    state.SetLabel("reference: the temporary file alone");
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
    state.SetLabel("reference: pays a process start");
}

BENCHMARK(Stream_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(Libjpeg_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(TempFile_Only)->Unit(benchmark::kMillisecond);
BENCHMARK(Djpeg_Process)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = with_interleaving(argc, argv);
    int args_count = int(args.size()) - 1;
    benchmark::Initialize(&args_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(args_count, args.data()))
        return 1;
    char tmpl[] = "/tmp/jpegbridge_bench.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_dir = tmpl;
    setenv("ORVL_HOME", g_dir.c_str(), 1); // the stream's temporary files
    make_page();
    compare_outputs();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("Stream_Decode", "Libjpeg_Decode");
    const double ours = reporter.median_time("Stream_Decode");
    const double file = reporter.median_time("TempFile_Only");
    if (ours > 0 && file > 0)
        std::printf("temporary file alone: %.3f ms, %.1f%% of the stream's median time\n", file,
                    100.0 * file / ours);
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return g_problem.empty() ? 0 : 1;
}
