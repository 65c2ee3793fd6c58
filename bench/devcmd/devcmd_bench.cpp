// Command exchanges per second: Relix commands through cmdblocks, xport and
// portapi against the emulator in this process and against the
// orvl-emulator program over its Unix socket, next to a plain Unix-socket
// ping-pong that moves the same bytes (the command block out, the status
// word and reply in) to a server process that answers with the reply the
// emulator gave. All of them share one processor. Ratios are medians of the
// repetitions.
#include "cmdblocks/cmdblocks.h"

#include "corekit/byteorder.h"
#include "emulator/emulator.h"
#include "osglue/profile.h"
#include "portapi/backend.h"
#include "portapi/portapi.h"

#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Times the same two commands over three paths that alternate in one process, then prints medians
// from the collected runs. The setup order in main matters: the replies are recorded first, the
// ping-pong server is forked with its own copy of them, and the emulator program is started last.
// Each benchmark picks its command by the argument 0 or 1, which also indexes the reply sizes and
// the expected replies. The global descriptors and process ids link that setup to the benchmark
// bodies and to the shutdown at the end of main.
extern char** environ;

namespace {

std::string g_home;
std::string g_socket;
pid_t g_emulator = -1;
int g_emulator_stdin = -1;

// The two commands measured: a 6-byte reply and a 76-byte reply.
enum Which { kActivityId = 0, kFaxInfoEx = 1 };
constexpr uint32_t kReplySize[2] = {6, 76};

// A stream socket may hand over a block in pieces, so this loops until n bytes are in. End of
// stream and errors both give false, and that is how the ping-pong server learns that its peer has
// closed.
bool read_exact(int fd, uint8_t* p, size_t n) {
    while (n) {
        ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// A write may accept only part of the buffer; the loop sends the rest, so a true result means that
// all n bytes went out.
bool write_exact(int fd, const uint8_t* p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// The caller's buffer must hold the larger reply, 76 bytes. For the activity id only its first two
// bytes are written, and any other value of which asks for the fax information.
uint16_t run(RelixHandle* h, int which, uint8_t* out) {
    if (which == kActivityId) {
        uint16_t id = 0;
        uint16_t r = RelixGetActivityId(h, &id);
        orvl::corekit::store_be16({out, 2}, 0, id);
        return r;
    }
    return RelixGetFaxInfoEx(h, out);
}

void relix_loop(benchmark::State& state, bool socket) {
    const int which = int(state.range(0));
    // The in-process and socket runs alternate within one process, so each begins and ends by
    // unloading, and sets up its own port in between.
    ParDynamicUnload();
    if (socket) {
        WrtProfileString("Device", "PortType", "emulator");
        WrtProfileString("Device", "EmulatorSocket", g_socket.c_str());
    } else {
        orvl::emulator::Config cfg;
        // Each emulator gets its own state directory under g_home: inproc here, record for the
        // recorded replies and program for the separate process.
        cfg.state_dir = g_home + "/inproc";
        orvl::portapi::install_backend(
            orvl::portapi::make_emulator_backend(orvl::emulator::create(cfg)));
    }
    RelixHandle* h = nullptr;
    if (RelixOpen(0, &h) != RELIXERR_SUCCESS) {
        state.SkipWithError("RelixOpen failed");
        return;
    }
    uint8_t out[76];
    for (auto _ : state) {
        if (run(h, which, out) != RELIXERR_SUCCESS) {
            // SkipWithError does not leave a range-based loop by itself, hence the break;
            // RelixClose and the unloading below still run.
            state.SkipWithError("command failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    RelixClose(h);
    ParDynamicUnload();
    WrtProfileString("Device", "EmulatorSocket", nullptr);
}

void BM_InProcess(benchmark::State& state) {
    relix_loop(state, false);
}
void BM_Socket(benchmark::State& state) {
    relix_loop(state, true);
}

// The ping-pong server: reads a 10-byte block, answers with the status word
// and the reply recorded from the emulator for that opcode.
void serve_pingpong(int fd, const std::map<uint8_t, std::vector<uint8_t>>& answers) {
    // Runs in the forked child and never returns to main. Only the first byte of a block selects
    // the answer; an unknown one ends the server.
    uint8_t block[10];
    while (read_exact(fd, block, 10)) {
        auto it = answers.find(block[0]);
        if (it == answers.end() || !write_exact(fd, it->second.data(), it->second.size()))
            break;
    }
    // _exit skips the exit handlers and the stdio buffers copied from the parent at the fork,
    // which must not run or be flushed twice.
    _exit(0);
}

int g_pingpong_fd = -1;
std::vector<uint8_t> g_expected[2]; // the emulator's replies, for the comparison

void BM_PingPong(benchmark::State& state) {
    const int which = int(state.range(0));
    // Must stay the same block that record_answers sends, since the server finds its answer by
    // byte 0. Byte 8 carries the reply length, so argument 0 gives 6 there and expects 2 + 6 = 8
    // bytes back, while argument 1 gives 76 and expects 78.
    uint8_t block[10] = {which == kActivityId ? uint8_t(0xD6) : uint8_t(0xFE),
                         which == kActivityId ? uint8_t(0xA0) : uint8_t(0x21),
                         0,
                         0,
                         0,
                         0,
                         0,
                         0,
                         uint8_t(kReplySize[which]),
                         0};
    std::vector<uint8_t> reply(2 + kReplySize[which]);
    for (auto _ : state) {
        if (!write_exact(g_pingpong_fd, block, 10) ||
            !read_exact(g_pingpong_fd, reply.data(), reply.size())) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    // Only the last reply is compared, after the loop, so the check adds nothing to the measured
    // time.
    if (!std::equal(reply.begin(), reply.end(), g_expected[which].begin(), g_expected[which].end()))
        state.SkipWithError("ping-pong reply differs from the emulator's");
    state.SetItemsProcessed(state.iterations());
}

// The arguments and repetitions become part of the run names, for example
// BM_InProcess/0/repeats:5, and main builds the same strings to look up the medians.
BENCHMARK(BM_InProcess)->Arg(kActivityId)->Arg(kFaxInfoEx)->Repetitions(5);
BENCHMARK(BM_Socket)->Arg(kActivityId)->Arg(kFaxInfoEx)->Repetitions(5);
BENCHMARK(BM_PingPong)->Arg(kActivityId)->Arg(kFaxInfoEx)->Repetitions(5);

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the library also reports aggregate rows such as mean and stddev; the
        // run_type test keeps them out of the samples. The repetitions share one run name and so
        // gather under one key.
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times_[r.run_name.str()].push_back(r.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    // Sorts a copy, leaving the stored order alone. Five samples give index 2, the middle one; an
    // even count gives the upper of the two middle values. 0 stands for no samples, and both print
    // methods then stay silent.
    double median(const std::string& name) const {
        auto it = times_.find(name);
        if (it == times_.end() || it->second.empty())
            return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    void print(const std::string& ours, const std::string& anchor) const {
        // The times are nanoseconds per exchange, the library's default unit. With 2000 against
        // 1000 the ratio is 2.00, so above 1 means ours is slower, and the rates are 500000 and
        // 1000000 per second.
        double a = median(ours), b = median(anchor);
        if (a <= 0 || b <= 0)
            return;
        std::printf("ratio %s / %s = %.2f (median %.0f vs %.0f exchanges per second)\n",
                    ours.c_str(), anchor.c_str(), a / b, 1e9 / a, 1e9 / b);
    }

    // Our speed as a share of the anchor's, against the target share.
    void print_target(const std::string& ours, const std::string& anchor, double target) const {
        // The quotient is the inverse of the one in print: 1250 ns against an anchor of 1000 ns
        // gives a speed of 0.80, which just meets a target of 0.8.
        double a = median(ours), b = median(anchor);
        if (a <= 0 || b <= 0)
            return;
        std::printf("speed %s = %.2f of %s (target %.2f: %s)\n", ours.c_str(), b / a,
                    anchor.c_str(), target, b / a >= target ? "met" : "missed");
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

// Records the emulator's answer (status word and reply) to each command.
bool record_answers(std::map<uint8_t, std::vector<uint8_t>>& answers) {
    orvl::emulator::Config cfg;
    cfg.state_dir = g_home + "/record";
    auto dev = orvl::emulator::create(cfg);
    if (!dev)
        return false;
    for (int which : {kActivityId, kFaxInfoEx}) {
        uint8_t block[10] = {which == kActivityId ? uint8_t(0xD6) : uint8_t(0xFE),
                             which == kActivityId ? uint8_t(0xA0) : uint8_t(0x21),
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             uint8_t(kReplySize[which]),
                             0};
        dev->write(block);
        std::vector<uint8_t> r(2 + kReplySize[which]);
        // A short answer counts as failure, because the ping-pong must move exactly as many bytes
        // as the emulator does.
        if (dev->read(r, 2500) != int(r.size()))
            return false;
        // Stored twice: by opcode byte for the server's lookup, and by command index for the check
        // in BM_PingPong.
        answers[block[0]] = r;
        g_expected[which] = r;
    }
    return true;
}

// Starts the program with its stdin and stdout on pipes and blocks until it prints its first line.
// On success g_emulator and g_emulator_stdin are set for the shutdown in main.
bool start_emulator(const std::string& program) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child drops the parent's pipe ends. If it kept the write end of its own stdin, it could
    // not see end of file there when the parent closes.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string state = g_home + "/program";
    std::vector<std::string> args = {program, "--socket", g_socket, "--state-dir", state};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&g_emulator, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // With the parent's copy of the write end closed, a child that dies before printing ends the
    // read loop below instead of leaving it waiting.
    close(out[1]);
    if (rc != 0)
        return false;
    g_emulator_stdin = in[1];
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    close(out[0]);
    return line.rfind("READY", 0) == 0;
}

// Every party (this program, the ping-pong server, the emulator program)
// runs on one processor, so that the comparison measures what each path
// costs rather than where the scheduler wakes a thread. Children inherit it.
void pin_to_one_processor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return;
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set))
            cpus.push_back(i);
    if (cpus.empty())
        return;
    CPU_ZERO(&set);
    // Takes the last but one of the allowed processors, or the only one: from 0, 1, 2 and 3 it
    // picks 2, from 0 and 1 it picks 0.
    CPU_SET(cpus[cpus.size() > 1 ? cpus.size() - 2 : 0], &set);
    sched_setaffinity(0, sizeof(set), &set);
}

} // namespace

int main(int argc, char** argv) {
    pin_to_one_processor();
    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string tmpl = base + "/devcmd_bench.XXXXXX";
    // mkdtemp replaces the X characters in place, so the string holds the real directory name
    // afterwards.
    if (!mkdtemp(tmpl.data()))
        return 1;
    g_home = tmpl;
    setenv("ORVL_HOME", g_home.c_str(), 1);
    g_socket = g_home + "/emu.sock";

    std::map<uint8_t, std::vector<uint8_t>> answers;
    // Must come before the fork: the server child sees answers only as they were at that moment.
    if (!record_answers(answers)) {
        std::fprintf(stderr, "the emulator did not answer\n");
        return 1;
    }
    int pair[2];
    // Close-on-exec keeps the emulator program from inheriting pair[0]. Holding it open would hide
    // the end of stream from the server, and the waitpid for the server at the end would hang.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 1;
    pid_t server = fork();
    if (server == 0) {
        // For the same reason the child closes its copy of the parent's end.
        close(pair[0]);
        serve_pingpong(pair[1], answers);
    }
    close(pair[1]);
    g_pingpong_fd = pair[0];

    // The emulator is expected beside this program. Started by bare name, argv[0] has no directory
    // part, so the path is relative to the working directory; posix_spawn does not search PATH.
    std::string program = (std::filesystem::path(argv[0]).parent_path() / "orvl-emulator").string();
    if (!start_emulator(program)) {
        std::fprintf(stderr, "orvl-emulator did not start\n");
        return 1;
    }

    // The repetitions of the three interleave, so that a change in the
    // machine's load reaches all of them alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // The 38 characters compared are the flag's name without its value, so a caller's own setting,
    // true or false, keeps ours out.
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
        }))
        args.insert(args.begin() + 1, interleave.data());
    int nargs = int(args.size());
    benchmark::Initialize(&nargs, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* arg : {"0", "1"}) {
        // Must match the registered names, repetition count included; otherwise the medians are 0
        // and no ratio is printed.
        std::string suffix = std::string("/") + arg + "/repeats:5";
        reporter.print("BM_InProcess" + suffix, "BM_PingPong" + suffix);
        reporter.print("BM_Socket" + suffix, "BM_PingPong" + suffix);
        reporter.print_target("BM_Socket" + suffix, "BM_PingPong" + suffix, 0.8);
    }

    // Closing this end makes the server's read fail and the server exit, so the close has to
    // precede the wait.
    close(g_pingpong_fd);
    waitpid(server, nullptr, 0);
    close(g_emulator_stdin);
    kill(g_emulator, SIGTERM);
    waitpid(g_emulator, nullptr, 0);
    // The socket and the program's state directory lie in here, so it is removed only after the
    // emulator has been waited for.
    std::filesystem::remove_all(g_home);
    return 0;
}
