// A caller that waits for its reply on its own thread (NetWaitBlock): replies
// from the independent peer, split and cut frames, time-outs, cancels and
// drops met while waiting, and callbacks of the same connection meanwhile.
#include "fixture.h"

#include "osglue/sysclock.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr int kWait = 60000; // process-clock bound of every wait that must succeed

// Polls for a state that no callback announces; false after `timeout_ms`.
template <class F> bool poll_until(F f, int timeout_ms = kWait) {
    for (int i = 0; i < timeout_ms / 10 && !f(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f();
}

std::string helper_path() {
    return std::string(ORVL_BINARY_DIR) + "/bin/sockline_test_helper";
}

std::vector<std::string> peer_args(std::vector<std::string> args) {
    args.insert(args.begin(), {orvltest::kPython, netkit::kvln_peer_path()});
    return args;
}

// A receive block without a callback, for a waiting caller.
struct WaitBlock : hub::RxBlock {
    explicit WaitBlock(size_t size, int segments = 1) : hub::RxBlock(size, segments) {
        bcb.callback = nullptr;
    }
    std::vector<uint8_t> payload() const {
        return std::vector<uint8_t>(buffer.begin(), buffer.begin() + bcb.bytes_transferred);
    }
};

// The block's flags change under the connection's lock, which
// NetGetMaxPacketLen takes (without reading anything for the block).
bool queued(NetConnection* c, const WaitBlock& b) {
    NetGetMaxPacketLen(c);
    return (b.bcb.flags & NET_BCB_QUEUED) != 0;
}

class WaitTest : public TransportTest {
protected:
    void SetUp() override {
        if (!netkit::have_kvln_peer())
            GTEST_FAIL() << "tests/peers/kvln_peer.py is missing";
        TransportTest::SetUp();
    }
    // A connection to the peer started with `args` (a server).
    NetConnection* connect_peer(netkit::Child& peer) {
        const uint16_t port = netkit::start_peer_server(peer);
        EXPECT_NE(port, 0);
        NetConnection* c = port ? hub::connect_to(port) : nullptr;
        if (c) {
            EXPECT_EQ(NetSetMaxPacketLen(c, 65535), NET_OK);
        }
        return c;
    }
};

std::atomic<int> g_drop_calls{0};
std::atomic<bool> g_drop_on_waiter{false};
thread_local bool t_waiter = false;
void on_drop_seen(NetConnection* c) {
    if (t_waiter)
        g_drop_on_waiter = true;
    ++g_drop_calls;
    hub::on_drop(c);
}

TEST_F(WaitTest, EchoedFramesOfEverySizeAreReadByTheWaitingCaller) {
    netkit::Child peer(peer_args(
        {"server", "--mode", "echo", "--port", "0", "--idle", "30", "--max-payload", "65535"}));
    NetConnection* c = connect_peer(peer);
    ASSERT_NE(c, nullptr);
    struct Case {
        size_t size;
        int tx_segments;
        int rx_segments;
    };
    const Case cases[] = {{0, 1, 1},     {1, 1, 2},     {6, 2, 1},     {4096, 4, 4},
                          {30000, 3, 2}, {65535, 1, 4}, {65535, 4, 1}, {17, 4, 3}};
    unsigned seed = 0;
    for (int round = 0; round < 3; ++round)
        for (const Case& k : cases) {
            WaitBlock rx(65535, k.rx_segments);
            hub::TxBlock tx(netkit::peer_pattern(k.size, seed++), k.tx_segments);
            ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
            ASSERT_EQ(NetSend(c, &tx.bcb), NET_OK);
            ASSERT_EQ(NetWaitBlock(c, &rx.bcb, kWait), NET_OK);
            ASSERT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED) << k.size;
            EXPECT_EQ(rx.bcb.status, NET_STATUS_OK);
            EXPECT_EQ(rx.bcb.flags & (NET_BCB_QUEUED | NET_BCB_POSTED), 0);
            EXPECT_EQ(rx.payload(), tx.bytes) << k.size;
            // A completed block answers at once.
            EXPECT_EQ(NetWaitBlock(c, &rx.bcb, 0), NET_OK);
        }
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
}

TEST_F(WaitTest, FramesArrivingAByteAtATimeAreAssembledWhole) {
    netkit::Child peer(peer_args({"server", "--mode", "split1", "--count", "3", "--size", "300",
                                  "--pause-ms", "1", "--port", "0", "--idle", "30"}));
    NetConnection* c = connect_peer(peer);
    ASSERT_NE(c, nullptr);
    for (unsigned i = 0; i < 3; ++i) {
        WaitBlock rx(4096, 2);
        ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
        ASSERT_EQ(NetWaitBlock(c, &rx.bcb, kWait), NET_OK);
        ASSERT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED) << i;
        EXPECT_EQ(rx.payload(), netkit::peer_pattern(300, i)) << i;
    }
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
}

TEST_F(WaitTest, APeerClosingMidFrameEndsTheWaitAndDropsOnTheTransportThread) {
    netkit::Child peer(peer_args(
        {"server", "--mode", "midclose", "--size", "1000", "--port", "0", "--idle", "30"}));
    NetConnection* c = connect_peer(peer);
    ASSERT_NE(c, nullptr);
    g_drop_calls = 0;
    g_drop_on_waiter = false;
    ASSERT_EQ(NetRegisterDropCallback(c, on_drop_seen), NET_OK);
    WaitBlock rx(4096);
    ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
    t_waiter = true;
    EXPECT_EQ(NetWaitBlock(c, &rx.bcb, kWait), NET_OK);
    t_waiter = false;
    EXPECT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED_ERROR);
    EXPECT_EQ(rx.bcb.status, NET_STATUS_TERMINATED);
    ASSERT_TRUE(wait_dropped(c, kWait));
    EXPECT_EQ(g_drop_calls.load(), 1);
    EXPECT_FALSE(g_drop_on_waiter.load());
    // Dropped: a block posted now completes at once and the wait answers.
    WaitBlock late(64);
    ASSERT_EQ(NetListen(c, &late.bcb), NET_OK);
    EXPECT_EQ(NetWaitBlock(c, &late.bcb, kWait), NET_OK);
    EXPECT_EQ(late.bcb.status, NET_STATUS_TERMINATED);
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
}

// Between waits the connection is left to the next wait; the transport
// thread still learns of a hang-up and calls the drop callback.
TEST_F(WaitTest, AHangUpBetweenWaitsStillCallsTheDropCallback) {
    NetConnection *c = nullptr, *s = nullptr;
    ASSERT_NO_FATAL_FAILURE(connect_pair(&c, &s));
    ASSERT_EQ(NetRegisterDropCallback(c, hub::on_drop), NET_OK);
    hub::TxBlock reply(netkit::peer_pattern(50, 1));
    WaitBlock rx(4096);
    ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
    ASSERT_EQ(NetSend(s, &reply.bcb), NET_OK);
    ASSERT_EQ(NetWaitBlock(c, &rx.bcb, kWait), NET_OK);
    ASSERT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED);
    EXPECT_EQ(rx.payload(), reply.bytes);
    // A block posted for a later wait that never comes, then the hang-up.
    WaitBlock next(4096);
    ASSERT_EQ(NetListen(c, &next.bcb), NET_OK);
    EXPECT_EQ(NetTerminateConnection(s), NET_OK);
    ASSERT_TRUE(wait_dropped(c, kWait));
    ASSERT_TRUE(poll_until([&] { return !queued(c, next); }));
    EXPECT_EQ(next.bcb.status, NET_STATUS_TERMINATED);
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
}

TEST_F(WaitTest, ATimeOutLeavesTheBlockToTheTransportThread) {
    NetConnection *c = nullptr, *s = nullptr;
    ASSERT_NO_FATAL_FAILURE(connect_pair(&c, &s));
    WaitBlock rx(4096);
    ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
    EXPECT_EQ(NetWaitBlock(c, &rx.bcb, 0), NET_OK);
    EXPECT_EQ(rx.bcb.completion_state, NET_BCB_PENDING);
    EXPECT_EQ(NetWaitBlock(c, &rx.bcb, 50), NET_OK);
    EXPECT_EQ(rx.bcb.completion_state, NET_BCB_PENDING);
    EXPECT_NE(rx.bcb.flags & NET_BCB_QUEUED, 0);
    // The reply that comes after the wait is filled in by the transport; a
    // block with a callback behind it tells when (its callback follows).
    hub::RxBlock after(4096);
    ASSERT_EQ(NetListen(c, &after.bcb), NET_OK);
    hub::TxBlock reply(netkit::peer_pattern(123, 4));
    hub::TxBlock second(netkit::peer_pattern(45, 5));
    ASSERT_EQ(NetSend(s, &reply.bcb), NET_OK);
    ASSERT_EQ(NetSend(s, &second.bcb), NET_OK);
    ASSERT_TRUE(hub::wait([&] { return hub::completed(&after.bcb); }, kWait));
    EXPECT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED);
    EXPECT_EQ(rx.payload(), reply.bytes);
    EXPECT_EQ(NetWaitBlock(c, &rx.bcb, kWait), NET_OK);
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
}

TEST_F(WaitTest, CallbacksAndWaitsShareAConnectionInOrder) {
    NetConnection *c = nullptr, *s = nullptr;
    ASSERT_NO_FATAL_FAILURE(connect_pair(&c, &s));
    for (unsigned i = 0; i < 4; ++i) {
        hub::forget_blocks();
        hub::TxBlock a(netkit::peer_pattern(40, 10 + i)), b(netkit::peer_pattern(70, 20 + i));
        // A waited-for block first, a callback block behind it.
        WaitBlock waited(4096);
        hub::RxBlock called(4096);
        ASSERT_EQ(NetListen(c, &waited.bcb), NET_OK);
        ASSERT_EQ(NetListen(c, &called.bcb), NET_OK);
        ASSERT_EQ(NetSend(s, &a.bcb), NET_OK);
        ASSERT_EQ(NetSend(s, &b.bcb), NET_OK);
        ASSERT_EQ(NetWaitBlock(c, &waited.bcb, kWait), NET_OK);
        EXPECT_EQ(waited.payload(), a.bytes);
        ASSERT_TRUE(wait_completed(&called.bcb, kWait));
        EXPECT_EQ(std::vector<uint8_t>(called.buffer.begin(),
                                       called.buffer.begin() + called.bcb.bytes_transferred),
                  b.bytes);
        // Two waited-for blocks, waited for in the other order.
        WaitBlock first(4096), second(4096);
        ASSERT_EQ(NetListen(c, &first.bcb), NET_OK);
        ASSERT_EQ(NetListen(c, &second.bcb), NET_OK);
        ASSERT_EQ(NetSend(s, &b.bcb), NET_OK);
        ASSERT_EQ(NetSend(s, &a.bcb), NET_OK);
        ASSERT_EQ(NetWaitBlock(c, &second.bcb, kWait), NET_OK);
        EXPECT_EQ(second.payload(), a.bytes);
        ASSERT_EQ(NetWaitBlock(c, &first.bcb, kWait), NET_OK);
        EXPECT_EQ(first.payload(), b.bytes);
    }
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
}

// Two callers wait on one connection at once, each for its own block: the
// one whose block is not first sleeps until the other's reading (or the
// loop's) completes it and is woken then, and each gets its own frame.
TEST_F(WaitTest, TwoCallersWaitingAtOnceEachGetTheirOwnFrame) {
    NetConnection *c = nullptr, *s = nullptr;
    ASSERT_NO_FATAL_FAILURE(connect_pair(&c, &s));
    // A sleeper whose wake-up is lost finds its block done only when its
    // wait runs out: every round must end long before that.
    constexpr int kBounded = 20000;
    for (unsigned i = 0; i < 20; ++i) {
        const auto bound = orvl::osglue::clock::deadline_after_ms(kBounded);
        hub::TxBlock a(netkit::peer_pattern(50, 40 + i)), b(netkit::peer_pattern(90, 60 + i));
        WaitBlock first(4096), second(4096);
        ASSERT_EQ(NetListen(c, &first.bcb), NET_OK);
        ASSERT_EQ(NetListen(c, &second.bcb), NET_OK);
        uint16_t rc_first = 1, rc_second = 1;
        std::thread later([&] { rc_second = NetWaitBlock(c, &second.bcb, kBounded); });
        std::thread front([&] { rc_first = NetWaitBlock(c, &first.bcb, kBounded); });
        ASSERT_EQ(NetSend(s, &a.bcb), NET_OK);
        ASSERT_EQ(NetSend(s, &b.bcb), NET_OK);
        front.join();
        later.join();
        ASSERT_LT(orvl::osglue::clock::RealClock::now(), bound) << "a waiter was not woken";
        EXPECT_EQ(rc_first, NET_OK);
        EXPECT_EQ(rc_second, NET_OK);
        ASSERT_EQ(first.bcb.completion_state, NET_BCB_COMPLETED) << i;
        ASSERT_EQ(second.bcb.completion_state, NET_BCB_COMPLETED) << i;
        EXPECT_EQ(first.payload(), a.bytes) << i;
        EXPECT_EQ(second.payload(), b.bytes) << i;
    }
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
}

// Another thread cancels or ends the connection, before or during the wait.
TEST_F(WaitTest, ACancelOrTerminateFromAnotherThreadEndsTheWait) {
    uint16_t port = publish(hub::on_accept);
    for (int terminate = 0; terminate < 2; ++terminate) {
        NetConnection* c = hub::connect_to(port);
        ASSERT_NE(c, nullptr);
        WaitBlock rx(4096);
        ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
        std::thread other([&] {
            if (terminate)
                NetTerminateConnection(c);
            else
                NetCancel(c, &rx.bcb);
        });
        const uint16_t rc = NetWaitBlock(c, &rx.bcb, kWait);
        other.join();
        // Terminated before the wait began: the handle is gone.
        EXPECT_TRUE(rc == NET_OK || (terminate && rc == NETERR_INVALID_CONN_HANDLE)) << rc;
        EXPECT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED_ERROR);
        EXPECT_EQ(rx.bcb.status, terminate ? NET_STATUS_TERMINATED : NET_STATUS_CANCELLED);
        if (!terminate) {
            EXPECT_EQ(NetTerminateConnection(c), NET_OK);
        }
    }
}

TEST_F(WaitTest, WrongBlocksAndHandlesAreRefused) {
    uint16_t port = publish();
    NetConnection* c = hub::connect_to(port);
    ASSERT_NE(c, nullptr);
    hub::RxBlock called(64); // has a callback
    ASSERT_EQ(NetListen(c, &called.bcb), NET_OK);
    EXPECT_EQ(NetWaitBlock(c, &called.bcb, 0), NETERR_INVALID_PARAMETER);
    WaitBlock never(64);
    never.bcb.flags = NET_BCB_QUEUED | NET_BCB_POSTED; // looks posted, is not
    EXPECT_EQ(NetWaitBlock(c, &never.bcb, 0), NETERR_INVALID_PARAMETER);
    EXPECT_EQ(NetWaitBlock(c, nullptr, 0), NETERR_INVALID_PARAMETER);
    EXPECT_EQ(NetWaitBlock(nullptr, &never.bcb, 0), NETERR_INVALID_CONN_HANDLE);
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
    EXPECT_EQ(NetWaitBlock(c, &never.bcb, 0), NETERR_INVALID_CONN_HANDLE);
}

// A client killed while it reads its replies on its own thread: the
// transport's server drops it, a client connected all along goes on with its
// own round trips (read on its thread too), and the next client is served.
TEST_F(WaitTest, AWaitingClientKilledMidReplyIsDroppedByTheServer) {
    uint16_t port = publish(hub::on_echo_accept);
    hub::start_echo(65535);
    NetConnection* other = hub::connect_to(port);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(NetSetMaxPacketLen(other, 65535), NET_OK);
    unsigned trips = 0;
    auto round_trip = [&] {
        WaitBlock rx(65535);
        hub::TxBlock tx(netkit::peer_pattern(30000, trips++));
        ASSERT_EQ(NetListen(other, &rx.bcb), NET_OK);
        ASSERT_EQ(NetSend(other, &tx.bcb), NET_OK);
        ASSERT_EQ(NetWaitBlock(other, &rx.bcb, kWait), NET_OK);
        ASSERT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED) << trips;
        EXPECT_EQ(rx.payload(), tx.bytes) << trips;
    };
    ASSERT_NO_FATAL_FAILURE(round_trip());
    ASSERT_TRUE(poll_until([] { return hub::echo_connections() == 1; }));
    for (int i = 0; i < 3; ++i) {
        netkit::Child waiter(
            {helper_path(), "waiter", "--port", std::to_string(port), "--size", "60000"});
        ASSERT_TRUE(waiter.wait_for("WAITING", nullptr, kWait));
        const size_t frames = hub::echo_frames();
        ASSERT_TRUE(poll_until([&] { return hub::echo_frames() > frames + 2; }));
        ASSERT_NO_FATAL_FAILURE(round_trip()); // while the waiter runs
        kill(waiter.pid(), SIGKILL);
        EXPECT_EQ(waiter.wait(kWait), 128 + SIGKILL);
        ASSERT_NO_FATAL_FAILURE(round_trip());
        ASSERT_TRUE(poll_until([] { return hub::echo_connections() == 1; })) << i;
        ASSERT_NO_FATAL_FAILURE(round_trip());
    }
    EXPECT_EQ(NetTerminateConnection(other), NET_OK);
    netkit::Child client(
        {helper_path(), "client", "--port", std::to_string(port), "--payload", "after the kills"});
    std::string line;
    ASSERT_TRUE(client.wait_for("ECHO", &line, kWait));
    EXPECT_EQ(line, "ECHO after the kills");
}

} // namespace
