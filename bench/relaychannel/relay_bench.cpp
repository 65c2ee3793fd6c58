// 10,000 requests of 724 bytes from a second process: FxDsWrite there,
// FxDsRead here; next to socat moving the same 730-byte datagrams from a
// second process into a Unix datagram socket read here. Both readers check
// every request they take against the one expected.
#include "ratio_reporter.h"

#include "relaychannel/relaychannel.h"

#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace rc = orvl::relaychannel;

namespace {

// Sets the writer's request count, the number of frames in the socat input and the point where
// each reader stops, so it must be final before the benchmarks run.
int g_count = 10000;
std::string g_home;

// Rebuilds request i byte for byte as the writer process makes it: zeros, with the path text from
// byte 12. For i = 7 the text is "/spool/image-000007.tif". A change to the size, offset or format
// has to be made in the writer too.
std::string expected(int i) {
    std::string packet(724, '\0');
    std::snprintf(packet.data() + 12, 260, "/spool/image-%06d.tif", i);
    return packet;
}

// The pointers borrow from argv's strings, which outlive the call. The program is looked up in
// PATH, so a bare "socat" works, and the child inherits this process's environment.
pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
}

// A child ended by a signal gives -1, so callers that test for 0 treat it as a failure.
int wait_exit(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void BM_RelayChannel(benchmark::State& state) {
    rc::claim_redirector_lock();
    IPC_OBJ* slot = FxDsEstablish(FXDS_SERVER, "bench.mso");
    const std::string writer = std::string(ORVL_BENCH_BIN) + "/relay_bench_writer";
    for (auto _ : state) {
        pid_t pid = spawn({writer, "bench.mso", std::to_string(g_count)});
        int got = 0;
        bool same = true;
        while (got < g_count) {
            // The one-second limit lets the loop reach the check for an ended writer even when no
            // request arrives.
            pollfd p{rc::readiness_fd(slot), POLLIN, 0};
            poll(&p, 1, 1000);
            while (FxIsDataToBeRead(slot) == 1) {
                FxDsRead(slot);
                uint32_t n = 0;
                const uint8_t* data = rc::held_payload(slot, &n);
                if (!data)
                    break;
                // got is both the count and the number of the next expected request, so requests
                // must arrive in order. After one mismatch the rest are still read, but no longer
                // compared.
                same = same && std::string(reinterpret_cast<const char*>(data), n) == expected(got);
                ++got;
            }
            if (got < g_count && waitpid(pid, nullptr, WNOHANG) == pid) {
                // The writer ended early; read what is left, then stop.
                while (FxIsDataToBeRead(slot) == 1 && FxDsRead(slot) &&
                       rc::held_payload(slot, nullptr))
                    ++got;
                // The waitpid above has already reaped the child, so the exit check after the loop
                // must not wait for it again.
                pid = -1;
                break;
            }
        }
        if (pid > 0 && wait_exit(pid) != 0)
            same = false;
        if (!same || got != g_count) {
            state.SkipWithError("the requests read differ from those written");
            break;
        }
    }
    FxDsShut(slot);
}

void BM_Socat(benchmark::State& state) {
    const std::string dir = g_home + "/run";
    const std::string path = dir + "/socat-bench.dgram";
    const std::string input = g_home + "/frames.bin";
    {
        std::ofstream out(input, std::ios::binary);
        for (int i = 0; i < g_count; ++i) {
            // Bytes 2 to 4 hold i, low byte first: 300 becomes 2C 01 00. With the 724-byte payload
            // each frame is 730 bytes.
            const uint8_t head[6] = {0xD8, 0x02, uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), 0};
            out.write(reinterpret_cast<const char*>(head), 6);
            out << expected(i);
        }
    }
    mkdir(dir.c_str(), 0700);
    // bind fails on a path that already exists.
    unlink(path.c_str());
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    // A reader that never hangs: a datagram that does not come is an error.
    timeval limit{60, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        state.SkipWithError("the anchor's socket can't be bound");
        close(s);
        return;
    }
    // Larger than a frame, so an overlong datagram shows as a wrong length instead of being cut to
    // 730.
    std::vector<uint8_t> buffer(2048);
    for (auto _ : state) {
        // The 730-byte block size makes each read from the file one frame and each send one
        // datagram.
        pid_t pid = spawn({"socat", "-u", "-b", "730", "OPEN:" + input, "UNIX-SENDTO:" + path});
        bool same = true;
        for (int i = 0; i < g_count; ++i) {
            ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
            if (n < 0) {
                same = false;
                break;
            }
            same = same && n == 730 && std::memcmp(buffer.data() + 6, expected(i).data(), 724) == 0;
        }
        // The wait comes first so that the child is reaped even when a datagram was wrong.
        if (wait_exit(pid) != 0 || !same) {
            state.SkipWithError("socat's datagrams differ from the frames");
            break;
        }
    }
    close(s);
    unlink(path.c_str());
}

} // namespace

// Much of the work happens in the other process, which this one's CPU time would miss. UseRealTime
// also adds the "/real_time" suffix that main looks up.
BENCHMARK(BM_RelayChannel)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_Socat)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--count=", 8) == 0)
            g_count = std::atoi(argv[i] + 8);
    char tmpl[] = "/tmp/relaybench.XXXXXX";
    g_home = mkdtemp(tmpl);
    // Must precede the benchmarks, since the spawned writer gets ORVL_HOME from this environment.
    setenv("ORVL_HOME", g_home.c_str(), 1);
    std::vector<char*> args = with_interleaving(argc, argv);
    int n = int(args.size()) - 1;
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_RelayChannel/real_time", "BM_Socat/real_time");
    const char* argv_rm[] = {"rm", "-rf", g_home.c_str(), nullptr};
    pid_t pid;
    posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv_rm), environ);
    waitpid(pid, nullptr, 0);
    benchmark::Shutdown();
    return 0;
}
