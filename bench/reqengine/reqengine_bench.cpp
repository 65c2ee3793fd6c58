// Attribute reads through the request engine next to a plain TCP ping-pong
// of the same sizes, both on loopback and in this process.
//
// BM_AttributeRead/N: N sessions on the engine (started with RPSInitialize
// on a free port of a temporary instance), a client thread each. Every
// session opens the server object once and then reads its server-mode
// attribute (6011) again and again: a 30-byte request, a 29-byte reply whose
// status, echoed id and index, length, type and value are checked.
//
// BM_PlainTcp/N: N connections to a blocking echo server with a thread per
// connection that reads each 30-byte request frame and answers a fixed
// 29-byte reply frame, which the client checks byte for byte.
//
// Each iteration is kBatch round trips on every connection at once; items
// per second are requests per second. At the end the program prints, per
// session count, the ratio of the median times (ours over plain: 2.00 means
// half of plain's throughput) and p50/p99 of every round trip measured.
//
// BM_AttributeReadUnderChurn/105: as BM_AttributeRead/105 while 20 more
// sessions each begin an enumeration of the server object and keep it (16
// of them get one: as many as sessions may hold together) and 50 sessions a
// second connect, read once with a client word of
// their own and leave. Its ratio is taken against BM_PlainTcp/105; the
// descriptors of the process are counted before and after it.
//
// BM_OwnedReadAsUser/16 and BM_OwnedReadAsAdministrator/16: 16 sessions
// each read a document's name (1014) in one open-read-close request
// (opcode 22, mode 17) by the document's id, the document lying in a folder
// of a user. As user, every session's peer is the account 65534 logged in
// as that user, so every open runs the ownership check; as administrator
// the peer is root, whose opens skip it. Their ratio is what the check
// costs (target: at most 1.05). Without root the pair is skipped.
//
// BM_HostServiceRead/N and BM_PlainTcpProcess/N (N = 16, 50, 105): the same
// reads against the real daemon (hostservice --foreground, started on an
// instance of its own), next to the plain echo server run in a process of
// its own (this program started again with --echo-server). Their ratio is
// printed with our share of plain's throughput (target: at least 0.9).
// Both report the serving process's CPU time per request (server_cpu_us)
// and its context switches per request (server_switches): on a loaded
// machine these tell the two servers apart more steadily than the times.
// Without the daemon's program the pair is skipped.
//
// --batch=N sets the round trips per connection and iteration (the CTest
// run passes a small one). --daemon-event-threads=N gives the daemon N
// transport threads ("Event Threads"; a serving process has 64 by default).
#include "../common/bench_instance.h"
#include "../common/ratio_reporter.h"
#include "corekit/byteorder.h"

#include "osglue/profile.h"
#include "reqengine/reqengine.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

namespace {

int g_batch = 200;
int g_daemon_event_threads = 0; // the daemon's transport threads; 0: its default
const std::vector<int> kSessions = {1, 8, 16, 32, 105};

constexpr size_t kRequest = 30; // read-attribute request payload
constexpr size_t kReply = 29;   // its reply with a 2-byte value
constexpr uint32_t kAttr = orvl::reqengine::kServerModeAttribute;
constexpr uint16_t kMode = 1;

// A KVLN frame: magic, 16-bit length, payload.
std::vector<uint8_t> frame(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(6 + payload.size());
    std::memcpy(f.data(), "KVLN", 4);
    orvl::corekit::store_le16(f, 4, uint16_t(payload.size()));
    std::copy(payload.begin(), payload.end(), f.begin() + 6);
    return f;
}

// An object-protocol request header of `size` bytes.
std::vector<uint8_t> request(uint16_t opcode, size_t size, uint32_t client_word) {
    std::vector<uint8_t> p(size, 0);
    orvl::corekit::store_le16(p, 0, uint16_t(size));
    orvl::corekit::store_le16(p, 2, 0x4350);
    orvl::corekit::store_le16(p, 8, 7);
    orvl::corekit::store_le32(p, 10, client_word);
    orvl::corekit::store_le16(p, 14, opcode);
    return p;
}

bool read_exact(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}
bool write_exact(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

int connect_loopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    struct timeval tv = {20, 0}; // a lost reply ends the run instead of hanging it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

// One round trip: writes `out`, reads one frame into `in`; false on any
// transport fault or a frame of another length.
bool round_trip(int fd, const std::vector<uint8_t>& out, std::vector<uint8_t>& in) {
    if (!write_exact(fd, out.data(), out.size()))
        return false;
    uint8_t head[6];
    if (!read_exact(fd, head, 6) || std::memcmp(head, "KVLN", 4) != 0)
        return false;
    in.resize(orvl::corekit::load_le16({head, 6}, 4));
    return read_exact(fd, in.data(), in.size());
}

// ---- the plain anchor -------------------------------------------------------

// The reply frame the plain server sends: a read-attribute reply's bytes.
std::vector<uint8_t> plain_reply() {
    std::vector<uint8_t> r = request(6, kReply, 0);
    orvl::corekit::store_le32(r, 16, kAttr);
    orvl::corekit::store_le16(r, 24, 2);
    r[26] = 2;
    orvl::corekit::store_le16(r, 27, kMode);
    return frame(r);
}

class PlainServer {
public:
    PlainServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            ::listen(listener_, 256) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        accept_ = std::thread([this] { accept_loop(); });
    }
    ~PlainServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (accept_.joinable())
            accept_.join();
        ::close(listener_);
        for (std::thread& t : conns_)
            t.join(); // every client closed its connection before this
    }
    uint16_t port() const { return port_; }

private:
    void accept_loop() {
        for (;;) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            conns_.emplace_back([c] {
                int on = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
                const std::vector<uint8_t> reply = plain_reply();
                uint8_t buf[6 + 65535];
                for (;;) {
                    if (!read_exact(c, buf, 6))
                        break;
                    const size_t n = orvl::corekit::load_le16({buf, 6}, 4);
                    if (!read_exact(c, buf + 6, n) || !write_exact(c, reply.data(), reply.size()))
                        break;
                }
                ::close(c);
            });
        }
    }
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread accept_;
    std::vector<std::thread> conns_;
};

// ---- clients ----------------------------------------------------------------

// One connection's client: its round trip and the check of a reply.
struct Client {
    int fd = -1;
    std::vector<uint8_t> out, in;
    std::function<bool(const std::vector<uint8_t>&)> check;
    std::vector<uint32_t> latency_ns;
    ~Client() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A session on the engine with the server object open; null when the
// server refused it.
std::unique_ptr<Client> engine_client(uint16_t port, uint32_t word) {
    auto c = std::make_unique<Client>();
    c->fd = connect_loopback(port);
    if (c->fd < 0)
        return nullptr;
    std::vector<uint8_t> open = request(3, 28, word);
    open[16] = 1; // the server object, by class
    open[17] = 2;
    open[26] = 1; // read access
    std::vector<uint8_t> in;
    if (!round_trip(c->fd, frame(open), in) || in.size() < 20 ||
        orvl::corekit::load_le16(in, 14) != 0)
        return nullptr;
    const uint32_t handle = orvl::corekit::load_le32(in, 16);
    std::vector<uint8_t> read = request(6, kRequest, word);
    orvl::corekit::store_le32(read, 16, handle);
    orvl::corekit::store_le32(read, 20, kAttr);
    orvl::corekit::store_le16(read, 28, 16);
    c->out = frame(read);
    c->check = [](const std::vector<uint8_t>& r) {
        return r.size() == kReply && orvl::corekit::load_le16(r, 2) == 0x4350 &&
               orvl::corekit::load_le16(r, 14) == 0 && orvl::corekit::load_le32(r, 16) == kAttr &&
               orvl::corekit::load_le32(r, 20) == 0 && orvl::corekit::load_le16(r, 24) == 2 &&
               r[26] == 2 && orvl::corekit::load_le16(r, 27) == kMode;
    };
    return c;
}

std::unique_ptr<Client> plain_client(uint16_t port) {
    auto c = std::make_unique<Client>();
    c->fd = connect_loopback(port);
    if (c->fd < 0)
        return nullptr;
    c->out = frame(request(6, kRequest, 1));
    const std::vector<uint8_t> expected = plain_reply();
    c->check = [expected](const std::vector<uint8_t>& r) {
        return r.size() + 6 == expected.size() &&
               std::equal(r.begin(), r.end(), expected.begin() + 6);
    };
    return c;
}

// Client threads that each run a batch of round trips when told to.
class Crew {
public:
    explicit Crew(std::vector<std::unique_ptr<Client>> clients) : clients_(std::move(clients)) {
        for (auto& c : clients_)
            threads_.emplace_back([this, cl = c.get()] { run(cl); });
    }
    ~Crew() {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        go_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    // One batch on every connection; false when a round trip failed or a
    // reply was wrong.
    bool batch() {
        std::unique_lock<std::mutex> l(m_);
        ++generation_;
        busy_ = clients_.size();
        go_.notify_all();
        done_.wait(l, [this] { return busy_ == 0; });
        return !failed_;
    }
    std::vector<uint32_t> latencies() const {
        std::vector<uint32_t> all;
        for (const auto& c : clients_)
            all.insert(all.end(), c->latency_ns.begin(), c->latency_ns.end());
        return all;
    }

private:
    void run(Client* c) {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> l(m_);
                go_.wait(l, [&] { return stop_ || generation_ != seen; });
                if (stop_)
                    return;
                seen = generation_;
            }
            bool ok = true;
            for (int i = 0; i < g_batch && ok; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                ok = round_trip(c->fd, c->out, c->in) && c->check(c->in);
                const auto t1 = std::chrono::steady_clock::now();
                c->latency_ns.push_back(uint32_t(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
            }
            std::lock_guard<std::mutex> l(m_);
            if (!ok)
                failed_ = true;
            if (--busy_ == 0)
                done_.notify_all();
        }
    }
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable go_, done_;
    uint64_t generation_ = 0;
    size_t busy_ = 0;
    bool failed_ = false;
    bool stop_ = false;
};

uint16_t g_engine_port = 0;
std::unique_ptr<PlainServer> g_plain;
std::map<std::string, std::vector<uint32_t>> g_latencies; // by benchmark name

// Sessions of a previous run may still be closing on the server: a refused
// session is tried again for a while.
std::unique_ptr<Client> engine_client_retrying(uint16_t port, uint32_t word) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (auto c = engine_client(port, word))
            return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return nullptr;
}

// CPU time (user and system, all threads) a process has used so far, in
// microseconds; 0 when it cannot be read.
double process_cpu_us(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    char buf[1024] = {};
    const size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[got] = '\0';
    const char* p = std::strrchr(buf, ')'); // the name may hold spaces
    unsigned long long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                          &stime) != 2)
        return 0;
    return double(utime + stime) * 1e6 / double(sysconf(_SC_CLK_TCK));
}

// Context switches (voluntary and not) of all threads of a process so far.
double process_switches(pid_t pid) {
    double total = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        FILE* f = std::fopen((dir + "/" + e->d_name + "/status").c_str(), "r");
        if (!f)
            continue;
        char line[256];
        unsigned long long v = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &v) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %llu", &v) == 1)
                total += double(v);
        std::fclose(f);
    }
    closedir(d);
    return total;
}

void run_crew(benchmark::State& state, const std::string& name,
              std::vector<std::unique_ptr<Client>> clients, pid_t server = -1) {
    const size_t n = clients.size();
    Crew crew(std::move(clients));
    const double cpu0 = server > 0 ? process_cpu_us(server) : 0;
    const double switches0 = server > 0 ? process_switches(server) : 0;
    for (auto _ : state) {
        if (!crew.batch()) {
            state.SkipWithError("a round trip failed or a reply was wrong");
            break;
        }
    }
    const int64_t requests = int64_t(state.iterations()) * int64_t(n) * g_batch;
    state.SetItemsProcessed(requests);
    // The serving process's CPU per request (both sides' clients are the
    // same code, so this is where the two servers differ).
    if (server > 0 && requests > 0) {
        state.counters["server_cpu_us"] = (process_cpu_us(server) - cpu0) / double(requests);
        state.counters["server_switches"] =
            (process_switches(server) - switches0) / double(requests);
    }
    std::vector<uint32_t> l = crew.latencies();
    auto& all = g_latencies[name];
    all.insert(all.end(), l.begin(), l.end());
}

void BM_AttributeRead(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; ++i) {
        // A client word of its own: the engine serialises one workstation's
        // requests, and every session here stands for another workstation.
        auto c = engine_client_retrying(g_engine_port, uint32_t(0x10000 + i));
        if (!c) {
            state.SkipWithError("the engine refused a session");
            return;
        }
        clients.push_back(std::move(c));
    }
    run_crew(state, "BM_AttributeRead/" + std::to_string(n), std::move(clients));
}

void BM_PlainTcp(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; ++i) {
        auto c = plain_client(g_plain->port());
        if (!c) {
            state.SkipWithError("plain connection failed");
            return;
        }
        clients.push_back(std::move(c));
    }
    run_crew(state, "BM_PlainTcp/" + std::to_string(n), std::move(clients));
}

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

int g_fds_before = 0, g_fds_after = 0;
int g_churned = 0;

// Sessions that begin an enumeration of the server object and keep it.
std::vector<int> hold_enumerations(int n) {
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        const int fd = connect_loopback(g_engine_port);
        if (fd < 0)
            break;
        std::vector<uint8_t> open = request(3, 28, 0);
        open[16] = 1;
        open[17] = 2;
        open[26] = 1;
        std::vector<uint8_t> in;
        if (!round_trip(fd, frame(open), in) || in.size() < 20) {
            ::close(fd);
            break;
        }
        std::vector<uint8_t> begin = request(16, 32, 0);
        orvl::corekit::store_le32(begin, 16, orvl::corekit::load_le32(in, 16));
        begin[20] = 2;
        if (!round_trip(fd, frame(begin), in)) {
            ::close(fd);
            break;
        }
        fds.push_back(fd);
    }
    return fds;
}

void BM_AttributeReadUnderChurn(benchmark::State& state) {
    const int n = int(state.range(0));
    // Earlier runs' sessions are gone first.
    for (int i = 0; i < 400 && SMGetSessionCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    g_fds_before = open_descriptors();
    std::vector<int> holders = hold_enumerations(20);
    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    std::thread churn([&] {
        uint32_t word = 0x20000000;
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            next += std::chrono::milliseconds(20); // 50 a second
            if (auto c = engine_client(g_engine_port, ++word)) {
                std::vector<uint8_t> in;
                if (round_trip(c->fd, c->out, in) && c->check(in))
                    ++churned;
            }
            std::this_thread::sleep_until(next);
        }
    });
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; ++i) {
        auto c = engine_client_retrying(g_engine_port, uint32_t(0x10000 + i));
        if (!c) {
            state.SkipWithError("the engine refused a session");
            break;
        }
        clients.push_back(std::move(c));
    }
    if (int(clients.size()) == n)
        run_crew(state, "BM_AttributeReadUnderChurn/" + std::to_string(n), std::move(clients));
    stop = true;
    churn.join();
    for (int fd : holders)
        ::close(fd);
    clients.clear();
    for (int i = 0; i < 400 && SMGetSessionCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    g_fds_after = open_descriptors();
    g_churned += churned.load();
}

// ---- the ownership check ------------------------------------------------------

constexpr uint32_t kNobody = 65534;
uint32_t g_owned_user = 0, g_owned_doc = 0;
bool g_owned_ready = false;
const char kDocName[] = "bench";

// One request on a connection: the reply's status, 0xFFFF without one.
uint16_t call(int fd, const std::vector<uint8_t>& payload, std::vector<uint8_t>* in) {
    if (!round_trip(fd, frame(payload), *in) || in->size() < 16)
        return 0xFFFF;
    return orvl::corekit::load_le16(*in, 14);
}

// Opens a new object of the class (mode 1), or by id (mode 2); 0 on failure.
uint32_t open_object(int fd, uint8_t mode, uint8_t cls, uint32_t id, uint8_t access) {
    std::vector<uint8_t> p = request(3, 28, 0), in;
    p[16] = mode;
    p[17] = cls;
    orvl::corekit::store_le32(p, 18, id);
    p[26] = access;
    return call(fd, p, &in) == 0 && in.size() >= 20 ? orvl::corekit::load_le32(in, 16) : 0;
}

uint16_t write_attr(int fd, uint32_t handle, uint32_t attr, uint32_t index, uint8_t type,
                    const std::vector<uint8_t>& value) {
    std::vector<uint8_t> p = request(5, 32, 0), in;
    p[16] = 1;
    p[17] = type;
    orvl::corekit::store_le32(p, 18, handle);
    orvl::corekit::store_le32(p, 22, attr);
    orvl::corekit::store_le32(p, 26, index);
    orvl::corekit::store_le16(p, 30, uint16_t(value.size()));
    p.insert(p.end(), value.begin(), value.end());
    orvl::corekit::store_le16(p, 0, uint16_t(p.size()));
    return call(fd, p, &in);
}

uint16_t on_handle(int fd, uint16_t opcode, uint32_t handle, uint32_t arg, uint32_t* out) {
    std::vector<uint8_t> p = request(opcode, opcode == 14 ? 24 : 20, 0), in;
    orvl::corekit::store_le32(p, 16, handle);
    if (opcode == 14)
        orvl::corekit::store_le32(p, 20, arg);
    const uint16_t st = call(fd, p, &in);
    if (out)
        *out = st == 0 && in.size() >= 20 ? orvl::corekit::load_le32(in, 16) : 0;
    return st;
}

std::vector<uint8_t> text(const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// A new object under `parent` (none for 0) with the attributes; its id.
uint32_t make(int fd, uint8_t cls, uint32_t parent, uint32_t attr, const std::string& value) {
    const uint32_t h = open_object(fd, 1, cls, 0, 15);
    uint32_t id = 0;
    if (!h)
        return 0;
    const bool ok = (!parent || on_handle(fd, 14, h, parent, nullptr) == 0) &&
                    write_attr(fd, h, attr, 0, 4, text(value)) == 0 &&
                    on_handle(fd, 12, h, 0, &id) == 0;
    on_handle(fd, 4, h, 0, nullptr);
    return ok ? id : 0;
}

// The user named after account 65534, its folder and a document in it,
// made by this (root) process.
bool make_owned_objects() {
    const passwd* pw = getpwuid(kNobody);
    if (geteuid() != 0 || !pw)
        return false;
    const int fd = connect_loopback(g_engine_port);
    if (fd < 0)
        return false;
    g_owned_user = make(fd, 5, 0, 2000, pw->pw_name);
    const uint32_t folder = g_owned_user ? make(fd, 6, g_owned_user, 1014, "bench folder") : 0;
    g_owned_doc = folder ? make(fd, 3, folder, 1014, kDocName) : 0;
    ::close(fd);
    return g_owned_doc != 0;
}

// A session whose socket belongs to `uid` (this thread's file-system id at
// its making), registered and logged in as the owning user, reading the
// document's name by id.
std::unique_ptr<Client> owned_client(uint32_t uid, uint32_t word) {
    auto c = std::make_unique<Client>();
    if (uid != 0 && syscall(SYS_setfsuid, uid) < 0)
        return nullptr;
    c->fd = connect_loopback(g_engine_port);
    if (uid != 0)
        syscall(SYS_setfsuid, 0);
    if (c->fd < 0)
        return nullptr;
    const uint32_t reg = open_object(c->fd, 1, 1, 0, 3);
    std::vector<uint8_t> two = {2, 0, 0, 0};
    if (!reg || write_attr(c->fd, reg, 100, 0, 3, two) != 0 ||
        write_attr(c->fd, reg, 6004, g_owned_user, 3, two) != 0)
        return nullptr;
    std::vector<uint8_t> read = request(22, 26 + 12, word);
    orvl::corekit::store_le16(read, 16, 0x11); // open by id, close at the end
    orvl::corekit::store_le32(read, 18, g_owned_doc);
    read[22] = 1;
    orvl::corekit::store_le16(read, 24, 1);
    orvl::corekit::store_le16(read, 26 + 2, 64);
    orvl::corekit::store_le32(read, 26 + 4, 1014);
    c->out = frame(read);
    c->check = [](const std::vector<uint8_t>& r) {
        return r.size() == 22 + 12 + sizeof kDocName && orvl::corekit::load_le16(r, 14) == 0 &&
               orvl::corekit::load_le16(r, 20) == 1 && r[22] == 2 &&
               orvl::corekit::load_le16(r, 24) == sizeof kDocName &&
               std::memcmp(r.data() + 34, kDocName, sizeof kDocName) == 0;
    };
    return c;
}

void owned_read(benchmark::State& state, uint32_t uid, const std::string& name) {
    if (!g_owned_ready) {
        state.SkipWithError("needs root and account 65534");
        return;
    }
    const int n = int(state.range(0));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<Client> c;
        for (int attempt = 0; attempt < 200 && !c; ++attempt)
            if (!(c = owned_client(uid, uint32_t(0x30000 + i))))
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!c) {
            state.SkipWithError("the engine refused a session or its login");
            return;
        }
        clients.push_back(std::move(c));
    }
    run_crew(state, name + "/" + std::to_string(n), std::move(clients));
}

void BM_OwnedReadAsUser(benchmark::State& state) {
    owned_read(state, kNobody, "BM_OwnedReadAsUser");
}

void BM_OwnedReadAsAdministrator(benchmark::State& state) {
    owned_read(state, 0, "BM_OwnedReadAsAdministrator");
}

// ---- the daemon and the echo process -----------------------------------------

uint16_t g_daemon_port = 0, g_echo_port = 0;
pid_t g_daemon = -1, g_echo = -1;
int g_echo_stdin = -1;

// A loopback port that is free for TCP and UDP (the daemon listens on both).
uint16_t free_port() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        uint16_t port = 0;
        if (t >= 0 && u >= 0 && ::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(t, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
            ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            port = ntohs(a.sin_port);
        if (t >= 0)
            ::close(t);
        if (u >= 0)
            ::close(u);
        if (port)
            return port;
    }
    return 0;
}

// Starts a program with the environment and ORVL_HOME set to `home` (when
// given), its output to `log` (when given) and its stdin from `in` (when not
// -1); the child's pid, -1 on failure.
pid_t spawn(const std::vector<std::string>& argv_s, const std::string& home, const std::string& log,
            int in) {
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e)
        if (home.empty() || std::strncmp(*e, "ORVL_HOME=", 10) != 0)
            env_s.push_back(*e);
    if (!home.empty())
        env_s.push_back("ORVL_HOME=" + home);
    std::vector<char*> argv, envp;
    std::vector<std::string> args = argv_s;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = log.empty() ? -1 : ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (in >= 0)
            dup2(in, 0);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (out >= 0)
        ::close(out);
    return pid;
}

// The daemon on its own instance, serving the reads once a session of it
// reads the mode; false when it did not come up within 60 s.
bool start_daemon(const std::string& home) {
#ifdef HOSTSERVICE_PATH
    g_daemon_port = free_port();
    if (!g_daemon_port)
        return false;
    g_daemon = spawn({HOSTSERVICE_PATH, "--foreground", "--port", std::to_string(g_daemon_port)},
                     home, home + "/hostservice.out", -1);
    if (g_daemon < 0)
        return false;
    for (int i = 0; i < 1200; ++i) {
        if (waitpid(g_daemon, nullptr, WNOHANG) == g_daemon) {
            g_daemon = -1;
            return false;
        }
        if (auto c = engine_client(g_daemon_port, 1)) {
            std::vector<uint8_t> in;
            if (round_trip(c->fd, c->out, in) && c->check(in))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
#else
    (void)home;
    return false;
#endif
}

void stop_children() {
    if (g_daemon > 0) {
        kill(g_daemon, SIGTERM);
        int st = 0;
        for (int i = 0; i < 600 && waitpid(g_daemon, &st, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(g_daemon, &st, WNOHANG) == 0) {
            kill(g_daemon, SIGKILL);
            waitpid(g_daemon, &st, 0);
        }
        g_daemon = -1;
    }
    if (g_echo > 0) {
        ::close(g_echo_stdin); // the echo process ends at the end of its input
        waitpid(g_echo, nullptr, 0);
        g_echo = -1;
    }
}

// This program again as the plain echo server; its port comes back through
// a pipe. False when it did not start.
bool start_echo_process() {
    int port_pipe[2], stdin_pipe[2];
    if (pipe2(port_pipe, O_CLOEXEC) != 0 || pipe2(stdin_pipe, O_CLOEXEC) != 0)
        return false;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return false;
    fcntl(port_pipe[1], F_SETFD, 0); // the one descriptor the echo process keeps
    g_echo = spawn({self, "--echo-server=" + std::to_string(port_pipe[1])}, "", "", stdin_pipe[0]);
    ::close(stdin_pipe[0]);
    g_echo_stdin = stdin_pipe[1];
    ::close(port_pipe[1]);
    uint16_t port = 0;
    const bool ok = g_echo > 0 && read(port_pipe[0], &port, sizeof port) == ssize_t(sizeof port);
    ::close(port_pipe[0]);
    g_echo_port = ok ? port : 0;
    return g_echo_port != 0;
}

// The echo process: serves until its input ends.
int run_echo_server(int port_fd) {
    PlainServer server;
    const uint16_t port = server.port();
    if (write(port_fd, &port, sizeof port) != ssize_t(sizeof port))
        return 1;
    ::close(port_fd);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}

void BM_HostServiceRead(benchmark::State& state) {
    if (!g_daemon_port) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    const int n = int(state.range(0));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; ++i) {
        auto c = engine_client_retrying(g_daemon_port, uint32_t(0x40000 + i));
        if (!c) {
            state.SkipWithError("the daemon refused a session");
            return;
        }
        clients.push_back(std::move(c));
    }
    run_crew(state, "BM_HostServiceRead/" + std::to_string(n), std::move(clients), g_daemon);
}

void BM_PlainTcpProcess(benchmark::State& state) {
    if (!g_echo_port) {
        state.SkipWithError("the echo process did not start");
        return;
    }
    const int n = int(state.range(0));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; ++i) {
        auto c = plain_client(g_echo_port);
        if (!c) {
            state.SkipWithError("plain connection failed");
            return;
        }
        clients.push_back(std::move(c));
    }
    run_crew(state, "BM_PlainTcpProcess/" + std::to_string(n), std::move(clients), g_echo);
}

const std::vector<int> kDaemonSessions = {16, 50, 105};

double percentile(std::vector<uint32_t>& v, double p) {
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k] / 1000.0;
}

// A temporary instance folder as ORVL_HOME, removed at the end.
} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], "--echo-server=", 14) == 0)
        return run_echo_server(std::atoi(argv[1] + 14));
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--batch=", 8) == 0)
            g_batch = std::max(1, std::atoi(argv[i] + 8));
        else if (std::strncmp(argv[i], "--daemon-event-threads=", 23) == 0)
            g_daemon_event_threads = std::atoi(argv[i] + 23);
        else
            rest.push_back(argv[i]);
    }
    // The daemon's instance first: its settings are written while ORVL_HOME
    // names it, before this process's own instance takes its place.
    benchsupport::Instance daemon_instance("reqengine-bench-daemon");
    if (!daemon_instance.path.empty()) {
        WrtProfileInt("Orvella Network Services", "Server Mode", kMode);
        WrtProfileInt("Request Processing Subsystem", "Max Clients", 160);
        WrtProfileInt("Session", "Max Sessions Per Account", 0);
        if (g_daemon_event_threads > 0)
            WrtProfileInt("Orvella Network Services", "Event Threads", g_daemon_event_threads);
    }
    benchsupport::Instance instance("reqengine-bench");
    if (instance.path.empty()) {
        std::fprintf(stderr, "no temporary instance folder\n");
        return 1;
    }
    WrtProfileInt("Orvella Network Services", "Port", 0);
    WrtProfileInt("Orvella Network Services", "Server Mode", kMode);
    // Room for the churn run: 105 readers, 20 holders and the sessions
    // that come and go.
    WrtProfileInt("Request Processing Subsystem", "Max Clients", 160);
    // The sessions of one run may still be leaving when the next starts.
    WrtProfileInt("Session", "Max Sessions Per Account", 0);
    if (RPSInitialize() != RPS_OK || (g_engine_port = SMGetServicePort()) == 0) {
        std::fprintf(stderr, "the request engine did not start\n");
        return 1;
    }
    g_owned_ready = make_owned_objects();
    const bool daemon_up = !daemon_instance.path.empty() && start_daemon(daemon_instance.path);
    if (!daemon_up)
        g_daemon_port = 0;
    if (!start_echo_process())
        std::fprintf(stderr, "the echo process did not start\n");
    g_plain = std::make_unique<PlainServer>();
    if (g_plain->port() == 0) {
        std::fprintf(stderr, "the plain server did not start\n");
        RPSShutdown();
        return 1;
    }

    for (int n : kSessions) {
        benchmark::RegisterBenchmark("BM_AttributeRead", BM_AttributeRead)
            ->Arg(n)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_PlainTcp", BM_PlainTcp)
            ->Arg(n)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    // Without root (or account 65534) the pair is left out.
    for (auto* fn : {BM_OwnedReadAsUser, BM_OwnedReadAsAdministrator})
        if (g_owned_ready)
            benchmark::RegisterBenchmark(
                fn == BM_OwnedReadAsUser ? "BM_OwnedReadAsUser" : "BM_OwnedReadAsAdministrator", fn)
                ->Arg(16)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
    // Without the daemon the pair is left out.
    for (int n : kDaemonSessions)
        if (daemon_up) {
            benchmark::RegisterBenchmark("BM_HostServiceRead", BM_HostServiceRead)
                ->Arg(n)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_PlainTcpProcess", BM_PlainTcpProcess)
                ->Arg(n)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
    benchmark::RegisterBenchmark("BM_AttributeReadUnderChurn", BM_AttributeReadUnderChurn)
        ->Arg(105)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    std::vector<char*> args = with_interleaving(int(rest.size()), rest.data());
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%d round trips per connection and iteration\n", g_batch);
    for (int n : kSessions) {
        const std::string ours = "BM_AttributeRead/" + std::to_string(n);
        const std::string plain = "BM_PlainTcp/" + std::to_string(n);
        // The console's names carry the real-time mark.
        reporter.print_ratio(ours + "/real_time", plain + "/real_time");
        for (const std::string* name : {&ours, &plain}) {
            std::vector<uint32_t>& v = g_latencies[*name];
            const double t = reporter.median_time(*name + "/real_time"); // us per iteration
            const double rate = t > 0 ? double(n) * g_batch / (t / 1e6) : 0;
            std::printf("  %-22s %10.0f requests/s  p50 %8.1f us  p99 %8.1f us  (%zu samples)\n",
                        name->c_str(), rate, percentile(v, 0.50), percentile(v, 0.99), v.size());
        }
    }
    {
        const std::string ours = "BM_AttributeReadUnderChurn/105";
        reporter.print_ratio(ours + "/real_time", "BM_PlainTcp/105/real_time");
        std::vector<uint32_t>& v = g_latencies[ours];
        std::printf("  %-30s p50 %8.1f us  p99 %8.1f us  (%zu samples); %d sessions came and "
                    "went; descriptors before %d, after %d\n",
                    ours.c_str(), percentile(v, 0.50), percentile(v, 0.99), v.size(), g_churned,
                    g_fds_before, g_fds_after);
    }
    reporter.print_ratio("BM_OwnedReadAsUser/16/real_time",
                         "BM_OwnedReadAsAdministrator/16/real_time");
    for (const char* name : {"BM_OwnedReadAsUser/16", "BM_OwnedReadAsAdministrator/16"}) {
        std::vector<uint32_t>& v = g_latencies[name];
        std::printf("  %-32s p50 %8.1f us  p99 %8.1f us  (%zu samples)\n", name,
                    percentile(v, 0.50), percentile(v, 0.99), v.size());
    }
    for (int n : kDaemonSessions) {
        const std::string ours = "BM_HostServiceRead/" + std::to_string(n);
        const std::string plain = "BM_PlainTcpProcess/" + std::to_string(n);
        reporter.print_ratio(ours + "/real_time", plain + "/real_time");
        const double a = reporter.median_time(ours + "/real_time");
        const double b = reporter.median_time(plain + "/real_time");
        if (a > 0 && b > 0)
            std::printf("  the daemon at %d sessions: %.2f of plain TCP's throughput (target 0.90: "
                        "%s)\n",
                        n, b / a, b / a >= 0.9 ? "met" : "missed");
        for (const std::string* name : {&ours, &plain}) {
            std::vector<uint32_t>& v = g_latencies[*name];
            std::printf("  %-24s p50 %8.1f us  p99 %8.1f us  (%zu samples)\n", name->c_str(),
                        percentile(v, 0.50), percentile(v, 0.99), v.size());
        }
    }
    stop_children();
    g_plain.reset();
    const bool stopped = RPSShutdown() == RPS_OK;
    benchmark::Shutdown();
    return reporter.any_error() || !stopped ? 1 : 0;
}
