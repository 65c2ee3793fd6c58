// Print stream benchmark.
//
// Spool: a 600-dpi Letter page (5104 x 6600, text-like) spooled through the
// spooling interface (model 44: device raster coding 0x4104 and the print
// stream around it), next to libtiff coding the same page in G4
// (TIFFWriteEncodedStrip into a memory file) in the same run. Both outputs
// are decoded back and compared with the page before timing.
//
// Parse: the spooled stream of several pages parsed with a data callback
// that copies the print data out, next to memcpy of the same bytes (MB/s).
#include "spoolbridge/spoolbridge.h"
#include "streamreader/streamreader.h"

#include "pagecodec/imgconvert.h"

#include "../common/ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Times spooling against G4 coding, and stream parsing against a plain copy. Page() builds the one
// image both coders receive; Spool sends it through the spooling calls while Collect gathers the
// output in a vector, and TiffG4 writes into a MemFile. OutputsAgree undoes both codings and
// compares the bytes, and main runs the benchmarks only if that succeeds. Page() and Stream()
// build their data on first use and keep it, so the benchmarks get the same bytes in each
// iteration. MedianRatioReporter keeps the single runs and prints the two ratios at the end.
constexpr uint32_t kWidth = 5104, kHeight = 6600, kRow = kWidth / 8;

// Text-like page: lines of glyph-sized blobs in the margins of a Letter page.
const std::vector<uint8_t>& Page() {
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> p(size_t(kRow) * kHeight, 0);
        uint32_t x = 12345;
        for (uint32_t line = 0; line < 100; ++line) {
            // The last line starts at 300 + 99 * 60 = 6240 and ends before row 6280, inside the
            // page.
            const uint32_t top = 300 + line * 60;
            for (uint32_t word = 0; word < 60; ++word) {
                x = x * 1103515245u + 12345u;
                // Words step by 9 bytes, shift by 0 to 15 and are 2 to 7 bytes long, so they can
                // overlap, and the later one overwrites. The furthest end is 40 + 59 * 9 + 15 + 7
                // = 593, below the limit of 598.
                const uint32_t start = 40 + word * 9 + (x >> 28);
                const uint32_t len = 2 + (x >> 20) % 6;
                for (uint32_t y = top; y < top + 40 && y < kHeight; ++y)
                    for (uint32_t b = start; b < std::min(start + len, kRow - 40); ++b) {
                        x = x * 1103515245u + 12345u;
                        // Every seventh row of a blob is solid black. The others keep only the two
                        // outer bits at each end of a byte, which gives many short runs. x
                        // advances on solid rows too, so the pattern does not depend on which rows
                        // are solid.
                        p[size_t(y) * kRow + b] =
                            static_cast<uint8_t>((y - top) % 7 == 0 ? 0xFF : (x >> 24) & 0xC3);
                    }
            }
        }
        return p;
    }();
    return page;
}

// ---- our spooling ----

struct Driver {
    // Answers the spooler's questions about the device. The page size and resolution here must
    // match what Page() builds and TiffG4 declares, or the two sides would code different pages.
    // Unlisted codes get 0, so *v is set in each case.
    static int32_t Query(void*, uint32_t, uint32_t code, uint32_t* v) {
        switch (code) {
        case 1:
            *v = 1;
            break;
        case 2:
        case 3:
            *v = 600;
            break;
        case 5:
            *v = 44;
            break;
        case 6:
            *v = kWidth;
            break;
        case 7:
            *v = kHeight;
            break;
        default:
            *v = 0;
            break;
        }
        return 0;
    }
};

// user carries the address of the output vector, and returning n reports the whole block as taken.
int32_t Collect(uintptr_t user, const uint8_t* b, uint16_t n) {
    auto* out = reinterpret_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), b, b + n);
    return n;
}

void Spool(std::vector<uint8_t>& out, int pages) {
    out.clear();
    // job goes in holding the address of out, which Collect receives as its user value, and serves
    // as the handle in the calls after the open.
    OVJOB job = reinterpret_cast<uintptr_t>(&out);
    if (OVOpenJobEx("bench", "page", 0, nullptr, Driver::Query, Collect, &job) != OV_SUCCESS)
        std::abort();
    const std::vector<uint8_t>& page = Page();
    for (int p = 0; p < pages; ++p) {
        OVStartSpoolPage(job, nullptr);
        // Each call passes 50 whole rows, 638 * 50 = 31900 bytes, which fits the 16-bit length; a
        // page takes 132 calls.
        for (size_t at = 0; at < page.size(); at += kRow * 50)
            OVWriteSpool(job, page.data() + at,
                         uint16_t(std::min<size_t>(kRow * 50, page.size() - at)), nullptr);
        OVEndSpoolPage(job, nullptr);
    }
    OVCloseJob(job, nullptr);
}

// ---- libtiff G4 into memory ----

struct MemFile {
    std::vector<uint8_t> data;
    toff_t pos = 0;
};
tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    // A seek may leave pos past the end; left is then 0 and the read returns 0 bytes instead of
    // wrapping around.
    const toff_t left = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
    const tsize_t k = static_cast<tsize_t>(std::min<toff_t>(left, toff_t(n)));
    std::memcpy(buf, m->data.data() + m->pos, size_t(k));
    m->pos += toff_t(k);
    return k;
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    // Grows only when the write passes the end, because libtiff also goes back to overwrite
    // earlier bytes such as the directory offset in the header.
    if (m->pos + toff_t(n) > m->data.size())
        m->data.resize(m->pos + toff_t(n));
    std::memcpy(m->data.data() + m->pos, buf, size_t(n));
    m->pos += toff_t(n);
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    // toff_t is unsigned, so a negative offset works through wraparound. Any whence other than
    // SEEK_SET and SEEK_CUR counts from the end.
    m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->data.size() + off;
    return m->pos;
}
int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemFile*>(h)->data.size();
}
// Returning 0 declines memory mapping, so libtiff reads through MemRead.
int MemMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

void TiffG4(MemFile& m) {
    // clear() keeps the capacity, so repeated runs reuse the buffer.
    m.data.clear();
    m.pos = 0;
    TIFF* t = TIFFClientOpen("mem", "w", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                             MemUnmap);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // One strip holds the whole page, which lets a single write of strip 0 code it all.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 600.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 600.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The cast is there because libtiff takes a non-const pointer. Page() is shared by the whole
    // run, so nothing may write through this reference.
    std::vector<uint8_t>& page = const_cast<std::vector<uint8_t>&>(Page());
    if (TIFFWriteEncodedStrip(t, 0, page.data(), tmsize_t(page.size())) < 0)
        std::abort();
    // Closing writes the directory; m.data is a complete file only after this call.
    TIFFClose(t);
}

// ---- parsing ----

struct ParseOut {
    std::vector<uint8_t> data;
    size_t at = 0;
};

void OnData(void* u, const uint8_t* b, uint32_t n, uint32_t* c) {
    auto* o = static_cast<ParseOut*>(u);
    std::memcpy(o->data.data() + o->at, b, n);
    o->at += n;
    *c = n;
}

// Uses a new parser for each call and starts again at the front of out.data, so one ParseOut can
// serve many iterations. Returns the number of print data bytes copied.
size_t ParseAll(const std::vector<uint8_t>& s, ParseOut& out) {
    out.at = 0;
    PSFParser* p = nullptr;
    PSFParseInit(&p, &out, nullptr, nullptr, nullptr, nullptr, OnData);
    size_t at = 0;
    while (at < s.size()) {
        uint32_t consumed = 0, error = 0;
        if (!PSFParseStream(p, s.data() + at, uint32_t(s.size() - at), &consumed, &error))
            std::abort();
        // A call may take only part of what it is offered, so the next one resumes after the
        // consumed bytes.
        at += consumed;
    }
    PSFParseShutdown(&p);
    return out.at;
}

const std::vector<uint8_t>& Stream() {
    static const std::vector<uint8_t> s = [] {
        std::vector<uint8_t> out;
        Spool(out, 8);
        return out;
    }();
    return s;
}

// ---- checks before timing ----

std::vector<uint8_t> DecodeDevice(const std::vector<uint8_t>& coded) {
    ImgConvert c;
    int error = 0;
    c.Initialize(0x4104, kWidth, IMG_BO_LSB_FIRST, IMG_ENC_BILEVEL, IMG_BO_MSB_FIRST, 65536, error);
    std::vector<uint8_t> out, block(65536);
    bool given = false;
    for (;;) {
        IMG_PROCESS_STS st = 0;
        if (!c.RunEngine(st))
            break;
        if (st == IMG_STS_NEED_INPUT) {
            // The first request gets all the coded bytes; later ones get null and 0, as nothing is
            // left.
            c.ProvideInput(given ? nullptr : coded.data(), given ? 0 : uint32_t(coded.size()));
            given = true;
        } else if (st == IMG_STS_OUTPUT_WAITING) {
            uint32_t got = 0;
            c.GetOutput(block.data(), 65536, got);
            // Only got bytes of the block are valid, and the rest may be left from an earlier
            // round.
            out.insert(out.end(), block.begin(), block.begin() + got);
        } else {
            break;
        }
    }
    c.Terminate(error);
    return out;
}

bool OutputsAgree() {
    std::vector<uint8_t> stream;
    Spool(stream, 1);
    ParseOut parsed;
    parsed.data.resize(stream.size());
    // The argument is evaluated before the resize, so parsing sees the full-size buffer, which is
    // then cut to the bytes delivered.
    parsed.data.resize(ParseAll(stream, parsed));
    if (DecodeDevice(parsed.data) != Page()) {
        std::fprintf(stderr, "spooled page does not decode back\n");
        return false;
    }
    MemFile m;
    TiffG4(m);
    // Writing left pos where it last stood, so it is rewound before the file is opened for
    // reading.
    m.pos = 0;
    TIFF* t = TIFFClientOpen("mem", "r", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                             MemUnmap);
    std::vector<uint8_t> back(Page().size());
    // A failed open or a short read both count as failure, since the byte count must equal the
    // page size.
    const bool ok = t && TIFFReadEncodedStrip(t, 0, back.data(), tmsize_t(back.size())) ==
                             tmsize_t(back.size());
    if (t)
        TIFFClose(t);
    if (!ok || back != Page()) {
        std::fprintf(stderr, "libtiff G4 page does not decode back\n");
        return false;
    }
    std::printf("page %ux%u: print stream %zu bytes, G4 %zu bytes\n", kWidth, kHeight,
                stream.size(), m.data.size());
    return true;
}

void BM_Ours_SpoolPage(benchmark::State& state) {
    std::vector<uint8_t> out;
    // Reserved outside the loop; Spool clears the vector but keeps its capacity, so iterations do
    // not pay for regrowth.
    out.reserve(4 << 20);
    for (auto _ : state) {
        Spool(out, 1);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Libtiff_G4Page(benchmark::State& state) {
    MemFile m;
    m.data.reserve(4 << 20);
    for (auto _ : state) {
        TiffG4(m);
        benchmark::DoNotOptimize(m.data.data());
    }
}

void BM_Ours_Parse(benchmark::State& state) {
    // Fetched before the loop, so that spooling the eight pages is not timed.
    const std::vector<uint8_t>& s = Stream();
    ParseOut out;
    out.data.resize(s.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseAll(s, out));
    // Counts the whole stream, not just the print data, so the rate uses the same byte count as
    // BM_Memcpy.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

void BM_Memcpy(benchmark::State& state) {
    const std::vector<uint8_t>& s = Stream();
    std::vector<uint8_t> out(s.size());
    for (auto _ : state) {
        std::memcpy(out.data(), s.data(), s.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as read, so the memcpy is not removed.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

BENCHMARK(BM_Ours_SpoolPage)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Libtiff_G4Page)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Ours_Parse)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The median of the repetitions of each benchmark.
class MedianRatioReporter : public RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Skips failed runs and the aggregate rows the library adds for repetitions, which would
        // otherwise enter the median as samples. The key is the bare function name, without the
        // repetition suffix, so main can look it up. Times are in the unit the benchmark was
        // registered with.
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                all_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
        RatioReporter::ReportRuns(runs);
    }
    // A ratio above 1 means ours took longer. unit is only a label and must match the registered
    // time unit. A benchmark without samples, for example one filtered out, has median 0 and
    // prints nothing.
    void print_median_ratio(const std::string& ours, const std::string& anchor,
                            const char* unit) const {
        const double a = median(ours), b = median(anchor);
        if (a <= 0 || b <= 0)
            return;
        std::printf("ratio %s / %s = %.2f (median %.3f %s vs %.3f %s)\n", ours.c_str(),
                    anchor.c_str(), a / b, a, unit, b, unit);
    }

private:
    double median(const std::string& name) const {
        auto it = all_.find(name);
        if (it == all_.end() || it->second.empty())
            return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        // Five repetitions give v[2]; an even count such as 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    std::map<std::string, std::vector<double>> all_;
};

} // namespace

int main(int argc, char** argv) {
    // The spooling interface reads its settings from an instance folder: a
    // private one for the run.
    char home[] = "/tmp/orvl-psfbench-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    setenv("ORVL_HOME", home, 1);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever remains is unknown and
    // stops the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int rc = 0;
    if (OutputsAgree()) {
        MedianRatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.print_median_ratio("BM_Ours_SpoolPage", "BM_Libtiff_G4Page", "ms per page");
        reporter.print_median_ratio("BM_Ours_Parse", "BM_Memcpy", "us per stream");
    } else {
        rc = 1;
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return rc;
}
