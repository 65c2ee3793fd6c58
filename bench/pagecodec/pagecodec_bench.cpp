// Fax coder benchmark: our MH, MR and MMR coders against libtiff's CCITT
// codec on A4 fine pages (1728 x 2200) of two kinds, text and halftone
// (dithered), each side doing the same job on the same input.
//
// Decoding: coded bytes (our encoder's output; libtiff reads them from the
// page-image container file we write, opened before the clock starts) to
// packed pixel rows, 1 = black. Ours goes through ImgConvert to uncompressed
// rows. Two reference rows without anchor: our decoder to change lists only
// (no pixels), and our decoder with rows filled by this program straight
// into the page (no converter, no output buffer to copy from).
// Encoding: packed pixel rows to coded bytes; libtiff gets the vertical
// resolution (196 dpi) so that its MR uses K = 4 as ours does. Both sides
// write into an output buffer given room before the clock starts.
//
// Before a benchmark runs, every page is checked: both decoders' pixels must
// be the page's, and libtiff's coded bytes must equal ours (or, where the
// two codings differ bit for bit, decode back to the page with both
// decoders). A failed check skips the benchmark with an error and no ratio
// is printed. One iteration codes one page; the ratios are the medians of
// the repetitions (run with --benchmark_repetitions=5), which run in random
// interleaved order unless --benchmark_enable_random_interleaving=false.
#include "../common/ratio_reporter.h"
#include "pagecodec/pagecodec.h"
#include "textpage.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using orvl::pagecodec::pagebench::HalftonePage;
using orvl::pagecodec::pagebench::Page;
using orvl::pagecodec::pagebench::TextPage;

namespace {

using Clock = std::chrono::steady_clock;

#ifdef NDEBUG
constexpr uint32_t kPages[2] = {40, 10}; // text, halftone
#else
constexpr uint32_t kPages[2] = {2, 1}; // keeps the smoke run of a debug build short
#endif
constexpr uint32_t kWidth = 1728;
constexpr uint32_t kHeight = 2200;
constexpr uint32_t kStride = (kWidth + 7) / 8;
constexpr size_t kPageBytes = size_t(kStride) * kHeight;

const IMG_ENCODING kEncodings[3] = {IMG_ENC_MH, IMG_ENC_MR, IMG_ENC_MMR};
const char* const kEncNames[3] = {"MH", "MR", "MMR"};
const char* const kKindNames[2] = {"text", "halftone"};

// ---- libtiff over a memory buffer ----

struct MemFile {
    std::vector<uint8_t> data;
    toff_t pos = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    const toff_t left = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
    const tsize_t k = static_cast<tsize_t>(std::min<toff_t>(left, static_cast<toff_t>(n)));
    std::memcpy(buf, m->data.data() + m->pos, static_cast<size_t>(k));
    m->pos += static_cast<toff_t>(k);
    return k;
}

tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    if (m->pos + static_cast<toff_t>(n) > m->data.size())
        m->data.resize(m->pos + static_cast<toff_t>(n));
    std::memcpy(m->data.data() + m->pos, buf, static_cast<size_t>(n));
    m->pos += static_cast<toff_t>(n);
    return n;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    if (whence == SEEK_SET)
        m->pos = off;
    else if (whence == SEEK_CUR)
        m->pos += off;
    else
        m->pos = m->data.size() + off;
    return m->pos;
}

int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemFile*>(h)->data.size();
}
int MemMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* MemOpen(MemFile& m, const char* mode) {
    m.pos = 0;
    return TIFFClientOpen("mem", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                          MemUnmap);
}

// ---- our side ----

// Codes the page into out (emptied first; the caller may give it room, as
// libtiff's output buffer gets before the clock starts). The coder's output
// is taken straight into out's free end.
void EncodeOurs(const Page& page, IMG_ENCODING enc, std::vector<uint8_t>& out) {
    ImgLine line;
    ImgEncode coder;
    int error = 0;
    line.InitializeClass(page.width);
    coder.InitializePage(page.width, enc, IMG_BO_MSB_FIRST, 65536, error);
    out.clear();
    IMG_PROCESS_STS st = 0;
    auto drain = [&] {
        for (;;) {
            coder.Process(st);
            if (st != IMG_STS_OUTPUT_WAITING)
                return;
            const size_t at = out.size();
            if (out.capacity() - at < 65536)
                out.reserve(std::max(out.capacity() * 2, at + 65536));
            out.resize(at + 65536);
            uint32_t got = 0;
            coder.GetEncodedData(out.data() + at, 65536, got);
            out.resize(at + got);
        }
    };
    for (uint32_t y = 0; y < page.height; ++y) {
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, page.Row(y));
        coder.ProcessLine(line);
        drain();
        line.UpdateReferenceLine();
    }
    coder.EndPage();
    drain();
    coder.Terminate();
}

std::vector<uint8_t> EncodeOurs(const Page& page, IMG_ENCODING enc) {
    std::vector<uint8_t> out;
    EncodeOurs(page, enc, out);
    return out;
}

// Coded bytes to packed rows (1 = black) through the stream converter; the
// number of bytes made, or -1 on a decoding error.
long PixelsOurs(const std::vector<uint8_t>& data, IMG_ENCODING enc, std::vector<uint8_t>& rows) {
    ImgConvert cv;
    int error = 0;
    if (!cv.Initialize(enc, kWidth, IMG_BO_MSB_FIRST, IMG_ENC_BILEVEL, IMG_BO_MSB_FIRST, 65536,
                       error))
        return -1;
    cv.ProvideInput(data.data(), static_cast<uint32_t>(data.size()));
    cv.ProvideInput(nullptr, 0);
    size_t at = 0;
    for (;;) {
        IMG_PROCESS_STS st = 0;
        if (!cv.RunEngine(st))
            return -1;
        if (st == IMG_STS_PAGE_DONE)
            break;
        if (st != IMG_STS_OUTPUT_WAITING || at >= rows.size())
            return -1;
        uint32_t got = 0;
        cv.GetOutput(rows.data() + at, static_cast<uint32_t>(rows.size() - at), got);
        at += got;
    }
    cv.Terminate(error);
    return static_cast<long>(at);
}

// Decodes the coded bytes line by line (at most `most` lines), giving each
// line to `take`; the number of lines.
template <typename Take>
uint32_t DecodeLines(const std::vector<uint8_t>& data, IMG_ENCODING enc, uint32_t most, Take take) {
    ImgLine line;
    ImgDecode dec;
    line.InitializeClass(kWidth);
    dec.InitializePage(enc, kWidth, IMG_BO_MSB_FIRST, line);
    dec.ProcessInputBuffer(data.data(), static_cast<uint32_t>(data.size()));
    dec.ProcessInputBuffer(nullptr, 0);
    uint32_t lines = 0;
    IMG_PROCESS_STS st = 0;
    while (lines < most && dec.Process(st) && st == IMG_STS_LINE_READY) {
        take(line, lines);
        ++lines;
        line.UpdateReferenceLine();
    }
    int error = 0;
    dec.EndPage(error);
    return lines;
}

// Coded bytes to change lists only; the number of lines.
uint32_t ChangesOurs(const std::vector<uint8_t>& data, IMG_ENCODING enc) {
    return DecodeLines(data, enc, UINT32_MAX, [](const ImgLine& line, uint32_t) {
        benchmark::DoNotOptimize(line.Changes());
    });
}

// Reference only: our decoder with the rows filled here from the change
// lists a 64-bit word at a time (each change flips a bit of a change map; a
// running xor over the map gives the pixels). The row shows the decoder
// with a pixel writer and nothing else around it.
void FillRow(const uint32_t* e, uint8_t* row, std::vector<uint64_t>& map) {
    constexpr uint32_t words = (kWidth + 63) / 64;
    map.assign(words, 0);
    for (uint32_t i = 0; e[i] < kWidth; ++i)
        map[e[i] >> 6] ^= 0x8000000000000000ull >> (e[i] & 63);
    uint64_t carry = 0;
    for (uint32_t k = 0; k < words; ++k) {
        uint64_t x = map[k];
        x ^= x >> 1;
        x ^= x >> 2;
        x ^= x >> 4;
        x ^= x >> 8;
        x ^= x >> 16;
        x ^= x >> 32;
        x ^= carry;
        carry = (x & 1) ? ~0ull : 0;
        const uint64_t v = __builtin_bswap64(x);
        std::memcpy(row + k * 8, &v, std::min<uint32_t>(8, kStride - k * 8));
    }
}

long PixelsDecoderFill(const std::vector<uint8_t>& data, IMG_ENCODING enc,
                       std::vector<uint8_t>& rows, std::vector<uint64_t>& map) {
    const uint32_t lines = DecodeLines(data, enc, kHeight, [&](const ImgLine& line, uint32_t y) {
        FillRow(line.Changes(), rows.data() + size_t(y) * kStride, map);
    });
    return long(lines) * kStride;
}

// Our container file with one page, read back into memory for libtiff.
MemFile ContainerOf(const std::vector<uint8_t>& data, IMG_ENCODING enc, uint32_t lines) {
    MemFile m;
    const int fd = memfd_create("pagecodec-bench", 0);
    if (fd < 0)
        return m;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ImgFileRaw file;
    int error = 0;
    file.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error);
    file.InitializePageWrite(1, enc, kWidth, 204, 196, IMG_BO_MSB_FIRST, error);
    file.WritePageData(data.data(), static_cast<uint32_t>(data.size()), error);
    file.SetLineCount(lines);
    file.EndPage(error);
    uint32_t length = 0;
    file.GetFileLength(length);
    file.Close(1, error);
    m.data.resize(length);
    if (pread(fd, m.data.data(), length, 0) != static_cast<ssize_t>(length))
        m.data.clear();
    close(fd);
    return m;
}

// ---- libtiff's side ----

// Decodes the open file's page into rows; the bytes made or -1.
long PixelsLibtiff(TIFF* tif, std::vector<uint8_t>& rows) {
    return tif ? static_cast<long>(
                     TIFFReadEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size())))
               : -1;
}

// A new file for libtiff's encoder with the page's tags set.
TIFF* LibtiffWriter(MemFile& f, int e) {
    TIFF* tif = MemOpen(f, "w");
    if (!tif)
        return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // libtiff picks K from the vertical resolution: 4 above 150 dpi.
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0f);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, e == 2 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
    if (e == 1)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    return tif;
}

// libtiff's coded bytes of the page (the raw strip of the file it wrote).
std::vector<uint8_t> EncodeLibtiff(const Page& page, int e) {
    std::vector<uint8_t> out;
    MemFile f;
    TIFF* tif = LibtiffWriter(f, e);
    if (!tif)
        return out;
    const tmsize_t wrote = TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(page.bits.data()),
                                                 tmsize_t(page.bits.size()));
    TIFFClose(tif);
    if (wrote < 0)
        return out;
    tif = MemOpen(f, "rm");
    if (!tif)
        return out;
    uint64_t* counts = nullptr;
    if (TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
        out.resize(static_cast<size_t>(counts[0]));
        if (TIFFReadRawStrip(tif, 0, out.data(), tmsize_t(out.size())) != tmsize_t(out.size()))
            out.clear();
    }
    TIFFClose(tif);
    return out;
}

// ---- the corpus and its check ----

struct Corpus {
    std::vector<Page> pages;
    // Per encoding (0 MH, 1 MR, 2 MMR) and page: our coded bytes and the
    // container file holding them for libtiff.
    std::vector<std::vector<uint8_t>> coded[3];
    std::vector<MemFile> files[3];
    // Per encoding: empty when every page passed the check, else what failed.
    std::string problem[3];
    bool checked[3] = {false, false, false};
    uint32_t identicalBytes[3] = {0, 0, 0}; // pages whose codings are equal bit for bit
};

Corpus& GetCorpus(int kind) {
    static std::map<int, Corpus> corpora;
    auto it = corpora.find(kind);
    if (it != corpora.end())
        return it->second;
    TIFFSetWarningHandler(nullptr);
    Corpus& c = corpora[kind];
    for (uint32_t i = 0; i < kPages[kind]; ++i)
        c.pages.push_back(kind == 0 ? TextPage(kWidth, kHeight, i + 1)
                                    : HalftonePage(kWidth, kHeight, i + 1));
    for (int e = 0; e < 3; ++e)
        for (const auto& page : c.pages) {
            c.coded[e].push_back(EncodeOurs(page, kEncodings[e]));
            c.files[e].push_back(ContainerOf(c.coded[e].back(), kEncodings[e], page.height));
        }
    return c;
}

// Decodes coded bytes with libtiff by wrapping them in its own file.
bool LibtiffDecodes(const std::vector<uint8_t>& coded, int e, std::vector<uint8_t>& rows) {
    MemFile f;
    TIFF* tif = LibtiffWriter(f, e);
    if (!tif)
        return false;
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(coded.data()), tmsize_t(coded.size()));
    TIFFClose(tif);
    tif = MemOpen(f, "rm");
    const bool ok = PixelsLibtiff(tif, rows) == long(rows.size());
    if (tif)
        TIFFClose(tif);
    return ok;
}

// Checks every page of the corpus in one encoding (once).
const std::string& Check(Corpus& c, int e) {
    if (c.checked[e])
        return c.problem[e];
    c.checked[e] = true;
    std::vector<uint8_t> rows(kPageBytes);
    for (size_t p = 0; p < c.pages.size() && c.problem[e].empty(); ++p) {
        const std::vector<uint8_t>& want = c.pages[p].bits;
        const std::string at = " (page " + std::to_string(p) + ")";
        std::fill(rows.begin(), rows.end(), 0xA5);
        if (PixelsOurs(c.coded[e][p], kEncodings[e], rows) != long(kPageBytes) || rows != want) {
            c.problem[e] = "our decoded pixels differ from the page" + at;
            break;
        }
        std::fill(rows.begin(), rows.end(), 0xA5);
        TIFF* tif = MemOpen(c.files[e][p], "rm");
        const long got = PixelsLibtiff(tif, rows);
        if (tif)
            TIFFClose(tif);
        if (got != long(kPageBytes) || rows != want) {
            c.problem[e] = "libtiff's decoded pixels differ from the page" + at;
            break;
        }
        const std::vector<uint8_t> theirs = EncodeLibtiff(c.pages[p], e);
        if (theirs == c.coded[e][p]) {
            ++c.identicalBytes[e];
            continue;
        }
        std::fill(rows.begin(), rows.end(), 0xA5);
        if (theirs.empty() || PixelsOurs(theirs, kEncodings[e], rows) != long(kPageBytes) ||
            rows != want) {
            c.problem[e] = "libtiff's coding does not decode to the page with ours" + at;
            break;
        }
        std::fill(rows.begin(), rows.end(), 0xA5);
        if (!LibtiffDecodes(theirs, e, rows) || rows != want)
            c.problem[e] = "libtiff's coding does not decode to the page with libtiff" + at;
    }
    return c.problem[e];
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Common start of every benchmark: the corpus, checked; false after
// reporting the error.
Corpus* Prepare(benchmark::State& state, int& e, std::string label) {
    e = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    Corpus& c = GetCorpus(kind);
    const std::string& problem = Check(c, e);
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return nullptr;
    }
    state.SetLabel(std::string(kEncNames[e]) + " " + kKindNames[kind] + " " + label);
    state.counters["coded_kB"] = double(c.coded[e][0].size()) / 1000.0;
    return &c;
}

// One benchmark over the corpus: each iteration gives the next page to
// `run`, which times its work with Timed and tells what went wrong
// (nullptr: nothing); a failure stops the benchmark with that message.
template <typename Run> void OverPages(benchmark::State& state, const char* label, Run run) {
    int e = 0;
    Corpus* c = Prepare(state, e, label);
    if (!c)
        return;
    size_t p = 0;
    for (auto _ : state) {
        if (const char* failure = run(*c, e, p)) {
            state.SkipWithError(failure);
            return;
        }
        p = (p + 1) % c->pages.size();
    }
}

// Runs f, its time the iteration's time.
template <typename F> auto Timed(benchmark::State& state, F f) {
    const auto t0 = Clock::now();
    auto result = f();
    state.SetIterationTime(Seconds(Clock::now() - t0));
    return result;
}

void BM_Ours_Decode(benchmark::State& state) {
    std::vector<uint8_t> rows(kPageBytes);
    OverPages(state, "ours: bytes to pixels", [&](Corpus& c, int e, size_t p) -> const char* {
        const long got =
            Timed(state, [&] { return PixelsOurs(c.coded[e][p], kEncodings[e], rows); });
        return got != long(kPageBytes) ? "decode failed" : nullptr;
    });
}

void BM_Libtiff_Decode(benchmark::State& state) {
    std::vector<uint8_t> rows(kPageBytes);
    OverPages(state, "libtiff: bytes to pixels", [&](Corpus& c, int e, size_t p) -> const char* {
        TIFF* tif = MemOpen(c.files[e][p], "rm");
        const long got = Timed(state, [&] { return PixelsLibtiff(tif, rows); });
        if (tif)
            TIFFClose(tif);
        return got != long(kPageBytes) ? "decode failed" : nullptr;
    });
}

// Reference only: our decoder to change lists, no pixels made.
void BM_Ours_DecodeChangesOnly(benchmark::State& state) {
    OverPages(state, "ours: bytes to change lists only (no pixels, no anchor)",
              [&](Corpus& c, int e, size_t p) -> const char* {
                  const uint32_t lines =
                      Timed(state, [&] { return ChangesOurs(c.coded[e][p], kEncodings[e]); });
                  return lines != kHeight ? "decode failed" : nullptr;
              });
}

void BM_Ours_DecodeRowFillRef(benchmark::State& state) {
    std::vector<uint8_t> rows(kPageBytes);
    std::vector<uint64_t> map;
    OverPages(state, "reference: our decoder + this program's row fill (no product path)",
              [&](Corpus& c, int e, size_t p) -> const char* {
                  const long got = Timed(state, [&] {
                      return PixelsDecoderFill(c.coded[e][p], kEncodings[e], rows, map);
                  });
                  return got != long(kPageBytes) || rows != c.pages[p].bits
                             ? "decode failed or pixels differ"
                             : nullptr;
              });
}

void BM_Ours_Encode(benchmark::State& state) {
    OverPages(state, "ours: pixels to bytes", [&](Corpus& c, int e, size_t p) -> const char* {
        state.counters["identical_pages"] = c.identicalBytes[e];
        std::vector<uint8_t> out;
        out.reserve(c.coded[e][p].size() + 4096);
        Timed(state, [&] {
            EncodeOurs(c.pages[p], kEncodings[e], out);
            return 0;
        });
        return out != c.coded[e][p] ? "encode gave other bytes" : nullptr;
    });
}

void BM_Libtiff_Encode(benchmark::State& state) {
    OverPages(state, "libtiff: pixels to bytes", [&](Corpus& c, int e, size_t p) -> const char* {
        const Page& page = c.pages[p];
        MemFile f;
        f.data.reserve(c.coded[e][p].size() + 4096);
        TIFF* tif = LibtiffWriter(f, e);
        const tmsize_t wrote = Timed(state, [&] {
            return tif ? TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(page.bits.data()),
                                               tmsize_t(page.bits.size()))
                       : tmsize_t(-1);
        });
        if (tif)
            TIFFClose(tif);
        return wrote < 0 ? "encode failed" : nullptr;
    });
}

void Args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"enc", "page"});
    for (int kind = 0; kind < 2; ++kind)
        for (int e = 0; e < 3; ++e)
            b->Args({e, kind});
    b->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Ours_Decode)->Apply(Args);
BENCHMARK(BM_Libtiff_Decode)->Apply(Args);
BENCHMARK(BM_Ours_DecodeChangesOnly)->Apply(Args);
BENCHMARK(BM_Ours_DecodeRowFillRef)->Apply(Args);
BENCHMARK(BM_Ours_Encode)->Apply(Args);
BENCHMARK(BM_Libtiff_Encode)->Apply(Args);

std::string Name(const char* fn, int e, int kind) {
    return std::string(fn) + "/enc:" + std::to_string(e) + "/page:" + std::to_string(kind) +
           "/manual_time";
}

// Prints the ratio and, as speed-up (libtiff time / ours), the target line.
void Target(const RatioReporter& r, const char* what, const char* ours, const char* theirs, int e,
            int kind, double target) {
    const std::string a = Name(ours, e, kind), b = Name(theirs, e, kind);
    r.print_ratio(a, b);
    const double t_ours = r.median_time(a), t_theirs = r.median_time(b);
    if (r.has_error(a) || r.has_error(b) || t_ours <= 0 || t_theirs <= 0)
        return;
    const double speedup = t_theirs / t_ours;
    if (target > 0)
        std::printf("  %s %s %s: %.2fx libtiff (target %.1fx): %s\n", what, kEncNames[e],
                    kKindNames[kind], speedup, target, speedup >= target ? "met" : "MISSED");
    else
        std::printf("  %s %s %s: %.2fx libtiff (no target)\n", what, kEncNames[e], kKindNames[kind],
                    speedup);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = with_interleaving(argc, argv);
    int args_count = int(args.size()) - 1;
    benchmark::Initialize(&args_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(args_count, args.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmedian ratios, ours / libtiff (below 1: ours faster)\n");
    for (int kind = 0; kind < 2; ++kind)
        for (int e = 0; e < 3; ++e)
            Target(reporter, "decode to pixels", "BM_Ours_Decode", "BM_Libtiff_Decode", e, kind,
                   2.0);
    for (int kind = 0; kind < 2; ++kind)
        for (int e = 0; e < 3; ++e)
            Target(reporter, "encode", "BM_Ours_Encode", "BM_Libtiff_Encode", e, kind, 4.0);
    benchmark::Shutdown();
    return reporter.any_error() ? 1 : 0;
}
