// Round trips of the KVLN transport next to a plain TCP ping-pong of the same
// frames on loopback, and next to the same ping-pong with an epoll wait
// before each read. Every server runs in a child process (this program
// started again with --serve-plain, --serve-epoll or --serve-kvln); the rates
// and ratios are printed per frame size at the end.
#include "osglue/profile.h"
#include "peerdir/peerdir.h"
#include "sockline/sockline.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr uint16_t kMax = 65535;
constexpr int kBatch = 512; // round trips per benchmark iteration
const char* kService = "Orvella Object API";

// Clients and servers of both kinds run on one processor: the comparison
// then measures what each side costs, not where the scheduler happens to
// wake a thread (on a shared virtual machine that varies far more than the
// difference being measured).
void pin_to(int cpu) {
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

void choose_processor() {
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
    // Not the first ones, which take most of the interrupts.
    int cpu = cpus[cpus.size() > 1 ? cpus.size() - 2 : 0];
    setenv("ORVL_BENCH_CPU", std::to_string(cpu).c_str(), 1);
    pin_to(cpu);
}

int server_cpu() {
    const char* v = std::getenv("ORVL_BENCH_CPU");
    return v ? std::atoi(v) : -1;
}

// ---- servers (child processes) --------------------------------------------

bool read_exact(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool write_exact(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Waits until the socket is readable, as an event loop does before it reads.
struct Readiness {
    int epoll_fd = -1;
    explicit Readiness(int fd, bool on) {
        if (!on)
            return;
        epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    }
    ~Readiness() {
        if (epoll_fd >= 0)
            close(epoll_fd);
    }
    void wait() {
        if (epoll_fd < 0)
            return;
        epoll_event ev;
        epoll_wait(epoll_fd, &ev, 1, -1);
    }
};

// Blocking echo of KVLN frames; with `use_epoll` each frame is read after
// epoll reports the socket readable.
int serve_plain(bool use_epoll) {
    pin_to(server_cpu());
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    listen(l, 4);
    socklen_t len = sizeof(sin);
    getsockname(l, reinterpret_cast<sockaddr*>(&sin), &len);
    std::printf("PORT %u\n", ntohs(sin.sin_port));
    std::fflush(stdout);
    // One connection: the benchmark run that started this server.
    int c = accept(l, nullptr, nullptr);
    if (c < 0)
        return 1;
    int on = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    std::vector<uint8_t> buf(6 + kMax);
    Readiness ready(c, use_epoll);
    for (;;) {
        ready.wait();
        if (!read_exact(c, buf.data(), 6))
            break;
        size_t n = buf[4] | (buf[5] << 8);
        if (!read_exact(c, buf.data() + 6, n) || !write_exact(c, buf.data(), 6 + n))
            break;
    }
    close(c);
    return 0;
}

struct EchoSide {
    BufferControlBlock rx{};
    BufferControlBlock tx[2]{};
    int next = 0;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kMax);
    NetConnection* connection = nullptr;
};

void echo_received(BufferControlBlock* b) {
    auto* e = static_cast<EchoSide*>(b->owner);
    if (b->status != NET_STATUS_OK)
        return;
    BufferControlBlock& tx = e->tx[e->next];
    e->next ^= 1;
    tx.segment_count = 1;
    tx.segments[0].data = e->buffer.data();
    tx.segments[0].length = static_cast<uint16_t>(b->bytes_transferred);
    NetSend(e->connection, &tx); // sent or copied before it returns
    NetListen(e->connection, &e->rx);
}

void echo_accept(NetConnection* c) {
    auto* e = new EchoSide; // lives as long as the server
    e->connection = c;
    e->rx.owner = e;
    e->rx.callback = echo_received;
    e->rx.segment_count = 1;
    e->rx.segments[0].data = e->buffer.data();
    e->rx.segments[0].length = kMax;
    NetSetMaxPacketLen(c, kMax);
    NetListen(c, &e->rx);
}

int serve_kvln() {
    pin_to(server_cpu());
    if (NetInitialize() != NET_OK || NetEstablishService(kService, echo_accept) != NET_OK)
        return 1;
    uint16_t port = 0;
    NetGetServicePort(kService, &port);
    std::printf("PORT %u\n", port);
    std::fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof(buf)) > 0) {
    }
    NetShutdown();
    return 0;
}

// ---- child handling ---------------------------------------------------------

struct Server {
    pid_t pid = -1;
    int in = -1;
    uint16_t port = 0;
};

Server start_server(const char* role) {
    Server s;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return s;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(role), nullptr};
    if (posix_spawn(&s.pid, self, &fa, nullptr, argv, environ) != 0)
        s.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    s.in = in[1];
    char line[64] = {};
    size_t got = 0;
    while (got + 1 < sizeof(line) && read(out[0], line + got, 1) == 1 && line[got] != '\n')
        ++got;
    close(out[0]);
    if (std::strncmp(line, "PORT ", 5) == 0)
        s.port = static_cast<uint16_t>(std::atoi(line + 5));
    return s;
}

void stop_server(Server& s) {
    if (s.in >= 0)
        close(s.in); // the server ends when its input ends
    if (s.pid > 0) {
        int status;
        for (int i = 0; i < 200 && waitpid(s.pid, &status, WNOHANG) == 0; ++i)
            usleep(10000);
        kill(s.pid, SIGKILL);
        waitpid(s.pid, &status, 0);
    }
    s = Server{};
}

// Round trips per second of every run, by kind and payload size.
std::map<std::pair<std::string, int64_t>, std::vector<double>> g_rates;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// ---- clients ------------------------------------------------------------------

struct PlainClient {
    int fd = -1;
    std::vector<uint8_t> out, in;
    std::unique_ptr<Readiness> ready;

    bool open(uint16_t port, size_t size, bool use_epoll) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (port == 0 || connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0)
            return false;
        out.assign(6 + size, 0x5A);
        std::memcpy(out.data(), "KVLN", 4);
        out[4] = static_cast<uint8_t>(size & 0xFF);
        out[5] = static_cast<uint8_t>(size >> 8);
        in.resize(6 + size);
        ready = std::make_unique<Readiness>(fd, use_epoll);
        return true;
    }
    bool batch() {
        for (int i = 0; i < kBatch; ++i) {
            if (!write_exact(fd, out.data(), out.size()))
                return false;
            ready->wait();
            if (!read_exact(fd, in.data(), in.size()))
                return false;
        }
        return true;
    }
    void close_socket() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    ~PlainClient() { close_socket(); }
};

// The transport's client: the next request leaves from the receive
// completion on the transport thread; the benchmark thread waits once per
// batch.
struct Pinger {
    std::mutex mu;
    std::condition_variable cv;
    int left = 0;
    bool failed = false;
    NetConnection* connection = nullptr;
    BufferControlBlock rx{}, tx[2]{};
    int next = 0;
    std::vector<uint8_t> out, in;
} g_ping;

void ping_send() {
    BufferControlBlock& tx = g_ping.tx[g_ping.next];
    g_ping.next ^= 1;
    tx.segment_count = 1;
    tx.segments[0].data = g_ping.out.data();
    tx.segments[0].length = static_cast<uint16_t>(g_ping.out.size());
    NetListen(g_ping.connection, &g_ping.rx);
    if (NetSend(g_ping.connection, &tx) != NET_OK) {
        std::lock_guard<std::mutex> lock(g_ping.mu);
        g_ping.failed = true;
        g_ping.cv.notify_all();
    }
}

void ping_received(BufferControlBlock* b) {
    bool more;
    {
        std::lock_guard<std::mutex> lock(g_ping.mu);
        if (b->status != NET_STATUS_OK || b->bytes_transferred != g_ping.out.size())
            g_ping.failed = true;
        more = --g_ping.left > 0 && !g_ping.failed;
    }
    if (more)
        ping_send();
    else
        g_ping.cv.notify_all();
}

void ping_connected(NetConnection* c) {
    std::lock_guard<std::mutex> lock(g_ping.mu);
    g_ping.connection = c;
    g_ping.failed = c == nullptr;
    g_ping.cv.notify_all();
}

bool kvln_open(uint16_t port, size_t size) {
    uint8_t address[18] = {16, 0};
    NosEncodeSockAddr(INADDR_LOOPBACK, port, address + 2);
    g_ping.connection = nullptr;
    g_ping.failed = false;
    if (port == 0 || NetConnectToServiceByAddress(ping_connected, address) != NET_OK)
        return false;
    {
        std::unique_lock<std::mutex> lock(g_ping.mu);
        g_ping.cv.wait(lock, [] { return g_ping.connection || g_ping.failed; });
    }
    if (!g_ping.connection)
        return false;
    NetSetMaxPacketLen(g_ping.connection, kMax);
    g_ping.out.assign(size, 0x5A);
    g_ping.in.assign(kMax, 0);
    g_ping.rx.callback = ping_received;
    g_ping.rx.segment_count = 1;
    g_ping.rx.segments[0].data = g_ping.in.data();
    g_ping.rx.segments[0].length = kMax;
    return true;
}

bool kvln_batch() {
    {
        std::lock_guard<std::mutex> lock(g_ping.mu);
        g_ping.left = kBatch;
    }
    ping_send();
    std::unique_lock<std::mutex> lock(g_ping.mu);
    g_ping.cv.wait(lock, [] { return g_ping.left == 0 || g_ping.failed; });
    return !g_ping.failed;
}

// One benchmark per payload size: batches of the plain ping-pong (blocking
// reads), of the same ping-pong with an epoll wait before each read (the
// floor of any event-loop transport), and of the transport alternate, so
// that all see the same machine load; each is timed on its own.
void BM_PingPong(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    Server plain_server = start_server("--serve-plain");
    Server epoll_server = start_server("--serve-epoll");
    Server kvln_server = start_server("--serve-kvln");
    NetInitialize();
    PlainClient plain, epoll;
    if (!plain.open(plain_server.port, size, false) || !epoll.open(epoll_server.port, size, true) ||
        !kvln_open(kvln_server.port, size)) {
        state.SkipWithError("servers not reachable");
    } else {
        using Clock = std::chrono::steady_clock;
        Clock::duration plain_time{}, epoll_time{}, kvln_time{};
        int64_t batches = 0;
        for (auto _ : state) {
            auto t0 = Clock::now();
            bool ok = plain.batch();
            auto t1 = Clock::now();
            ok = ok && epoll.batch();
            auto t2 = Clock::now();
            ok = ok && kvln_batch();
            auto t3 = Clock::now();
            if (!ok) {
                state.SkipWithError("round trip failed");
                break;
            }
            plain_time += t1 - t0;
            epoll_time += t2 - t1;
            kvln_time += t3 - t2;
            ++batches;
        }
        const double trips = static_cast<double>(batches * kBatch);
        auto rate = [&](Clock::duration d) {
            return trips / std::chrono::duration<double>(d).count();
        };
        const double p = rate(plain_time), e = rate(epoll_time), k = rate(kvln_time);
        const double mb = 2.0 * static_cast<double>(6 + size) / 1e6;
        state.counters["plain_rt/s"] = p;
        state.counters["epoll_rt/s"] = e;
        state.counters["kvln_rt/s"] = k;
        state.counters["kvln_MB/s"] = k * mb;
        state.counters["ratio"] = k / p;
        g_rates[{"plain", state.range(0)}].push_back(p);
        g_rates[{"epoll", state.range(0)}].push_back(e);
        g_rates[{"kvln", state.range(0)}].push_back(k);
        NetTerminateConnection(g_ping.connection);
    }
    plain.close_socket(); // the plain servers end with their connection
    epoll.close_socket();
    NetShutdown();
    stop_server(plain_server);
    stop_server(epoll_server);
    stop_server(kvln_server);
}

const std::vector<int64_t> kSizes = {16, 256, 4096, 16384, 65535};

} // namespace

BENCHMARK(BM_PingPong)->ArgsProduct({kSizes})->ArgNames({"payload"})->UseRealTime()->Repetitions(3);

int main(int argc, char** argv) {
    // A private instance for the settings of both processes.
    std::string home;
    if (!std::getenv("ORVL_BENCH_CHILD")) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvlbench.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            home = buf.data();
        setenv("ORVL_HOME", home.c_str(), 1);
        setenv("ORVL_BENCH_CHILD", "1", 1);
        WrtProfileString("Orvella Network Services", "Port", "0");
        choose_processor();
    }
    if (argc == 2 && std::strcmp(argv[1], "--serve-plain") == 0)
        return serve_plain(false);
    if (argc == 2 && std::strcmp(argv[1], "--serve-epoll") == 0)
        return serve_plain(true);
    if (argc == 2 && std::strcmp(argv[1], "--serve-kvln") == 0)
        return serve_kvln();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nround trips per second (medians), one processor for all\n");
    std::printf("%-8s %12s %12s %12s %12s %12s %10s %10s\n", "payload", "plain rt/s", "epoll rt/s",
                "kvln rt/s", "plain MB/s", "kvln MB/s", "kvln/plain", "kvln/epoll");
    for (int64_t size : kSizes) {
        double p = median(g_rates[{"plain", size}]);
        double e = median(g_rates[{"epoll", size}]);
        double k = median(g_rates[{"kvln", size}]);
        if (p <= 0 || e <= 0 || k <= 0)
            continue;
        double mb = 2.0 * static_cast<double>(6 + size) / 1e6;
        std::printf("%-8lld %12.0f %12.0f %12.0f %12.1f %12.1f %10.3f %10.3f\n",
                    static_cast<long long>(size), p, e, k, p * mb, k * mb, k / p, k / e);
    }
    if (!home.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return 0;
}
