// Several transport threads: connections spread over them, frames of each
// connection in order and its callbacks one at a time, callbacks that send
// on connections of other threads, and shutdown while every thread is busy.
#include "fixture.h"

#include "corekit/byteorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <span>
#include <thread>

namespace {

using orvl::corekit::load_le32;
using orvl::corekit::store_le32;

// A blocking client socket of our own (not the transport's), with time-outs
// that bound every read and write.
int connect_plain(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The sockets block (with the time-outs above): one call moves every byte
// unless the connection fails or the time runs out.
bool write_all(int fd, const uint8_t* p, size_t n) {
    return send(fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

bool read_all(int fd, uint8_t* p, size_t n) {
    return recv(fd, p, n, MSG_WAITALL) == static_cast<ssize_t>(n);
}

// Frames of 8 payload bytes: the sending client's number and a sequence
// number, back to back.
std::vector<uint8_t> numbered_frames(uint32_t client, uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t seq = 0; seq < count; ++seq) {
        uint8_t f[14] = {'K', 'V', 'L', 'N', 8, 0};
        store_le32(f, 6, client);
        store_le32(f, 10, seq);
        out.insert(out.end(), f, f + sizeof(f));
    }
    return out;
}

// ---- the server side: records what arrives on each accepted connection ----

struct Conn {
    NetConnection* connection = nullptr;
    uint32_t index = 0;
    BufferControlBlock rx{};
    uint8_t buffer[64] = {};
    std::atomic<int> inside{0};
    // Written by the connection's callbacks only (one at a time), read
    // under the registry's lock once the test has seen every frame.
    std::thread::id thread{};
    uint32_t next_seq = 0;
    uint32_t errors = 0;
    std::atomic<Conn*> relay{nullptr}; // frames received go on to this connection
};

struct Relayed {
    BufferControlBlock bcb{};
    uint8_t payload[8] = {};
};

struct Registry {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::unique_ptr<Conn>> conns; // in accept order
    uint64_t frames = 0;
    uint64_t failures = 0;
    std::atomic<int> sends_out{0};
};

Registry& registry() {
    static Registry r;
    return r;
}

void relay_sent(BufferControlBlock* b) {
    if (b->status != NET_STATUS_OK && b->status != NET_STATUS_TERMINATED) {
        std::lock_guard<std::mutex> lock(registry().mu);
        ++registry().failures;
    }
    delete static_cast<Relayed*>(b->owner);
    registry().sends_out.fetch_sub(1);
}

void on_frame(BufferControlBlock* b) {
    Conn* c = static_cast<Conn*>(b->owner);
    if (b->status != NET_STATUS_OK)
        return; // the connection ended
    bool overlap = c->inside.exchange(1) != 0;
    const std::thread::id self = std::this_thread::get_id();
    if (c->thread == std::thread::id{})
        c->thread = self;
    bool bad = overlap || c->thread != self || b->bytes_transferred != 8 ||
               load_le32(c->buffer, 0) != c->index || load_le32(c->buffer, 4) != c->next_seq;
    ++c->next_seq;
    if (Conn* partner = c->relay.load()) {
        auto* r = new Relayed;
        memcpy(r->payload, c->buffer, 8);
        r->bcb.owner = r;
        r->bcb.callback = relay_sent;
        r->bcb.segment_count = 1;
        r->bcb.segments[0] = {r->payload, 8};
        registry().sends_out.fetch_add(1);
        if (NetSend(partner->connection, &r->bcb) != NET_OK)
            bad = true; // the block completes in the drop
    }
    // Give another frame of this connection every chance to overtake.
    std::this_thread::yield();
    c->inside.store(0);
    if (NetListen(c->connection, &c->rx) != NET_OK)
        bad = true;
    {
        std::lock_guard<std::mutex> lock(registry().mu);
        ++registry().frames;
        c->errors += bad ? 1 : 0;
    }
    registry().cv.notify_all();
}

void on_record_accept(NetConnection* nc) {
    auto c = std::make_unique<Conn>();
    c->connection = nc;
    c->rx.owner = c.get();
    c->rx.callback = on_frame;
    c->rx.segment_count = 1;
    c->rx.segments[0] = {c->buffer, sizeof(c->buffer)};
    Conn* raw = c.get();
    {
        std::lock_guard<std::mutex> lock(registry().mu);
        c->index = static_cast<uint32_t>(registry().conns.size());
        registry().conns.push_back(std::move(c));
    }
    registry().cv.notify_all();
    NetListen(nc, &raw->rx);
}

bool wait_registry(const std::function<bool()>& pred, int timeout_ms = 30000) {
    std::unique_lock<std::mutex> lock(registry().mu);
    return registry().cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
}

class ThreadsTest : public TransportTest {
protected:
    size_t threads = 4;
    void configure() override {
        netkit::set_setting("Event Threads", std::to_string(threads));
        std::lock_guard<std::mutex> lock(registry().mu);
        registry().conns.clear();
        registry().frames = 0;
        registry().failures = 0;
    }
    void TearDown() override {
        TransportTest::TearDown(); // every block has completed afterwards
        std::lock_guard<std::mutex> lock(registry().mu);
        registry().conns.clear();
    }
    // Client sockets connected one after the other, so that the server's
    // connection i belongs to client i.
    std::vector<int> connect_clients(uint16_t port, size_t n) {
        std::vector<int> fds;
        for (size_t i = 0; i < n; ++i) {
            int fd = connect_plain(port);
            EXPECT_GE(fd, 0);
            fds.push_back(fd);
            EXPECT_TRUE(wait_registry([&] { return registry().conns.size() == i + 1; }));
        }
        return fds;
    }
};

class ThreadCounts : public ThreadsTest, public ::testing::WithParamInterface<size_t> {
protected:
    void configure() override {
        threads = GetParam();
        ThreadsTest::configure();
    }
};

TEST_P(ThreadCounts, ConnectionsSpreadAndKeepTheirOrder) {
    const uint16_t port = publish(on_record_accept);
    constexpr size_t kClients = 12;
    constexpr uint32_t kFrames = 400;
    std::vector<int> fds = connect_clients(port, kClients);
    ASSERT_EQ(fds.size(), kClients);

    // Every client writes all its frames at once: the server's threads take
    // them in parallel.
    std::vector<std::thread> writers;
    std::atomic<int> written{0};
    for (size_t i = 0; i < kClients; ++i)
        writers.emplace_back([&, i] {
            std::vector<uint8_t> out = numbered_frames(static_cast<uint32_t>(i), kFrames);
            if (write_all(fds[i], out.data(), out.size()))
                written.fetch_add(1);
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(written.load(), static_cast<int>(kClients));
    ASSERT_TRUE(wait_registry([&] { return registry().frames == kClients * kFrames; }))
        << "frames received: " << registry().frames;

    std::lock_guard<std::mutex> lock(registry().mu);
    std::map<std::thread::id, size_t> per_thread;
    for (auto& c : registry().conns) {
        EXPECT_EQ(c->errors, 0u) << "connection " << c->index
                                 << ": a frame out of order, on another thread or overlapping";
        EXPECT_EQ(c->next_seq, kFrames);
        ++per_thread[c->thread];
    }
    // The least loaded thread takes each new connection: an even share.
    EXPECT_EQ(per_thread.size(), GetParam());
    for (auto& [id, n] : per_thread)
        EXPECT_EQ(n, kClients / GetParam());
    for (int fd : fds)
        close(fd);
}

INSTANTIATE_TEST_SUITE_P(EventThreads, ThreadCounts, ::testing::Values(1, 3, 4));

// Without "Event Threads" a process that serves gives each of its first
// sessions a transport thread of its own, however few processors it has:
// no session's frames wait behind another's.
class ServingDefault : public ThreadsTest {
protected:
    void configure() override {
        ThreadsTest::configure();
        netkit::set_setting("Event Threads", "");
    }
};

TEST_F(ServingDefault, EachSessionHasAThreadOfItsOwn) {
    // Room for the loops' descriptors: an eighth of 1024.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 1024) {
        if (files.rlim_max < 1024)
            GTEST_SKIP() << "fewer than 1024 descriptors allowed";
        files.rlim_cur = 1024;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    const uint16_t port = publish(on_record_accept);
    constexpr size_t kClients = 40;
    std::vector<int> fds = connect_clients(port, kClients);
    ASSERT_EQ(fds.size(), kClients);
    for (size_t i = 0; i < kClients; ++i) {
        std::vector<uint8_t> out = numbered_frames(static_cast<uint32_t>(i), 1);
        EXPECT_TRUE(write_all(fds[i], out.data(), out.size()));
    }
    ASSERT_TRUE(wait_registry([&] { return registry().frames == kClients; }))
        << "frames received: " << registry().frames;
    std::lock_guard<std::mutex> lock(registry().mu);
    std::set<std::thread::id> threads_seen;
    for (auto& c : registry().conns) {
        EXPECT_EQ(c->errors, 0u);
        threads_seen.insert(c->thread);
    }
    EXPECT_EQ(threads_seen.size(), kClients);
    for (int fd : fds)
        close(fd);
}

// Each frame received is sent on by its callback on the partner connection,
// served by another thread; the send completions need the partner's
// callback lock while the partner's callbacks send the other way.
TEST_F(ThreadsTest, CallbacksSendOnConnectionsOfOtherThreads) {
    const uint16_t port = publish(on_record_accept);
    constexpr size_t kClients = 8;
    constexpr uint32_t kFrames = 2000;
    std::vector<int> fds = connect_clients(port, kClients);
    ASSERT_EQ(fds.size(), kClients);
    {
        std::lock_guard<std::mutex> lock(registry().mu);
        auto& conns = registry().conns;
        for (size_t i = 0; i < kClients; i += 2) {
            conns[i]->relay.store(conns[i + 1].get());
            conns[i + 1]->relay.store(conns[i].get());
        }
    }
    // Client i reads what its partner (i ^ 1) wrote, in order.
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (size_t i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            std::vector<uint8_t> out = numbered_frames(static_cast<uint32_t>(i), kFrames);
            std::thread writer([&] { write_all(fds[i], out.data(), out.size()); });
            std::vector<uint8_t> in(out.size());
            bool ok = read_all(fds[i], in.data(), in.size());
            writer.join();
            for (uint32_t seq = 0; ok && seq < kFrames; ++seq) {
                const std::span<const uint8_t> f(in.data() + 14 * seq, 14);
                ok = memcmp(f.data(), "KVLN\x08\x00", 6) == 0 && load_le32(f, 6) == (i ^ 1) &&
                     load_le32(f, 10) == seq;
            }
            if (ok)
                good.fetch_add(1);
        });
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(good.load(), static_cast<int>(kClients)) << "every client got its partner's frames";
    std::lock_guard<std::mutex> lock(registry().mu);
    std::set<std::thread::id> ids;
    for (auto& c : registry().conns) {
        EXPECT_EQ(c->errors, 0u) << "connection " << c->index;
        ids.insert(c->thread);
    }
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(registry().failures, 0u);
    for (int fd : fds)
        close(fd);
}

// Clients that echo as fast as they can, each on its own socket, until the
// server goes away.
struct BusyClients {
    std::vector<std::thread> threads;
    std::atomic<uint64_t> trips{0};
    std::atomic<int> ended{0};
    std::atomic<int> bad_echo{0};
    void start(uint16_t port, size_t n) {
        for (size_t i = 0; i < n; ++i)
            threads.emplace_back([this, port, i] {
                int fd = connect_plain(port);
                std::vector<uint8_t> out = numbered_frames(static_cast<uint32_t>(i), 1);
                std::vector<uint8_t> in(out.size());
                for (uint32_t seq = 0; fd >= 0; ++seq) {
                    store_le32(out, 10, seq);
                    if (!write_all(fd, out.data(), out.size()) ||
                        !read_all(fd, in.data(), in.size()))
                        break;
                    if (in != out)
                        bad_echo.fetch_add(1);
                    trips.fetch_add(1);
                }
                if (fd >= 0)
                    close(fd);
                ended.fetch_add(1);
            });
    }
    bool wait_trips(uint64_t n) {
        for (int i = 0; i < 3000 && trips.load() < n; ++i)
            usleep(10000);
        return trips.load() >= n;
    }
    void join() {
        for (auto& t : threads)
            t.join();
        threads.clear();
    }
};

// A round trip on a fresh transport, to show that it starts again.
void expect_echo_works(uint16_t port) {
    int fd = connect_plain(port);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> out = numbered_frames(7, 3);
    std::vector<uint8_t> in(out.size());
    EXPECT_TRUE(write_all(fd, out.data(), out.size()));
    EXPECT_TRUE(read_all(fd, in.data(), in.size()));
    EXPECT_EQ(in, out);
    close(fd);
}

TEST_F(ThreadsTest, ShutdownWhileEveryThreadIsBusy) {
    const uint16_t port = publish();
    BusyClients clients;
    clients.start(port, 12);
    ASSERT_TRUE(clients.wait_trips(2000));
    EXPECT_EQ(NetShutdown(), NET_OK);
    clients.join(); // every socket was closed: no client waits for ever
    EXPECT_EQ(clients.ended.load(), 12);
    EXPECT_EQ(clients.bad_echo.load(), 0);

    ASSERT_EQ(NetInitialize(), NET_OK); // for TearDown's shutdown
    expect_echo_works(publish());
}

// The last shutdown made by a callback while the other threads call back:
// the threads end by themselves.
void shutdown_in_callback(NetConnection* c);

struct CallbackShutdown {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    uint16_t rc = 0xFFFF;
    BufferControlBlock rx{};
    uint8_t buffer[64] = {};
} g_stop;

void shutdown_received(BufferControlBlock* b) {
    if (b->status != NET_STATUS_OK)
        return;
    uint16_t rc = NetShutdown();
    {
        std::lock_guard<std::mutex> lock(g_stop.mu);
        g_stop.done = true;
        g_stop.rc = rc;
    }
    g_stop.cv.notify_all();
}

void shutdown_in_callback(NetConnection* c) {
    g_stop.rx = BufferControlBlock{};
    g_stop.rx.callback = shutdown_received;
    g_stop.rx.segment_count = 1;
    g_stop.rx.segments[0] = {g_stop.buffer, sizeof(g_stop.buffer)};
    NetListen(c, &g_stop.rx);
}

TEST_F(ThreadsTest, ShutdownFromACallbackWhileOtherThreadsAreBusy) {
    const uint16_t port = publish();
    BusyClients clients;
    clients.start(port, 12);
    ASSERT_TRUE(clients.wait_trips(2000));

    ASSERT_EQ(NetEstablishService("Stopper", shutdown_in_callback), NET_OK);
    uint16_t stopper = 0;
    ASSERT_EQ(NetGetServicePort("Stopper", &stopper), NET_OK);
    int fd = connect_plain(stopper);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> frame = numbered_frames(0, 1);
    ASSERT_TRUE(write_all(fd, frame.data(), frame.size()));
    {
        std::unique_lock<std::mutex> lock(g_stop.mu);
        ASSERT_TRUE(g_stop.cv.wait_for(lock, std::chrono::seconds(30), [] { return g_stop.done; }));
        EXPECT_EQ(g_stop.rc, NET_OK);
    }
    clients.join();
    EXPECT_EQ(clients.ended.load(), 12);
    EXPECT_EQ(clients.bad_echo.load(), 0);
    close(fd);

    ASSERT_EQ(NetInitialize(), NET_OK);
    expect_echo_works(publish());
}

} // namespace
