// A caller reading its reply on its own thread while a cancel, a terminate or
// its own time-out comes at the same moment: the reply is taken whole or left
// for the next block, never lost, doubled or written into a finished block.
// Each case runs with the process on every processor and on one only (where
// the loop and the caller take turns on one processor).
#include "fixture.h"

#include "osglue/sysclock.h"

#include <sched.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

constexpr int kWait = 60000; // process-clock bound of every wait that must succeed
// A wait whose wake-up is lost ends only when it runs out: every round must
// end long before that.
constexpr int kBounded = 20000;
constexpr unsigned kRounds = 150;

struct WaitBlock : hub::RxBlock {
    explicit WaitBlock(size_t size) : hub::RxBlock(size) { bcb.callback = nullptr; }
    std::vector<uint8_t> payload() const {
        return std::vector<uint8_t>(buffer.begin(), buffer.begin() + bcb.bytes_transferred);
    }
};

// Lets a few scheduling turns pass, a different number each round, so that
// the other thread's call lands at every stage of the wait.
void stagger(unsigned round) {
    for (unsigned i = 0; i < round % 13; ++i)
        std::this_thread::yield();
}

class RacingTest : public TransportTest, public ::testing::WithParamInterface<bool> {
protected:
    cpu_set_t before_{};
    bool pinned_ = false;

    // Pinned before the transport starts, so that its threads are too.
    void SetUp() override {
        if (GetParam()) {
            ASSERT_EQ(sched_getaffinity(0, sizeof(before_), &before_), 0);
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
            pinned_ = true;
        }
        TransportTest::SetUp();
    }
    void TearDown() override {
        TransportTest::TearDown();
        if (pinned_)
            sched_setaffinity(0, sizeof(before_), &before_);
    }
    uint16_t echo_max() const override { return 65535; }
    NetConnection* echo_client() {
        const uint16_t port = publish(hub::on_echo_accept);
        NetConnection* c = hub::connect_to(port);
        if (c) {
            EXPECT_EQ(NetSetMaxPacketLen(c, 65535), NET_OK);
        }
        return c;
    }
};

// Frames of 1 to 40,000 bytes (read in one or in several reads).
size_t frame_size(unsigned round) {
    return 1 + (round * 7919u) % 40000;
}

TEST_P(RacingTest, AReplyRacingACancelIsTakenOrLeftForTheNextBlock) {
    NetConnection* c = echo_client();
    ASSERT_NE(c, nullptr);
    unsigned taken = 0, cancelled = 0;
    for (unsigned round = 0; round < kRounds; ++round) {
        hub::TxBlock tx(netkit::peer_pattern(frame_size(round), round));
        WaitBlock rx(65535);
        ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
        ASSERT_EQ(NetSend(c, &tx.bcb), NET_OK);
        const auto bound = orvl::osglue::clock::deadline_after_ms(kBounded);
        std::thread canceller([&] {
            stagger(round);
            NetCancel(c, &rx.bcb); // fails when the reply was taken first
        });
        const uint16_t rc = NetWaitBlock(c, &rx.bcb, kBounded);
        canceller.join();
        ASSERT_LT(orvl::osglue::clock::RealClock::now(), bound) << "the wait was not woken";
        ASSERT_EQ(rc, NET_OK) << round;
        ASSERT_EQ(rx.bcb.flags & (NET_BCB_QUEUED | NET_BCB_POSTED), 0) << round;
        if (rx.bcb.status == NET_STATUS_OK) {
            ++taken;
            EXPECT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED) << round;
            ASSERT_EQ(rx.payload(), tx.bytes) << round;
            continue;
        }
        ++cancelled;
        ASSERT_EQ(rx.bcb.status, NET_STATUS_CANCELLED) << round;
        EXPECT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED_ERROR) << round;
        // The reply, or what the cancelled block held of it, goes to the next.
        WaitBlock next(65535);
        ASSERT_EQ(NetListen(c, &next.bcb), NET_OK);
        ASSERT_EQ(NetWaitBlock(c, &next.bcb, kWait), NET_OK);
        ASSERT_EQ(next.bcb.completion_state, NET_BCB_COMPLETED) << round;
        ASSERT_EQ(next.payload(), tx.bytes) << round;
    }
    EXPECT_EQ(taken + cancelled, kRounds);
    RecordProperty("taken", static_cast<int>(taken));
    RecordProperty("cancelled", static_cast<int>(cancelled));
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
}

TEST_P(RacingTest, AReplyRacingATerminateEndsTheWaitEitherWay) {
    const uint16_t port = publish(hub::on_echo_accept);
    unsigned replied = 0;
    for (unsigned round = 0; round < 40; ++round) {
        NetConnection* c = hub::connect_to(port);
        ASSERT_NE(c, nullptr) << round;
        ASSERT_EQ(NetSetMaxPacketLen(c, 65535), NET_OK);
        // Round trips first: the caller has waited on its own thread before.
        for (unsigned warm = 0; warm < 2; ++warm) {
            hub::TxBlock tx(netkit::peer_pattern(100, warm));
            WaitBlock rx(65535);
            ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
            ASSERT_EQ(NetSend(c, &tx.bcb), NET_OK);
            ASSERT_EQ(NetWaitBlock(c, &rx.bcb, kWait), NET_OK);
            ASSERT_EQ(rx.payload(), tx.bytes);
        }
        hub::TxBlock tx(netkit::peer_pattern(frame_size(round), round));
        WaitBlock rx(65535);
        ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
        ASSERT_EQ(NetSend(c, &tx.bcb), NET_OK);
        const auto bound = orvl::osglue::clock::deadline_after_ms(kBounded);
        std::thread terminator([&] {
            stagger(round);
            EXPECT_EQ(NetTerminateConnection(c), NET_OK);
        });
        const uint16_t rc = NetWaitBlock(c, &rx.bcb, kBounded);
        terminator.join();
        ASSERT_LT(orvl::osglue::clock::RealClock::now(), bound) << "the wait was not woken";
        // Terminated before the wait looked at the handle: it is gone then.
        EXPECT_TRUE(rc == NET_OK || rc == NETERR_INVALID_CONN_HANDLE) << rc;
        ASSERT_EQ(rx.bcb.flags & (NET_BCB_QUEUED | NET_BCB_POSTED), 0) << round;
        if (rx.bcb.status == NET_STATUS_OK) {
            ++replied;
            ASSERT_EQ(rx.payload(), tx.bytes) << round;
        } else {
            EXPECT_EQ(rx.bcb.status, NET_STATUS_TERMINATED) << round;
            EXPECT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED_ERROR) << round;
        }
    }
    RecordProperty("replied", static_cast<int>(replied));
}

// Waits that run out as the reply comes: the block stays posted, and a
// cancel right after (which tells under the connection's lock whether the
// block was still waiting) leaves the reply to the next block; every frame
// arrives once, in order.
TEST_P(RacingTest, RepliesRacingShortTimeOutsArriveOnceInOrder) {
    NetConnection* c = echo_client();
    ASSERT_NE(c, nullptr);
    unsigned ran_out = 0;
    for (unsigned round = 0; round < kRounds; ++round) {
        hub::TxBlock tx(netkit::peer_pattern(frame_size(round), round));
        WaitBlock rx(65535);
        ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
        ASSERT_EQ(NetSend(c, &tx.bcb), NET_OK);
        ASSERT_EQ(NetWaitBlock(c, &rx.bcb, static_cast<int32_t>(round % 3)), NET_OK);
        if (NetCancel(c, &rx.bcb) != NET_OK) {
            // Completed within the wait or just after it, by the loop.
            ASSERT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED) << round;
            ASSERT_EQ(rx.payload(), tx.bytes) << round;
            continue;
        }
        ++ran_out;
        ASSERT_EQ(rx.bcb.status, NET_STATUS_CANCELLED) << round;
        WaitBlock next(65535);
        ASSERT_EQ(NetListen(c, &next.bcb), NET_OK);
        ASSERT_EQ(NetWaitBlock(c, &next.bcb, kWait), NET_OK);
        ASSERT_EQ(next.bcb.completion_state, NET_BCB_COMPLETED) << round;
        ASSERT_EQ(next.payload(), tx.bytes) << round;
    }
    // Nothing is left behind for a block that comes later: it is still
    // waiting when cancelled.
    WaitBlock extra(64);
    ASSERT_EQ(NetListen(c, &extra.bcb), NET_OK);
    EXPECT_EQ(NetWaitBlock(c, &extra.bcb, 20), NET_OK);
    EXPECT_EQ(NetCancel(c, &extra.bcb), NET_OK);
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
    RecordProperty("waits_run_out", static_cast<int>(ran_out));
}

INSTANTIATE_TEST_SUITE_P(Processors, RacingTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "OneProcessor" : "AllProcessors";
                         });

} // namespace
