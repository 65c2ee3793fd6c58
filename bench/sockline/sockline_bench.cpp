// Round trips of the KVLN transport next to a plain TCP ping-pong of the same
// frames on loopback, and next to the same ping-pong with an epoll wait
// before each read. Every server runs in a child process (this program
// started again with --serve-plain, --serve-epoll or --serve-kvln); the rates
// and ratios are printed per frame size at the end. The transport's client
// is measured twice: sending each request from the reply's callback on the
// transport thread ("kvln"), and as a caller that reads each reply on its own
// thread with NetWaitBlock ("sync"), as a blocking client does.
//
// BM_Connections: 16 and 64 connections at once, each driven by its own
// client thread, nothing pinned; the anchor is the plain ping-pong on as many
// connections (a server thread per connection). Every echoed payload is
// checked; the transport's client threads read their replies themselves
// (NetWaitBlock) or are woken by reply callbacks. The transport's own client
// makes at most NET_MAX_CONNECTION_COUNT (24) connections a process, so at 64
// connections the transport's server is driven by the plain blocking client
// (at 16 both clients are measured). Medians of the repetitions are printed
// at the end.
#include "osglue/profile.h"
#include "peerdir/peerdir.h"
#include "sockline/sockline.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// Every processor of the machine (the multi-connection runs are not pinned).
void unpin() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int n = get_nprocs_conf();
    for (int i = 0; i < n && i < CPU_SETSIZE; ++i)
        CPU_SET(i, &set);
    sched_setaffinity(0, sizeof(set), &set);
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

// A listening socket on a free loopback port, the port printed for the
// parent.
int listen_and_announce(int backlog) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    listen(l, backlog);
    socklen_t len = sizeof(sin);
    getsockname(l, reinterpret_cast<sockaddr*>(&sin), &len);
    std::printf("PORT %u\n", ntohs(sin.sin_port));
    std::fflush(stdout);
    return l;
}

// Blocking echo of KVLN frames on an accepted socket until it ends; with
// `use_epoll` each frame is read after epoll reports the socket readable.
void echo_frames(int c, bool use_epoll) {
    int on = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    std::vector<uint8_t> buf(6 + kMax);
    Readiness ready(c, use_epoll);
    for (;;) {
        ready.wait();
        if (!read_exact(c, buf.data(), 6))
            break;
        const size_t n = buf[4] | (buf[5] << 8);
        if (!read_exact(c, buf.data() + 6, n) || !write_exact(c, buf.data(), 6 + n))
            break;
    }
    close(c);
}

// One connection, echoed with blocking reads (or an epoll wait before each).
int serve_plain(bool use_epoll) {
    pin_to(server_cpu());
    const int l = listen_and_announce(4);
    // One connection: the benchmark run that started this server.
    int c = accept(l, nullptr, nullptr);
    if (c < 0)
        return 1;
    echo_frames(c, use_epoll);
    return 0;
}

// Echo of KVLN frames on many connections, a thread per connection; ends
// when its input ends.
int serve_plain_many() {
    unpin();
    const int l = listen_and_announce(128);
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {l, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents)
            break; // input ended
        if (!(fds[1].revents & POLLIN))
            continue;
        const int c = accept(l, nullptr, nullptr);
        if (c < 0)
            continue;
        std::thread([c] { echo_frames(c, false); }).detach();
    }
    std::_Exit(0);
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

int serve_kvln(bool pinned) {
    if (pinned)
        pin_to(server_cpu());
    else
        unpin();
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
    if (v.empty())
        return 0;
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- clients ------------------------------------------------------------------

// A blocking socket connected to 127.0.0.1:port without Nagle's delay; -1
// when it could not connect.
int connect_loopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port == 0 || connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct PlainClient {
    int fd = -1;
    std::vector<uint8_t> out, in;
    std::unique_ptr<Readiness> ready;

    bool open(uint16_t port, size_t size, bool use_epoll) {
        fd = connect_loopback(port);
        if (fd < 0)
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

// A transport connection to 127.0.0.1:port once it is made; null when it
// failed.
NetConnection* kvln_connect(uint16_t port);

bool kvln_open(uint16_t port, size_t size) {
    g_ping.failed = false;
    g_ping.connection = kvln_connect(port);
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

// The transport's client as a caller that waits for each reply on its own
// thread: the receive block has no callback and NetWaitBlock reads the reply.
struct SyncPinger {
    NetConnection* connection = nullptr;
    BufferControlBlock rx{}, tx{};
    std::vector<uint8_t> out, in;
} g_sync, g_client_side; // against the transport's server, and against the plain one

bool sync_open(SyncPinger& p, uint16_t port, size_t size) {
    p.connection = kvln_connect(port);
    if (!p.connection)
        return false;
    NetSetMaxPacketLen(p.connection, kMax);
    p.out.assign(size, 0x5A);
    p.in.assign(kMax, 0);
    p.rx.segment_count = 1;
    p.rx.segments[0].data = p.in.data();
    p.rx.segments[0].length = kMax;
    p.tx.segment_count = 1;
    p.tx.segments[0].data = p.out.data();
    p.tx.segments[0].length = static_cast<uint16_t>(size);
    return true;
}

bool sync_batch(SyncPinger& p) {
    for (int i = 0; i < kBatch; ++i) {
        if (NetListen(p.connection, &p.rx) != NET_OK || NetSend(p.connection, &p.tx) != NET_OK ||
            NetWaitBlock(p.connection, &p.rx, -1) != NET_OK ||
            p.rx.completion_state != NET_BCB_COMPLETED || p.rx.bytes_transferred != p.out.size())
            return false;
    }
    return std::equal(p.out.begin(), p.out.end(), p.in.begin());
}

int64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The legs of BM_PingPong that run; --legs=plain,client (for profiling one
// leg) leaves out the others.
enum : unsigned {
    kLegPlain = 1,
    kLegEpoll = 2,
    kLegKvln = 4,
    kLegSync = 8,
    kLegClient = 16,
};
unsigned g_legs = ~0u;

bool leg_on(unsigned leg) {
    return (g_legs & leg) != 0;
}

// Takes --legs=a,b from the arguments; false for an unknown leg.
bool take_legs_flag(int& argc, char** argv) {
    static const std::pair<const char*, unsigned> kNames[] = {{"plain", kLegPlain},
                                                              {"epoll", kLegEpoll},
                                                              {"kvln", kLegKvln},
                                                              {"sync", kLegSync},
                                                              {"client", kLegClient}};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--legs=", 7) != 0)
            continue;
        g_legs = 0;
        std::string list = argv[i] + 7;
        size_t start = 0;
        while (start <= list.size()) {
            const size_t end = std::min(list.find(',', start), list.size());
            const std::string name = list.substr(start, end - start);
            bool known = false;
            for (const auto& [n, bit] : kNames)
                if (name == n) {
                    g_legs |= bit;
                    known = true;
                }
            if (!known)
                return false;
            start = end + 1;
        }
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        --i;
    }
    return true;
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
    Server sync_server = start_server("--serve-kvln");
    Server client_side_server = start_server("--serve-plain");
    NetInitialize();
    PlainClient plain, epoll;
    if (!plain.open(plain_server.port, size, false) || !epoll.open(epoll_server.port, size, true) ||
        !sync_open(g_client_side, client_side_server.port, size) ||
        !sync_open(g_sync, sync_server.port, size) || !kvln_open(kvln_server.port, size)) {
        state.SkipWithError("servers not reachable");
    } else {
        using Clock = std::chrono::steady_clock;
        Clock::duration plain_time{}, epoll_time{}, kvln_time{}, sync_time{}, client_time{};
        // Processor time of this thread in the two client legs against the
        // plain server: what each client costs, less swayed by the load than
        // the elapsed time.
        int64_t plain_cpu = 0, client_cpu = 0;
        int64_t batches = 0;
        for (auto _ : state) {
            const int64_t c0 = thread_cpu_ns();
            auto t0 = Clock::now();
            bool ok = !leg_on(kLegPlain) || plain.batch();
            auto t1 = Clock::now();
            plain_cpu += thread_cpu_ns() - c0;
            ok = ok && (!leg_on(kLegEpoll) || epoll.batch());
            auto t2 = Clock::now();
            ok = ok && (!leg_on(kLegKvln) || kvln_batch());
            auto t3 = Clock::now();
            ok = ok && (!leg_on(kLegSync) || sync_batch(g_sync));
            auto t4 = Clock::now();
            const int64_t c4 = thread_cpu_ns();
            ok = ok && (!leg_on(kLegClient) || sync_batch(g_client_side));
            auto t5 = Clock::now();
            client_cpu += thread_cpu_ns() - c4;
            if (!ok) {
                state.SkipWithError("round trip failed");
                break;
            }
            plain_time += t1 - t0;
            epoll_time += t2 - t1;
            kvln_time += t3 - t2;
            sync_time += t4 - t3;
            client_time += t5 - t4;
            ++batches;
        }
        const double trips = static_cast<double>(batches * kBatch);
        // A leg left out (--legs) has no rate.
        auto rate = [&](Clock::duration d) {
            const double secs = std::chrono::duration<double>(d).count();
            return secs > 0 ? trips / secs : 0.0;
        };
        const double p = rate(plain_time), e = rate(epoll_time), k = rate(kvln_time);
        const double w = rate(sync_time);
        const double cs = rate(client_time);
        const double mb = 2.0 * static_cast<double>(6 + size) / 1e6;
        state.counters["plain_rt/s"] = p;
        state.counters["epoll_rt/s"] = e;
        state.counters["kvln_rt/s"] = k;
        state.counters["kvln_MB/s"] = k * mb;
        state.counters["ratio"] = k / p;
        state.counters["sync_rt/s"] = w;
        state.counters["sync_ratio"] = w / p;
        state.counters["client_ratio"] = cs / p;
        const double plain_us = double(plain_cpu) / 1e3 / trips;
        const double client_us = double(client_cpu) / 1e3 / trips;
        state.counters["plain_cpu_us"] = plain_us;
        state.counters["client_cpu_us"] = client_us;
        g_rates[{"plain_cpu", state.range(0)}].push_back(plain_us);
        g_rates[{"client_cpu", state.range(0)}].push_back(client_us);
        g_rates[{"sync", state.range(0)}].push_back(w);
        g_rates[{"client", state.range(0)}].push_back(cs);
        g_rates[{"plain", state.range(0)}].push_back(p);
        g_rates[{"epoll", state.range(0)}].push_back(e);
        g_rates[{"kvln", state.range(0)}].push_back(k);
        NetTerminateConnection(g_ping.connection);
    }
    for (SyncPinger* p : {&g_sync, &g_client_side}) {
        if (p->connection)
            NetTerminateConnection(p->connection);
        p->connection = nullptr;
    }
    plain.close_socket(); // the plain servers end with their connection
    epoll.close_socket();
    NetShutdown();
    stop_server(plain_server);
    stop_server(epoll_server);
    stop_server(kvln_server);
    stop_server(sync_server);
    stop_server(client_side_server);
}

const std::vector<int64_t> kSizes = {16, 256, 4096, 16384, 65535};

// ---- many connections, a client thread each ----------------------------------

constexpr size_t kManyPayload = 256;
constexpr int kManyTrips = 64; // round trips per connection and iteration

// The payload of round trip `seq` on connection `conn`: different on every
// trip, so that a reply of another connection or an older trip is caught.
void fill_payload(uint8_t* p, size_t n, uint32_t conn, uint32_t seq) {
    for (size_t j = 0; j < n; ++j)
        p[j] = static_cast<uint8_t>(conn * 31u + seq * 7u + j);
}

// Threads that run one job per connection each time run() is called.
class ClientThreads {
public:
    ClientThreads(size_t n, std::function<bool(size_t)> job) : job_(std::move(job)) {
        for (size_t i = 0; i < n; ++i)
            threads_.emplace_back([this, i] { loop(i); });
    }
    ~ClientThreads() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    // All jobs once; false when one failed.
    bool run() {
        std::unique_lock<std::mutex> lock(mu_);
        done_ = 0;
        ok_ = true;
        ++generation_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return done_ == threads_.size(); });
        return ok_;
    }

private:
    void loop(size_t i) {
        unpin();
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mu_);
                cv_.wait(lock, [&] { return quit_ || generation_ != seen; });
                if (quit_)
                    return;
                seen = generation_;
            }
            const bool ok = job_(i);
            std::lock_guard<std::mutex> lock(mu_);
            ok_ = ok_ && ok;
            if (++done_ == threads_.size())
                cv_.notify_all();
        }
    }

    std::function<bool(size_t)> job_;
    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t generation_ = 0;
    size_t done_ = 0;
    bool ok_ = true;
    bool quit_ = false;
};

struct PlainConn {
    int fd = -1;
    uint32_t seq = 0;
    std::vector<uint8_t> out = std::vector<uint8_t>(6 + kManyPayload);
    std::vector<uint8_t> in = std::vector<uint8_t>(6 + kManyPayload);
    ~PlainConn() {
        if (fd >= 0)
            close(fd);
    }
    bool open(uint16_t port) {
        std::memcpy(out.data(), "KVLN", 4);
        out[4] = static_cast<uint8_t>(kManyPayload & 0xFF);
        out[5] = static_cast<uint8_t>(kManyPayload >> 8);
        fd = connect_loopback(port);
        return fd >= 0;
    }
    bool trips(uint32_t conn) {
        for (int i = 0; i < kManyTrips; ++i) {
            fill_payload(out.data() + 6, kManyPayload, conn, ++seq);
            if (!write_exact(fd, out.data(), out.size()) || !read_exact(fd, in.data(), in.size()) ||
                in != out)
                return false;
        }
        return true;
    }
};

// A transport connection driven by its client thread: send, wait for the
// reply, check, repeat. The reply is read by the client thread itself
// (NetWaitBlock, no callback), or with `callback` by the transport thread,
// whose completion callback wakes the client thread.
struct KvlnConn {
    bool callback = false;
    NetConnection* connection = nullptr;
    BufferControlBlock rx{}, tx[2]{};
    int next = 0;
    uint32_t seq = 0;
    std::mutex mu;
    std::condition_variable cv;
    bool arrived = false;
    bool failed = false;
    std::vector<uint8_t> out = std::vector<uint8_t>(kManyPayload);
    std::vector<uint8_t> in = std::vector<uint8_t>(kMax);

    static void received(BufferControlBlock* b) {
        auto* k = static_cast<KvlnConn*>(b->owner);
        std::lock_guard<std::mutex> lock(k->mu);
        k->failed = k->failed || b->status != NET_STATUS_OK;
        k->arrived = true;
        k->cv.notify_all();
    }
    void prepare() {
        rx.owner = this;
        rx.callback = callback ? received : nullptr;
        rx.segment_count = 1;
        rx.segments[0].data = in.data();
        rx.segments[0].length = kMax;
        NetSetMaxPacketLen(connection, kMax);
    }
    bool trips(uint32_t conn) {
        for (int i = 0; i < kManyTrips; ++i) {
            fill_payload(out.data(), out.size(), conn, ++seq);
            {
                std::lock_guard<std::mutex> lock(mu);
                arrived = false;
            }
            if (NetListen(connection, &rx) != NET_OK)
                return false;
            BufferControlBlock& t = tx[next];
            next ^= 1;
            t.segment_count = 1;
            t.segments[0].data = out.data();
            t.segments[0].length = static_cast<uint16_t>(out.size());
            if (NetSend(connection, &t) != NET_OK)
                return false;
            if (!callback) {
                if (NetWaitBlock(connection, &rx, -1) != NET_OK ||
                    rx.completion_state != NET_BCB_COMPLETED)
                    return false;
                arrived = true;
            }
            std::unique_lock<std::mutex> lock(mu);
            cv.wait(lock, [&] { return arrived; });
            if (failed || rx.bytes_transferred != out.size() ||
                !std::equal(out.begin(), out.end(), in.begin()))
                return false;
        }
        return true;
    }
};

// Connections are made one at a time: the connect callback has no context.
struct Connecting {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    NetConnection* connection = nullptr;
} g_connecting;

void many_connected(NetConnection* c) {
    std::lock_guard<std::mutex> lock(g_connecting.mu);
    g_connecting.connection = c;
    g_connecting.done = true;
    g_connecting.cv.notify_all();
}

NetConnection* kvln_connect(uint16_t port) {
    uint8_t address[18] = {16, 0};
    NosEncodeSockAddr(INADDR_LOOPBACK, port, address + 2);
    {
        std::lock_guard<std::mutex> lock(g_connecting.mu);
        g_connecting.done = false;
        g_connecting.connection = nullptr;
    }
    if (port == 0 || NetConnectToServiceByAddress(many_connected, address) != NET_OK)
        return nullptr;
    std::unique_lock<std::mutex> lock(g_connecting.mu);
    g_connecting.cv.wait(lock, [] { return g_connecting.done; });
    return g_connecting.connection;
}

// Rates (round trips per second, all connections together) per run.
std::map<std::pair<std::string, int64_t>, std::vector<double>> g_many;
bool g_many_failed = false; // a round trip failed: the program fails

// Args: connections, and the client of the transport's server: 0 the
// transport itself, each client thread reading its replies (at most
// NET_MAX_CONNECTION_COUNT outgoing connections a process), 1 the plain
// blocking client speaking KVLN frames, the same client as on the plain side,
// so that only the servers differ, 2 the transport with the replies taken by
// completion callbacks on the transport threads, 3 the transport's client
// (reading its replies) against the plain server, so that only the clients
// differ.
void BM_Connections(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const bool transport_client = state.range(1) != 1;
    const bool callbacks = state.range(1) == 2;
    const bool to_plain_server = state.range(1) == 3;
    unpin();
    Server plain_server = start_server("--serve-plain-many");
    Server kvln_server = start_server("--serve-kvln-many");
    NetInitialize();
    std::vector<std::unique_ptr<PlainConn>> plain, kvln_plain;
    std::vector<std::unique_ptr<KvlnConn>> kvln;
    std::string problem;
    for (size_t i = 0; i < n && problem.empty(); ++i) {
        plain.push_back(std::make_unique<PlainConn>());
        if (!plain.back()->open(plain_server.port))
            problem = "plain connection " + std::to_string(i) + " failed";
        if (transport_client) {
            kvln.push_back(std::make_unique<KvlnConn>());
            kvln.back()->callback = callbacks;
            kvln.back()->connection =
                kvln_connect(to_plain_server ? plain_server.port : kvln_server.port);
            if (!kvln.back()->connection)
                problem = "transport connection " + std::to_string(i) + " failed";
            else
                kvln.back()->prepare();
        } else {
            kvln_plain.push_back(std::make_unique<PlainConn>());
            if (!kvln_plain.back()->open(kvln_server.port))
                problem = "connection " + std::to_string(i) + " to the transport failed";
        }
    }
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
    } else {
        ClientThreads plain_clients(n, [&](size_t i) { return plain[i]->trips(uint32_t(i)); });
        ClientThreads kvln_clients(n, [&](size_t i) {
            return transport_client ? kvln[i]->trips(uint32_t(i))
                                    : kvln_plain[i]->trips(uint32_t(i));
        });
        using Clock = std::chrono::steady_clock;
        Clock::duration plain_time{}, kvln_time{};
        int64_t rounds = 0;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            bool good = plain_clients.run();
            const auto t1 = Clock::now();
            good = good && kvln_clients.run();
            const auto t2 = Clock::now();
            if (!good) {
                g_many_failed = true;
                state.SkipWithError("a round trip failed or its payload came back changed");
                break;
            }
            plain_time += t1 - t0;
            kvln_time += t2 - t1;
            ++rounds;
        }
        if (rounds > 0 && !state.error_occurred()) {
            const double trips = double(rounds) * double(n) * kManyTrips;
            const double p = trips / std::chrono::duration<double>(plain_time).count();
            const double k = trips / std::chrono::duration<double>(kvln_time).count();
            state.counters["plain_rt/s"] = p;
            state.counters["kvln_rt/s"] = k;
            state.counters["ratio"] = k / p;
            static const char* const kKinds[4][2] = {{"kvln", "plain"},
                                                     {"kvln-server", "plain-server"},
                                                     {"kvln-cb", "plain-cb"},
                                                     {"kvln-client", "plain-client"}};
            const auto& kind = kKinds[state.range(1)];
            g_many[{kind[0], state.range(0)}].push_back(k);
            g_many[{kind[1], state.range(0)}].push_back(p);
        }
    }
    for (auto& k : kvln)
        if (k->connection)
            NetTerminateConnection(k->connection);
    plain.clear();
    kvln_plain.clear();
    NetShutdown();
    kvln.clear();
    stop_server(plain_server);
    stop_server(kvln_server);
    pin_to(server_cpu()); // back to one processor for the single-connection runs
}

const std::vector<int64_t> kConnections = {16, 64};
const char* const kClientKinds[4][3] = {
    {"kvln", "plain", "transport, client reads replies"},
    {"kvln-client", "plain-client", "transport client, plain server"},
    {"kvln-cb", "plain-cb", "transport, reply callbacks"},
    {"kvln-server", "plain-server", "plain clients, transport server"}};

} // namespace

BENCHMARK(BM_PingPong)->ArgsProduct({kSizes})->ArgNames({"payload"})->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Connections)
    ->Args({16, 0})
    ->Args({16, 3})
    ->Args({16, 2})
    ->Args({16, 1})
    ->Args({64, 1})
    ->ArgNames({"connections", "client"})
    ->UseRealTime()
    ->Repetitions(5);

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
        return serve_kvln(true);
    if (argc == 2 && std::strcmp(argv[1], "--serve-kvln-many") == 0)
        return serve_kvln(false);
    if (argc == 2 && std::strcmp(argv[1], "--serve-plain-many") == 0)
        return serve_plain_many();

    if (!take_legs_flag(argc, argv)) {
        std::fprintf(stderr, "--legs takes plain, epoll, kvln, sync and client\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nround trips per second (medians), one processor for all\n");
    std::printf("(kvln: the next request sent from the reply's callback; sync: the client "
                "thread reads each reply)\n");
    std::printf("(client: the sync client against the plain server, so that only the clients "
                "differ)\n");
    std::printf("%-8s %12s %12s %12s %12s %12s %12s %12s %10s %10s %10s %12s\n", "payload",
                "plain rt/s", "epoll rt/s", "kvln rt/s", "sync rt/s", "client rt/s", "plain MB/s",
                "sync MB/s", "kvln/plain", "kvln/epoll", "sync/plain", "client/plain");
    for (int64_t size : kSizes) {
        double p = median(g_rates[{"plain", size}]);
        double e = median(g_rates[{"epoll", size}]);
        double k = median(g_rates[{"kvln", size}]);
        double w = median(g_rates[{"sync", size}]);
        double cs = median(g_rates[{"client", size}]);
        if (p <= 0 || e <= 0 || k <= 0 || w <= 0 || cs <= 0)
            continue;
        double mb = 2.0 * static_cast<double>(6 + size) / 1e6;
        std::printf(
            "%-8lld %12.0f %12.0f %12.0f %12.0f %12.0f %12.1f %12.1f %10.3f %10.3f %10.3f %12.3f\n",
            static_cast<long long>(size), p, e, k, w, cs, p * mb, w * mb, k / p, k / e, w / p,
            cs / p);
    }
    std::printf("\nprocessor time of the client thread per round trip against the plain server "
                "(medians)\n");
    std::printf("%-8s %14s %14s %14s\n", "payload", "plain cpu us", "client cpu us",
                "plain/client");
    for (int64_t size : kSizes) {
        const double p = median(g_rates[{"plain_cpu", size}]);
        const double c = median(g_rates[{"client_cpu", size}]);
        if (p <= 0 || c <= 0)
            continue;
        std::printf("%-8lld %14.3f %14.3f %14.3f\n", static_cast<long long>(size), p, c, p / c);
    }
    std::printf("\nmany connections, a client thread each, not pinned, %zu-byte payloads "
                "checked (medians)\n",
                kManyPayload);
    std::printf("%-12s %-32s %12s %12s %10s\n", "connections", "clients", "plain rt/s", "kvln rt/s",
                "kvln/plain");
    for (const auto& kind : kClientKinds)
        for (int64_t n : kConnections) {
            const double k = median(g_many[{kind[0], n}]);
            const double p = median(g_many[{kind[1], n}]);
            if (p <= 0 || k <= 0)
                continue;
            std::printf("%-12lld %-32s %12.0f %12.0f %10.3f\n", static_cast<long long>(n), kind[2],
                        p, k, k / p);
        }
    if (!home.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return g_many_failed ? 1 : 0;
}
