// Out of memory at each C++ allocation of the request engine's calls: each
// request through DispatchRequest with its allocations failing in turn is
// answered exactly once, with its usual reply or ST_NO_MEMORY (or the status
// a failing module below gives), leaks nothing once the session's handles are
// dropped (the ASan build checks leaks), and is answered as usual afterwards.
// RPSInitialize answers RPS_CREATE_FAILED and leaves the engine startable.
#include "reqengine/reqengine.h"
#include "reqengine/status.h"
#include "reqengine/workqueue.h"

#include "corekit/byteorder.h"
#include "failalloc.h"
#include "osglue/profile.h"
#include "peerdir/peerdir.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvl::corekit::load_le16;
using orvl::corekit::load_le32;
using orvl::reqengine::RequestPort;
using orvl::reqengine::ST_NO_MEMORY;
using orvl::reqengine::ST_OK;
using orvl::reqengine::ST_SERVER_FAILURE;

using Attached = std::vector<std::pair<uint32_t, SMHandleDropCallback>>;

// One session's request; the reply is kept in a buffer of its own so that
// answering allocates nothing of the test's.
class MemoryPort final : public RequestPort {
public:
    MemoryPort(const std::vector<uint8_t>& packet, Attached* attached)
        : packet_(packet), attached_(attached) {}

    bool packet(const uint8_t** data, uint16_t* length) override {
        *data = packet_.data();
        *length = uint16_t(packet_.size());
        return true;
    }
    void release() override { ++answers; }
    uint16_t send(const uint8_t* reply, uint16_t length) override {
        ++answers;
        reply_length = length < reply_.size() ? length : uint16_t(reply_.size());
        std::memcpy(reply_.data(), reply, reply_length);
        return 0;
    }
    uint16_t max_packet_len() override { return 4096; }
    uint16_t nego_packet_len(uint16_t wanted, uint16_t* granted) override {
        *granted = wanted < 4096 ? wanted : 4096;
        return 0;
    }
    uint32_t client() override { return 1; }
    uint16_t set_watch_flag(uint16_t) override { return 0; }
    uint16_t attach(uint32_t value, SMHandleDropCallback dropped) override {
        if (attached_->size() == attached_->capacity())
            return 1; // refused as a full table would be
        attached_->emplace_back(value, dropped);
        return 0;
    }
    uint16_t remove(uint32_t value) override {
        for (auto it = attached_->begin(); it != attached_->end(); ++it)
            if (it->first == value) {
                attached_->erase(it);
                return 0;
            }
        return 1;
    }
    SMPeerInfo peer() override {
        SMPeerInfo p;
        p.uid_known = true;
        p.uid = 0;
        p.loopback = true;
        p.administrator = true;
        return p;
    }

    uint16_t status() const { return reply_length >= 16 ? load_le16(reply(), 14) : 0xFFFF; }
    uint32_t u32(size_t at) const { return reply_length >= at + 4 ? load_le32(reply(), at) : 0; }
    std::span<const uint8_t> reply() const { return {reply_.data(), reply_length}; }

    int answers = 0;
    uint16_t reply_length = 0;

private:
    const std::vector<uint8_t>& packet_;
    Attached* attached_;
    std::array<uint8_t, 4096> reply_{};
};

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    if (b.size() < at + 2)
        b.resize(at + 2);
    orvl::corekit::store_le16(b, at, v);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4)
        b.resize(at + 4);
    orvl::corekit::store_le32(b, at, v);
}
std::vector<uint8_t> packet(uint16_t opcode, size_t size) {
    std::vector<uint8_t> p(size < 16 ? 16 : size, 0);
    put16(p, 0, uint16_t(p.size()));
    put16(p, 2, 0x4350);
    put16(p, 8, 7);
    put16(p, 14, opcode);
    return p;
}

// A request, what it answers when memory is there, how to undo what it made
// (given the reply), and the statuses a failing module below may give.
struct Request {
    Request(const char* n, std::vector<uint8_t> b, uint16_t o = ST_OK,
            std::function<void(const MemoryPort&)> u = {}, std::vector<uint16_t> l = {},
            bool a = true)
        : name(n), bytes(std::move(b)), ok(o), undo(std::move(u)), layer(std::move(l)),
          allocates(a) {}
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t ok;
    std::function<void(const MemoryPort&)> undo;
    std::vector<uint16_t> layer;
    bool allocates; // false: answered without a C++ allocation
};

class EngineOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        attached.reserve(4096);
        // Mode 0: the server lists only itself, no probe waits on a network.
        WrtProfileInt("Orvella Network Services", "Server Mode", 0);
        ASSERT_TRUE(orvl::reqengine::StartModules());
        started = true;
        server = open_server();
        ASSERT_NE(server, 0u);
    }
    void TearDown() override {
        end_session();
        if (started)
            orvl::reqengine::StopModules();
    }

    // The session ends: what its requests tied to it is released.
    void end_session() {
        Attached drops;
        drops.swap(attached);
        for (auto& [value, dropped] : drops)
            dropped(value);
        attached.reserve(4096);
    }

    uint16_t dispatch(const std::vector<uint8_t>& bytes) {
        MemoryPort port(bytes, &attached);
        orvl::reqengine::DispatchRequest(port);
        EXPECT_EQ(port.answers, 1);
        return port.status();
    }
    uint32_t open_server() {
        auto p = packet(3, 28);
        p[16] = 1; // open by id
        p[17] = 2; // the server object
        put32(p, 18, 0);
        p[26] = 3;
        MemoryPort port(p, &attached);
        orvl::reqengine::DispatchRequest(port);
        return port.status() == ST_OK ? port.u32(16) : 0;
    }
    void close(uint32_t handle) {
        auto p = packet(4, 20);
        put32(p, 16, handle);
        EXPECT_EQ(dispatch(p), ST_OK);
    }

    // Runs the request with each of its allocations failing in turn.
    void fail_each(const Request& r) {
        {
            MemoryPort port(r.bytes, &attached);
            orvl::reqengine::DispatchRequest(port);
            ASSERT_EQ(port.answers, 1) << r.name;
            ASSERT_EQ(port.status(), r.ok) << r.name << " without a failure";
            if (r.undo)
                r.undo(port);
        }
        std::optional<MemoryPort> current;
        const int runs = orvltest::fail_each_allocation(
            [&] {
                current.emplace(r.bytes, &attached);
                orvl::reqengine::DispatchRequest(*current);
            },
            [&](long n, bool failed) {
                MemoryPort& port = *current;
                EXPECT_EQ(port.answers, 1) << r.name << ", allocation " << n;
                const uint16_t st = port.status();
                bool allowed = st == r.ok || (failed && st == ST_NO_MEMORY);
                for (uint16_t v : r.layer)
                    allowed = allowed || (failed && st == v);
                EXPECT_TRUE(allowed) << r.name << ", allocation " << n << ": " << std::hex << st;
                if (st == r.ok && r.undo)
                    r.undo(port);
                current.reset();
            });
        if (r.allocates) {
            EXPECT_GT(runs, 0) << r.name;
        }
        MemoryPort port(r.bytes, &attached);
        orvl::reqengine::DispatchRequest(port);
        EXPECT_EQ(port.status(), r.ok) << r.name << " afterwards";
        if (r.undo && port.status() == r.ok)
            r.undo(port);
    }

    orvltest::ScopedInstance instance;
    Attached attached;
    bool started = false;
    uint32_t server = 0;
};

// A read with a short reply, by a worker or on the transport's thread, needs
// no memory: every request of a busy server is one.
TEST_F(EngineOutOfMemory, AShortReadNeedsNoMemory) {
    auto p = packet(6, 30);
    put32(p, 16, server);
    put32(p, 20, 6011); // the server mode
    put16(p, 28, 64);
    for (bool quick : {false, true}) {
        SCOPED_TRACE(quick ? "on the transport's thread" : "by a worker");
        std::optional<MemoryPort> current;
        const int runs = orvltest::fail_each_allocation_of(
            [&] { current.emplace(p, &attached); },
            [&] {
                if (quick)
                    return orvl::reqengine::DispatchQuickRequest(*current);
                orvl::reqengine::DispatchRequest(*current);
                return true;
            },
            [&](long, bool taken, bool) {
                EXPECT_TRUE(taken);
                EXPECT_EQ(current->answers, 1);
                EXPECT_EQ(current->status(), ST_OK);
            });
        EXPECT_EQ(runs, 0);
    }
}

TEST_F(EngineOutOfMemory, ObjectRequestsAnswerNoMemoryOnce) {
    std::vector<Request> requests;
    {
        auto p = packet(3, 28);
        p[16] = 1;
        p[17] = 2;
        p[26] = 3;
        // A store module below answers its own out of memory.
        requests.push_back(Request{"OpenObject",
                                   p,
                                   ST_OK,
                                   [this](const MemoryPort& port) { close(port.u32(16)); },
                                   {ST_SERVER_FAILURE, orvl::reqengine::ST_EVENTS}});
    }
    {
        // Room for more than a reply made on the stack: its buffer comes
        // from the heap.
        auto p = packet(6, 30);
        put32(p, 16, server);
        put32(p, 20, 1031);
        put16(p, 28, 1000);
        requests.push_back(Request{"ReadAttribute", p});
    }
    {
        auto p = packet(5, 32);
        p[16] = 1;
        p[17] = 3;
        put32(p, 18, server);
        put32(p, 22, 6100);
        put16(p, 30, 4);
        put32(p, 32, 5);
        put16(p, 0, uint16_t(p.size()));
        requests.push_back(Request{"WriteAttribute", p, ST_OK, {}, {}, false});
    }
    {
        auto p = packet(24, 18);
        put16(p, 16, 0); // this server
        requests.push_back(Request{"GetServerByIndex", p, ST_OK, {}, {ST_SERVER_FAILURE}});
    }
    {
        auto p = packet(26, 144);
        std::memcpy(p.data() + 16, "root", 4);
        const uint16_t ok = dispatch(p);
        requests.push_back(Request{"GetUserAttr", p, ok, {}, {NOSERR_NO_MEMORY}});
    }
    {
        auto p = packet(16, 32);
        put32(p, 16, server);
        p[20] = 2;
        requests.push_back(Request{"BeginEnum",
                                   p,
                                   ST_OK,
                                   [this](const MemoryPort& port) {
                                       auto end = packet(17, 24);
                                       put32(end, 16, server);
                                       put32(end, 20, port.u32(16));
                                       EXPECT_EQ(dispatch(end), ST_OK);
                                   },
                                   {ST_SERVER_FAILURE}});
    }
    // The enumeration of users ends with the session.
    requests.push_back(Request{"GetFirstUserName", packet(30, 80), ST_OK, {}, {NOSERR_NO_MEMORY}});
    {
        auto p = packet(19, 30);
        put16(p, 16, 1);
        put16(p, 18, 1);
        put16(p, 20, 1);
        put32(p, 22, 0x02000000);
        requests.push_back(Request{"EventFunc register",
                                   p,
                                   ST_OK,
                                   [this](const MemoryPort& port) {
                                       auto unreg = packet(19, 24);
                                       put16(unreg, 16, 2);
                                       put16(unreg, 18, 1);
                                       put32(unreg, 20, load_le32(port.reply(), 18));
                                       EXPECT_EQ(dispatch(unreg), ST_OK);
                                   },
                                   {orvl::reqengine::ST_EVENTS}});
    }
    {
        auto p = packet(42, 18);
        put16(p, 16, 2048);
        requests.push_back(Request{"NegoPacketLen", p});
    }
    for (const Request& r : requests)
        fail_each(r);
    // Once the session's handles are dropped no network session is left
    // open: the list of sessions is empty.
    end_session();
    EXPECT_EQ(NosShutdown(nullptr), NOSERR_NOT_INITIALIZED);
}

TEST_F(EngineOutOfMemory, CloseEndsTheHandleEvenWhenMemoryRunsOut) {
    for (long skip = 0;; ++skip) {
        const uint32_t h = open_server();
        ASSERT_NE(h, 0u) << skip;
        auto p = packet(4, 20);
        put32(p, 16, h);
        MemoryPort port(p, &attached);
        orvltest::fail_allocation_after(skip);
        orvl::reqengine::DispatchRequest(port);
        const bool failed = orvltest::stop_failing();
        EXPECT_EQ(port.answers, 1) << skip;
        EXPECT_TRUE(port.status() == ST_OK || (failed && port.status() == ST_NO_MEMORY))
            << skip << ": " << std::hex << port.status();
        if (port.status() != ST_OK)
            close(h);
        if (!failed)
            break;
        ASSERT_LT(skip, 10000);
    }
}

// A request that found no memory to be queued for a worker is answered
// out of memory, once, with a reply that needs no memory either.
TEST_F(EngineOutOfMemory, RequestWithoutRoomInTheQueueIsAnsweredNoMemory) {
    auto p = packet(6, 30);
    put32(p, 16, server);
    put32(p, 20, 1031);
    put16(p, 28, 64);
    std::optional<MemoryPort> port;
    const int runs = orvltest::fail_each_allocation(
        [&] {
            port.emplace(p, &attached);
            orvl::reqengine::DispatchNoMemory(*port);
        },
        [&](long n, bool) {
            EXPECT_EQ(port->answers, 1) << n;
            EXPECT_EQ(port->reply_length, 16) << n;
            EXPECT_EQ(port->status(), ST_NO_MEMORY) << n;
            EXPECT_EQ(load_le16(port->reply(), 8), 7) << n; // the request's sequence
        });
    EXPECT_EQ(runs, 0); // nothing to fail: it allocates nothing

    // Without a header there is nothing to answer: handed back only.
    const std::vector<uint8_t> shortp(10, 0);
    MemoryPort bare(shortp, &attached);
    orvl::reqengine::DispatchNoMemory(bare);
    EXPECT_EQ(bare.answers, 1);
    EXPECT_EQ(bare.reply_length, 0);
}

// The workers' queue with its allocations failing in turn: a push that finds
// no memory says so, keeps what was queued before it in order and takes the
// next push once memory is back; pushes beyond the capacity are refused.
TEST(WorkQueueOutOfMemory, PushSaysNoMemoryAndKeepsTheQueue) {
    using orvl::reqengine::Pushed;
    using orvl::reqengine::WorkQueue;
    constexpr int kItems = 700; // several of the queue's blocks
    // Made outside the runs: a fresh queue allocates already.
    std::optional<WorkQueue<int>> q;
    q.emplace();
    q->set_capacity(kItems);
    int taken = 0;
    bool refused = false;
    const int runs = orvltest::fail_each_allocation(
        [&] {
            taken = 0;
            refused = false;
            for (int i = 0; i < kItems && !refused; ++i) {
                const Pushed r = q->push(i);
                if (r == Pushed::TAKEN)
                    ++taken;
                else
                    refused = r == Pushed::NO_MEMORY;
            }
        },
        [&](long n, bool failed) {
            EXPECT_EQ(refused, failed) << n;
            ASSERT_EQ(q->size(), size_t(taken)) << n;
            if (failed) {
                EXPECT_EQ(q->push(taken), Pushed::TAKEN) << n;
                ++taken;
            }
            for (int i = 0; i < taken; ++i)
                ASSERT_EQ(q->pop(), i) << n;
            EXPECT_TRUE(q->empty()) << n;
            q.emplace();
            q->set_capacity(kItems);
        });
    EXPECT_GT(runs, 1);
    WorkQueue<int> full;
    full.set_capacity(1);
    EXPECT_EQ(full.push(1), Pushed::TAKEN);
    EXPECT_EQ(full.push(2), Pushed::FULL);
    EXPECT_EQ(full.size(), 1u);
}

// The start with each allocation failing in turn; a listening socket bound
// by a failed start must not keep the port from the next.
TEST(EngineStartOutOfMemory, InitializeAnswersCreateFailedAndStartsAfterwards) {
    orvltest::ScopedInstance instance;
    WrtProfileInt("Orvella Network Services", "Server Mode", 0);
    WrtProfileInt("Orvella Network Services", "Port", 40739);
    uint16_t r = 0;
    const int runs = orvltest::fail_each_allocation(
        [&] { r = RPSInitialize(); },
        [&](long n, bool failed) {
            if (r == RPS_OK) {
                EXPECT_EQ(RPSShutdown(), RPS_OK) << n;
            } else {
                EXPECT_TRUE(failed) << n;
                EXPECT_TRUE(r == RPS_CREATE_FAILED || r == RPS_RUNNING) << n << ": " << r;
            }
        });
    EXPECT_GT(runs, 0);
    ASSERT_EQ(RPSInitialize(), RPS_OK);
    EXPECT_EQ(RPSShutdown(), RPS_OK);
}

} // namespace
