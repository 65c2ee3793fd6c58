// ZCBuffer throughput between two threads, next to the same byte stream
// through a pipe(2) and a plain memcpy loop measured in the same run.
//
// Every variant moves kStream bytes from a source buffer to a sink buffer in
// pieces of one extent size. ZCBuffer and the pipe both copy twice (into the
// ring or the kernel, and out again) on two threads; memcpy copies once on
// one thread and marks the memory bandwidth ceiling. The ratios are printed
// after the table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "corekit/corekit.h"

namespace {

constexpr uint32_t kStream = 16u << 20; // bytes per iteration
// With 4096-byte extents the ring and the pipe hold 64 KiB, with 65536-byte extents 1 MiB.
constexpr uint32_t kRingExtents = 16;   // ring (and pipe) size in extents

// The buffer is built on the first call and only read afterwards. The i >> 9 term shifts the
// pattern every 512 bytes, so neighbouring extents differ and swapping them would show in the
// final comparison.
std::vector<uint8_t>& source() {
    static std::vector<uint8_t> s = [] {
        std::vector<uint8_t> v(kStream);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
        return v;
    }();
    return s;
}

void BM_ZCBuffer(benchmark::State& state) {
    const uint32_t extent = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t>& src = source();
    std::vector<uint8_t> sink(kStream);
    ZCBuffer* ring = nullptr;
    if (ZCCreate(&ring, extent * kRingExtents, nullptr) != ZC_OK) {
        state.SkipWithError("ZCCreate failed");
        return;
    }
    for (auto _ : state) {
        // No other thread uses the ring at this point, because the producer of the previous
        // iteration has been joined.
        ZCReset(ring);
        // Starting and joining the thread is part of the timed work, and BM_Pipe does the same, so
        // both carry that cost.
        std::thread producer([&] {
            for (uint32_t off = 0; off < kStream;) {
                void* w;
                uint32_t len;
                // The request shrinks to what is left of the stream. The granted length comes back
                // in len and may be smaller, so both the copy and the offset go by len and not by
                // extent.
                if (ZCPutExtent(ring, &w, &len, std::min(extent, kStream - off), -1) != ZC_OK)
                    return;
                std::memcpy(w, src.data() + off, len);
                off += len;
                // The offset is advanced before the commit, so the final piece is the one
                // committed with flag 1. That flag is what ends the consumer's loop.
                ZCPutCommit(ring, len, off == kStream ? 1 : 0);
            }
        });
        uint32_t off = 0;
        uint16_t last = 0;
        // The flag is tested at the top, so the bytes of the extent that reports it are still
        // copied and committed.
        while (!last) {
            void* w;
            uint32_t len;
            if (ZCGetExtent(ring, &w, &len, extent, -1, &last) != ZC_OK)
                break;
            std::memcpy(sink.data() + off, w, len);
            off += len;
            ZCGetCommit(ring, len);
        }
        // The join precedes the break below, since destroying a thread object that is still
        // joinable terminates the program.
        producer.join();
        if (off != kStream) {
            state.SkipWithError("short stream");
            break;
        }
    }
    ZCDestroy(ring);
    if (std::memcmp(sink.data(), src.data(), kStream) != 0) // checked once, outside the timing
        state.SkipWithError("stream corrupted");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStream);
}

// A write to a pipe may take fewer bytes than asked, so the loop continues from where it stopped.
// An error or a count of 0 gives false.
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void BM_Pipe(benchmark::State& state) {
    const uint32_t extent = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t>& src = source();
    std::vector<uint8_t> sink(kStream);
    for (auto _ : state) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(extent * kRingExtents)); // as big as the ring
        std::thread writer([&] {
            for (uint32_t off = 0; off < kStream; off += extent)
                if (!write_all(fds[1], src.data() + off, std::min(extent, kStream - off)))
                    break;
            // Closing the write end gives the reader its end of file if the writer stopped early;
            // without it read() would wait for more data.
            close(fds[1]);
        });
        size_t off = 0;
        for (;;) {
            // Once the stream is complete the requested length is 0, so read() returns 0 and the
            // loop ends.
            ssize_t r = read(fds[0], sink.data() + off, std::min<size_t>(extent, kStream - off));
            if (r <= 0)
                break;
            off += static_cast<size_t>(r);
        }
        // The read end stays open until the writer is done, because writing to a pipe without a
        // reader raises SIGPIPE.
        writer.join();
        close(fds[0]);
        if (off != kStream) {
            state.SkipWithError("short pipe stream");
            break;
        }
    }
    if (std::memcmp(sink.data(), src.data(), kStream) != 0)
        state.SkipWithError("pipe stream corrupted");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStream);
}

void BM_Memcpy(benchmark::State& state) {
    const uint32_t extent = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t>& src = source();
    std::vector<uint8_t> sink(kStream);
    for (auto _ : state) {
        for (uint32_t off = 0; off < kStream; off += extent)
            std::memcpy(sink.data() + off, src.data() + off, std::min(extent, kStream - off));
        // Together these two calls make the compiler treat the copied bytes as used, so it cannot
        // drop the copies.
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStream);
}

BENCHMARK(BM_ZCBuffer)->Arg(4096)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipe)->Arg(4096)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps bytes/second per run name so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            // SetBytesProcessed() is the source of this counter. Aggregates and failed runs are
            // left out, and with repetitions the last run of a name replaces the earlier ones.
            if (it != r.counters.end() && r.run_type == Run::RT_Iteration && !r.error_occurred)
                rates_[r.benchmark_name()] = it->second.value;
        }
    }
    void print_ratios() const {
        for (const char* extent : {"4096", "65536"}) {
            double zc = rate("BM_ZCBuffer/" + std::string(extent));
            double pipe = rate("BM_Pipe/" + std::string(extent));
            double mem = rate("BM_Memcpy/" + std::string(extent));
            // Without a ZCBuffer rate there is nothing to compare and the line is skipped. A
            // missing pipe or memcpy rate prints as 0 instead of being divided by.
            if (zc <= 0)
                continue;
            std::printf(
                "ZCBuffer %s-byte extents: %.2f GB/s; pipe %.2f GB/s (ZCBuffer/pipe %.2fx); "
                "memcpy %.2f GB/s (ZCBuffer/memcpy %.2fx)\n",
                extent, zc / 1e9, pipe / 1e9, pipe > 0 ? zc / pipe : 0.0, mem / 1e9,
                mem > 0 ? zc / mem : 0.0);
        }
    }

private:
    double rate(const std::string& name) const {
        // The match is by prefix because stored names are longer than the ones asked for:
        // "BM_Pipe/4096" finds "BM_Pipe/4096/real_time". An unknown name gives 0.
        for (const auto& [k, v] : rates_)
            if (k.rfind(name, 0) == 0)
                return v;
        return 0;
    }
    std::map<std::string, double> rates_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
