// Building and reading a 1 MB indexing message, next to a plain memcpy of the
// same bytes in and out. Two message shapes: 262,144 words pushed and popped
// one by one, and 256 raw blocks of 4 KB. The anchor copies the same 1 MB
// into a buffer and back out; the outputs are compared with ours before the
// runs. Ratios are medians of the repetitions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../common/ratio_reporter.h"
#include "indexwire/indexwire.h"

namespace {

constexpr int32_t kBytes = 1 << 20;
constexpr int32_t kWords = kBytes / 4;
constexpr int32_t kBlock = 4096;

const std::vector<uint8_t>& payload() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kBytes);
        for (int32_t i = 0; i < kBytes; ++i)
            b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 131 + (i >> 9));
        return b;
    }();
    return bytes;
}

int32_t word_at(const std::vector<uint8_t>& b, int32_t i) {
    int32_t w;
    std::memcpy(&w, b.data() + 4 * i, 4);
    return w;
}

// Ours: words. Returns the words read back.
void words_roundtrip(std::vector<int32_t>* out) {
    const std::vector<uint8_t>& src = payload();
    IsrCSEncodeMsg m(21, 1, kBytes);
    for (int32_t i = 0; i < kWords; ++i)
        m.Push(word_at(src, i));
    IsrCSDecodeMsg r(m.GetBuffer(), m.GetUsedDataSize());
    for (int32_t i = 0; i < kWords; ++i)
        r.Pop(&(*out)[static_cast<size_t>(i)]);
}

// Ours: raw blocks. Returns the bytes read back.
void raw_roundtrip(std::vector<uint8_t>* out) {
    const std::vector<uint8_t>& src = payload();
    IsrCSEncodeMsg m(21, 1, kBytes);
    for (int32_t at = 0; at < kBytes; at += kBlock)
        m.PushRawData(src.data() + at, kBlock);
    IsrCSDecodeMsg r(m.GetBuffer(), m.GetUsedDataSize());
    const void* rest = nullptr;
    int32_t n = 0;
    r.PopRawRestOfData(&rest, &n);
    std::memcpy(out->data(), rest, static_cast<size_t>(n));
}

// Anchor: the same bytes copied into a fresh buffer and back out.
void memcpy_roundtrip(std::vector<uint8_t>* out) {
    const std::vector<uint8_t>& src = payload();
    std::vector<uint8_t> message(static_cast<size_t>(kBytes) + 8);
    std::memcpy(message.data() + 8, src.data(), kBytes);
    std::memcpy(out->data(), message.data() + 8, kBytes);
}

void BM_Ours_Words(benchmark::State& state) {
    std::vector<int32_t> out(kWords);
    for (auto _ : state) {
        words_roundtrip(&out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_Ours_RawBlocks(benchmark::State& state) {
    std::vector<uint8_t> out(kBytes);
    for (auto _ : state) {
        raw_roundtrip(&out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> out(kBytes);
    for (auto _ : state) {
        memcpy_roundtrip(&out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

BENCHMARK(BM_Ours_Words)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Ours_RawBlocks)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond)->Repetitions(5);

bool outputs_agree() {
    const std::vector<uint8_t>& src = payload();
    std::vector<int32_t> words(kWords);
    std::vector<uint8_t> raw(kBytes), anchor(kBytes);
    words_roundtrip(&words);
    raw_roundtrip(&raw);
    memcpy_roundtrip(&anchor);
    if (anchor != src || raw != anchor)
        return false;
    for (int32_t i = 0; i < kWords; ++i)
        if (words[static_cast<size_t>(i)] != word_at(anchor, i))
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!outputs_agree()) {
        std::fprintf(stderr, "indexwire and memcpy disagree on the message bytes\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_Ours_Words", "BM_Memcpy");
    reporter.print_ratio("BM_Ours_RawBlocks", "BM_Memcpy");
    benchmark::Shutdown();
    return 0;
}
