// Stream-job throughput: a producer thread writes a byte stream into a stream
// job in blocks and a consumer thread reads it back in blocks of the same
// size, as two clients do through the server (without the network). The
// anchor moves the same bytes in the same blocks through a pipe(2) whose
// capacity is the job's ring size. The outputs are compared with the input.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../common/ratio_reporter.h"
#include "reqengine/jobs/serverjobs.h"

namespace rj = orvl::reqengine::jobs;

namespace {

// With the block sizes registered below this is 2048 blocks of 4096 or 256 blocks of 32768, so the
// blocks come out even. It is also the size of each sink, which the last comparison reads in full.
constexpr size_t kStream = 8u << 20; // bytes per iteration
constexpr int kRing = 0x8000;

// Built on the first call and then shared by both benchmarks, which call it before their timed
// loops. The multiplication alone repeats every 256 bytes; adding i >> 9 shifts the pattern every
// 512 bytes, so byte 0 is 0 and byte 512 is 1. The whole repeats only after 131072 bytes, four
// times kRing, so blocks lost or swapped within that distance show up in the comparison.
const std::vector<uint8_t>& source() {
    static const std::vector<uint8_t> s = [] {
        std::vector<uint8_t> v(kStream);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = uint8_t(i * 131 + (i >> 9));
        return v;
    }();
    return s;
}

// Each iteration opens a job, moves the whole stream through it and closes it, all inside the
// timing. A failure is kept in a flag and reported after the loop, so the shutdown runs in either
// case.
void BM_StreamJob(benchmark::State& state) {
    const size_t block = size_t(state.range(0));
    const std::vector<uint8_t>& src = source();
    std::vector<uint8_t> sink(kStream);
    rj::StreamJobsInitialize();
    bool failed = false;
    for (auto _ : state) {
        rj::StreamJobRef job;
        if (rj::StreamJobOpen(1, rj::STREAM_OPEN_NEW, 0, 0, &job) != 0) {
            failed = true;
            break;
        }
        const uint8_t zero[4] = {0, 0, 0, 0};
        rj::StreamJobWriteAttribute(job, 1, 3, 1600, 0, zero);
        rj::StreamJobWriteAttribute(job, 1, 3, 1601, 0, zero);
        // The lambda captures by reference, so job, block and src must outlive the thread; the
        // join below sees to that.
        std::thread producer([&] {
            for (size_t off = 0; off < kStream;) {
                const size_t n = std::min(block, kStream - off);
                uint16_t taken = 0;
                // The last argument but one marks the end of the stream. If the final block is
                // taken in part, the retry carries the mark again: with 4096 bytes left and 1000
                // taken, n becomes 3096 and off + n is still kStream.
                if (rj::StreamJobWriteData(job, {src.data() + off, n}, off + n == kStream,
                                           &taken) != 0)
                    return;
                off += taken;
                if (taken == 0)
                    std::this_thread::yield(); // the ring is full: send the rest again
            }
        });
        size_t off = 0;
        for (;;) {
            uint16_t end = 0, len = 0;
            // The count is 16 bits wide, so a block size must stay below 65536; the largest
            // registered, 32768, fits. Near the end the room shrinks to what is left of the sink.
            const uint16_t room = uint16_t(std::min(block, kStream - off));
            if (rj::StreamJobReadData(job, room, &end, &len, sink.data() + off) != 0)
                break;
            off += len;
            // Stopping at the full count as well avoids another read with no room.
            if (end || off == kStream)
                break;
            if (len == 0)
                std::this_thread::yield(); // nothing yet: ask again
        }
        // The producer still uses the job by reference, so it has to finish before the job is
        // closed.
        producer.join();
        rj::StreamJobClose(1, job);
        if (off != kStream) {
            failed = true;
            break;
        }
    }
    rj::StreamJobsShutdown();
    if (failed)
        state.SkipWithError("short stream");
    else if (std::memcmp(sink.data(), src.data(), kStream) != 0)
        state.SkipWithError("stream corrupted");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStream));
}

// write may take fewer bytes than offered, so the rest is sent again until n is 0. An error or a
// write of nothing returns false.
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Making the pipe and starting the thread are timed here too, as opening the job and starting its
// producer are above.
void BM_Pipe(benchmark::State& state) {
    const size_t block = size_t(state.range(0));
    const std::vector<uint8_t>& src = source();
    std::vector<uint8_t> sink(kStream);
    bool failed = false;
    for (auto _ : state) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            failed = true;
            break;
        }
        fcntl(fds[1], F_SETPIPE_SZ, kRing); // as big as the job's ring
        std::thread writer([&] {
            for (size_t off = 0; off < kStream; off += block)
                if (!write_all(fds[1], src.data() + off, std::min(block, kStream - off)))
                    break;
            // Closing the write end gives the reader its end of file. After a failed write the
            // reader would otherwise wait for bytes that never come.
            close(fds[1]);
        });
        size_t off = 0;
        for (;;) {
            // Once the sink is full the requested size is 0 and read returns 0, which ends the
            // loop in the normal case.
            const ssize_t r = read(fds[0], sink.data() + off, std::min(block, kStream - off));
            if (r <= 0)
                break;
            off += size_t(r);
        }
        writer.join();
        close(fds[0]);
        if (off != kStream) {
            failed = true;
            break;
        }
    }
    if (failed)
        state.SkipWithError("short pipe stream");
    else if (std::memcmp(sink.data(), src.data(), kStream) != 0)
        state.SkipWithError("pipe stream corrupted");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStream));
}

// The work is split between two threads, so wall time is what counts; it also puts the real_time
// suffix into the names that main looks up.
BENCHMARK(BM_StreamJob)
    ->Arg(4096)
    ->Arg(32768)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipe)->Arg(4096)->Arg(32768)->Repetitions(5)->UseRealTime()->Unit(
    benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = with_interleaving(argc, argv);
    int n = int(args.size()) - 1;
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These sizes repeat the Arg values above; a new size needs an entry here to get its ratio
    // printed.
    for (const char* b : {"4096", "32768"})
        reporter.print_ratio(std::string("BM_StreamJob/") + b + "/real_time",
                             std::string("BM_Pipe/") + b + "/real_time");
    benchmark::Shutdown();
    return 0;
}
