// Fax coder benchmark: decoding and encoding A4 fine pages (1728 x 2200,
// text-like) in MH, MR and MMR with our coders and with libtiff's CCITT
// codec on the same pages in the same run. Counters per benchmark:
// ours_ms and libtiff_ms per page, and speedup = libtiff time / our time
// (above 1 means we are faster).
//
// Decoding: both read the same coded bytes (our encoder's output; libtiff
// reads them from the page-image container file we write). Ours is timed
// from bytes to change lists ("lines") and, to compare like with like, also
// to packed raster rows ("raster"). Encoding: both start from the same packed
// raster rows; ours includes turning the rows into change lists.
#include "pagecodec/pagecodec.h"
#include "textpage.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

#ifdef NDEBUG
constexpr uint32_t kPages = 100;
#else
constexpr uint32_t kPages = 2; // keeps the smoke run of a debug build short
#endif
constexpr uint32_t kWidth = 1728;
constexpr uint32_t kHeight = 2200;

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

// ---- the pages ----

struct Corpus {
    std::vector<pagebench::Page> pages;
    // Per encoding (0 MH, 1 MR, 2 MMR) and page: our coded bytes, and the
    // container file holding them for libtiff.
    std::vector<std::vector<uint8_t>> coded[3];
    std::vector<MemFile> files[3];
};

const IMG_ENCODING kEncodings[3] = {IMG_ENC_MH, IMG_ENC_MR, IMG_ENC_MMR};
const char* const kNames[3] = {"MH", "MR", "MMR"};

std::vector<uint8_t> EncodeOurs(const pagebench::Page& page, IMG_ENCODING enc) {
    ImgLine line;
    ImgEncode coder;
    int error = 0;
    line.InitializeClass(page.width);
    coder.InitializePage(page.width, enc, IMG_BO_MSB_FIRST, 65536, error);
    std::vector<uint8_t> out;
    std::vector<uint8_t> block(65536);
    IMG_PROCESS_STS st = 0;
    auto drain = [&] {
        for (;;) {
            coder.Process(st);
            if (st != IMG_STS_OUTPUT_WAITING)
                return;
            uint32_t got = 0;
            coder.GetEncodedData(block.data(), 65536, got);
            out.insert(out.end(), block.begin(), block.begin() + got);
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
    return out;
}

// Our container file with one page, read back into memory for libtiff.
MemFile ContainerOf(const std::vector<uint8_t>& data, IMG_ENCODING enc, uint32_t lines) {
    // The container is written to an anonymous in-memory file and read back.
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

const Corpus& GetCorpus() {
    static const Corpus corpus = [] {
        TIFFSetWarningHandler(nullptr);
        Corpus c;
        for (uint32_t i = 0; i < kPages; ++i)
            c.pages.push_back(pagebench::TextPage(kWidth, kHeight, i + 1));
        for (int e = 0; e < 3; ++e)
            for (const auto& page : c.pages) {
                c.coded[e].push_back(EncodeOurs(page, kEncodings[e]));
                c.files[e].push_back(ContainerOf(c.coded[e].back(), kEncodings[e], page.height));
            }
        return c;
    }();
    return corpus;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

inline void StoreWord(uint8_t* row, uint32_t bytes, uint32_t word, uint64_t v) {
    v = __builtin_bswap64(v);
    const uint32_t at = word * 8;
    if (at + 8 <= bytes)
        std::memcpy(row + at, &v, 8);
    else
        std::memcpy(row + at, &v, bytes - at);
}

// Packed row (1 = black) from a change list: each change flips one bit of a
// change map, and a running xor over the map gives the pixels.
void FillRow(const uint32_t* e, uint32_t width, uint8_t* row, std::vector<uint64_t>& map) {
    const uint32_t words = (width + 63) / 64;
    map.assign(words, 0);
    for (uint32_t i = 0; e[i] < width; ++i)
        map[e[i] >> 6] ^= 0x8000000000000000ull >> (e[i] & 63);
    const uint32_t bytes = (width + 7) / 8;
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
        StoreWord(row, bytes, k, x);
    }
}

// Decodes one page with our decoder; with raster set also fills rows.
uint32_t DecodeOurs(const std::vector<uint8_t>& data, IMG_ENCODING enc, uint8_t* raster) {
    ImgLine line;
    ImgDecode dec;
    line.InitializeClass(kWidth);
    dec.InitializePage(enc, kWidth, IMG_BO_MSB_FIRST, line);
    dec.ProcessInputBuffer(data.data(), static_cast<uint32_t>(data.size()));
    dec.ProcessInputBuffer(nullptr, 0);
    uint32_t lines = 0;
    IMG_PROCESS_STS st = 0;
    const uint32_t stride = (kWidth + 7) / 8;
    std::vector<uint64_t> map;
    while (dec.Process(st) && st == IMG_STS_LINE_READY) {
        if (raster && lines < kHeight)
            FillRow(line.Changes(), kWidth, raster + size_t(lines) * stride, map);
        ++lines;
        line.UpdateReferenceLine();
    }
    int error = 0;
    dec.EndPage(error);
    return lines;
}

void Report(benchmark::State& state, double ours, double theirs, uint64_t pages) {
    state.counters["ours_ms"] = ours / double(pages);
    state.counters["libtiff_ms"] = theirs / double(pages);
    state.counters["speedup"] = ours > 0 ? theirs / ours : 0;
}

void BM_Decode(benchmark::State& state) {
    const int e = static_cast<int>(state.range(0));
    const bool raster = state.range(1) != 0;
    const Corpus& c = GetCorpus();
    std::vector<uint8_t> ourRows(size_t((kWidth + 7) / 8) * kHeight);
    std::vector<uint8_t> theirRows(ourRows.size());
    double ours = 0;
    double theirs = 0;
    uint64_t pages = 0;
    state.SetLabel(kNames[e]);
    for (auto _ : state) {
        double iteration = 0;
        for (uint32_t p = 0; p < kPages; ++p) {
            const auto t0 = Clock::now();
            const uint32_t lines =
                DecodeOurs(c.coded[e][p], kEncodings[e], raster ? ourRows.data() : nullptr);
            const auto t1 = Clock::now();
            MemFile& f = const_cast<MemFile&>(c.files[e][p]);
            TIFF* tif = MemOpen(f, "rm");
            const auto t2 = Clock::now();
            const tmsize_t got =
                tif ? TIFFReadEncodedStrip(tif, 0, theirRows.data(), -1) : tmsize_t(-1);
            const auto t3 = Clock::now();
            if (tif)
                TIFFClose(tif);
            if (lines != kHeight || got != tmsize_t(theirRows.size())) {
                state.SkipWithError("decode failed");
                return;
            }
            iteration += Ms(t1 - t0);
            theirs += Ms(t3 - t2);
            ++pages;
        }
        ours += iteration;
        state.SetIterationTime(iteration / 1000.0);
    }
    if (raster && ourRows != theirRows)
        state.SkipWithError("our pixels differ from libtiff's");
    Report(state, ours, theirs, pages);
}

void BM_Encode(benchmark::State& state) {
    const int e = static_cast<int>(state.range(0));
    const Corpus& c = GetCorpus();
    double ours = 0;
    double theirs = 0;
    uint64_t pages = 0;
    state.SetLabel(kNames[e]);
    for (auto _ : state) {
        double iteration = 0;
        for (uint32_t p = 0; p < kPages; ++p) {
            const pagebench::Page& page = c.pages[p];
            const auto t0 = Clock::now();
            const std::vector<uint8_t> out = EncodeOurs(page, kEncodings[e]);
            const auto t1 = Clock::now();
            MemFile f;
            TIFF* tif = MemOpen(f, "w");
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
            TIFFSetField(tif, TIFFTAG_COMPRESSION,
                         e == 2 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
            if (e == 1)
                TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
            const auto t2 = Clock::now();
            const tmsize_t wrote = TIFFWriteEncodedStrip(
                tif, 0, const_cast<uint8_t*>(page.bits.data()), tmsize_t(page.bits.size()));
            const auto t3 = Clock::now();
            TIFFClose(tif);
            if (out.empty() || wrote < 0) {
                state.SkipWithError("encode failed");
                return;
            }
            iteration += Ms(t1 - t0);
            theirs += Ms(t3 - t2);
            ++pages;
        }
        ours += iteration;
        state.SetIterationTime(iteration / 1000.0);
    }
    Report(state, ours, theirs, pages);
}

void Args(benchmark::internal::Benchmark* b, bool decode) {
    for (int e = 0; e < 3; ++e) {
        if (decode) {
            b->Args({e, 0});
            b->Args({e, 1});
        } else {
            b->Args({e});
        }
    }
    b->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Decode)
    ->Apply([](benchmark::internal::Benchmark* b) { Args(b, true); })
    ->ArgNames({"enc", "raster"});
BENCHMARK(BM_Encode)
    ->Apply([](benchmark::internal::Benchmark* b) { Args(b, false); })
    ->ArgNames({"enc"});

} // namespace

BENCHMARK_MAIN();
