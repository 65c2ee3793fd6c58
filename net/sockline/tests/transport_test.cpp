// The transport's calls: frames both ways, blocks, drops, cancels, handles.
#include "fixture.h"

#include "peerdir/peerdir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Drives the transport over loopback through its public calls and checks return codes, block state
// and payload bytes. The usual path is to publish a service, connect, post a receive block with
// NetListen, pass a send block to NetSend, and look at a block once it has completed. Seeded
// payloads are compared with the part of the receive buffer that was filled. The fixture's tests
// that shut the transport down themselves initialize it again, because TearDown shuts it down once
// more; the lifecycle test does without the fixture and counts its own starts.
std::vector<uint8_t> payload_of(size_t size, unsigned seed) {
    return netkit::peer_pattern(size, seed);
}

// Blocks are mostly larger than their frame, so the buffer is cut to bytes_transferred before it
// is compared. Call it after completion, when that count is final.
std::vector<uint8_t> received(const hub::RxBlock& rx) {
    return std::vector<uint8_t>(rx.buffer.begin(), rx.buffer.begin() + rx.bcb.bytes_transferred);
}

TEST_F(TransportTest, FramesTravelBothWaysWithSegmentsFilledInOrder) {
    uint16_t port = publish();
    ASSERT_NE(port, 0);
    NetConnection* c = hub::connect_to(port);
    ASSERT_NE(c, nullptr);

    struct Case {
        size_t size;
        int tx_segments;
        int rx_segments;
    };
    // The edges are a frame of header only (0), one byte with two segments to fill, 4096 bytes
    // that fill the receive block exactly, and 17 bytes, which do not divide evenly over four send
    // segments.
    const Case cases[] = {{0, 1, 1}, {1, 1, 2}, {3000, 3, 2}, {4096, 4, 4}, {17, 4, 1}};
    unsigned seed = 0;
    for (const Case& k : cases) {
        hub::forget_blocks();
        hub::RxBlock rx(4096, k.rx_segments);
        hub::TxBlock tx(payload_of(k.size, seed++), k.tx_segments);
        ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
        ASSERT_EQ(NetSend(c, &tx.bcb), NET_OK);
        ASSERT_TRUE(wait_completed(&rx.bcb)) << k.size;
        EXPECT_EQ(tx.bcb.completion_state, NET_BCB_COMPLETED);
        // A send counts the six header bytes too, a receive only the payload: the empty frame
        // gives 6 here and 0 at the receiver, the 3000-byte one 3006 and 3000.
        EXPECT_EQ(tx.bcb.bytes_transferred, k.size + 6);
        EXPECT_EQ(rx.bcb.status, NET_STATUS_OK);
        EXPECT_EQ(rx.bcb.completion_state, NET_BCB_COMPLETED);
        EXPECT_EQ(rx.bcb.flags & (NET_BCB_QUEUED | NET_BCB_POSTED), 0);
        EXPECT_EQ(received(rx), tx.bytes) << k.size;
    }

    uint8_t peer[4] = {}, local[4] = {};
    ASSERT_EQ(NetGetIPByConnHandle(c, peer, local), NET_OK);
    // Four bytes in network order; they contain zeros, so they are compared by length and not as a
    // string.
    EXPECT_EQ(std::memcmp(peer, "\x7f\x00\x00\x01", 4), 0);
    EXPECT_EQ(std::memcmp(local, "\x7f\x00\x00\x01", 4), 0);
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
}

TEST_F(TransportTest, FramesWaitInTheSocketUntilABlockIsPosted) {
    NetConnection *c = nullptr, *s = nullptr;
    // A fatal assertion inside a helper returns from the helper only; without this wrapper the
    // test would go on with null handles.
    ASSERT_NO_FATAL_FAILURE(connect_pair(&c, &s));

    hub::TxBlock a(payload_of(100, 1)), b(payload_of(200, 2));
    ASSERT_EQ(NetSend(c, &a.bcb), NET_OK);
    ASSERT_EQ(NetSend(c, &b.bcb), NET_OK);
    // Both sends must complete although the other end has no block posted: a sender does not wait
    // for its receiver's NetListen.
    ASSERT_TRUE(wait_completed(&b.bcb));

    // Each block has room for both frames (100 + 200 bytes), yet must take just one. The second is
    // posted after the first completes, so frame b has to be kept in between.
    hub::RxBlock first(4096), second(4096);
    ASSERT_EQ(NetListen(s, &first.bcb), NET_OK);
    ASSERT_TRUE(wait_completed(&first.bcb));
    EXPECT_EQ(received(first), a.bytes);
    ASSERT_EQ(NetListen(s, &second.bcb), NET_OK);
    ASSERT_TRUE(wait_completed(&second.bcb));
    EXPECT_EQ(received(second), b.bytes);
}

TEST_F(TransportTest, AThousandSmallFramesInOneBurstAllReachTheirPostedBlocks) {
    uint16_t port = publish(hub::on_accept);
    const int raw = plain_client(port);
    ASSERT_GE(raw, 0);
    NetConnection* s = accepted(0);
    ASSERT_NE(s, nullptr);

    // More frames than one pass of the reader takes, all read ahead at once.
    constexpr int kFrames = 1000;
    // The transport keeps a pointer to each posted control block. Holding the blocks by unique_ptr
    // keeps their addresses fixed while the vector grows.
    std::vector<std::unique_ptr<hub::RxBlock>> blocks;
    for (int i = 0; i < kFrames; ++i) {
        blocks.push_back(std::make_unique<hub::RxBlock>(4));
        ASSERT_EQ(NetListen(s, &blocks.back()->bcb), NET_OK);
    }
    std::vector<uint8_t> burst;
    for (int i = 0; i < kFrames; ++i)
        burst.insert(burst.end(), {'K', 'V', 'L', 'N', 1, 0, static_cast<uint8_t>(i)});
    // Each frame is 7 bytes (four letters, a two-byte length of 1, one payload byte), so 7,000
    // bytes go out in a single write.
    ASSERT_EQ(write(raw, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(wait_completed(&blocks[i]->bcb)) << i;
        ASSERT_EQ(blocks[i]->bcb.bytes_transferred, 1u) << i;
        // The payload byte wraps at 256: frame 255 carries 255 and frame 256 carries 0 again.
        // Neighbours still differ, so a lost or doubled frame shows at the next block.
        EXPECT_EQ(blocks[i]->buffer[0], static_cast<uint8_t>(i));
    }
    close(raw);
}

TEST_F(TransportTest, AFrameLongerThanThePostedBlockFillsItAndDropsTheConnection) {
    NetConnection *c = nullptr, *s = nullptr;
    ASSERT_NO_FATAL_FAILURE(connect_pair(&c, &s));

    hub::RxBlock small(10, 2);
    ASSERT_EQ(NetListen(s, &small.bcb), NET_OK);
    hub::TxBlock tx(payload_of(20, 3));
    ASSERT_EQ(NetSend(c, &tx.bcb), NET_OK);
    ASSERT_TRUE(wait_completed(&small.bcb));
    // The cut-off frame still completes with an OK status and 10 of its 20 bytes. Status and count
    // look like those of a frame that fits exactly; the drop that follows tells them apart.
    EXPECT_EQ(small.bcb.status, NET_STATUS_OK);
    EXPECT_EQ(small.bcb.bytes_transferred, 10u);
    EXPECT_EQ(received(small), std::vector<uint8_t>(tx.bytes.begin(), tx.bytes.begin() + 10));
    EXPECT_TRUE(wait_dropped(s));
}

TEST_F(TransportTest, ASendOverTheMaximumIsRefusedAndNothingIsSent) {
    uint16_t port = publish(hub::on_accept);
    NetConnection* c = hub::connect_to(port);
    ASSERT_NE(c, nullptr);
    NetConnection* s = accepted(0);

    // One byte over the 4096 that a connection accepts before its maximum is raised.
    hub::TxBlock big(payload_of(4097, 4), 2);
    EXPECT_EQ(NetSend(c, &big.bcb), NETERR_INVALID_PARAMETER);
    // A refused block is left untouched and still belongs to the caller: no flags, no completion.
    // That is why the same block can be sent again further down.
    EXPECT_EQ(big.bcb.flags, 0);
    EXPECT_FALSE(hub::is_completed(&big.bcb));

    NetSetMaxPacketLen(s, 5000);
    hub::RxBlock rx(5000);
    ASSERT_EQ(NetListen(s, &rx.bcb), NET_OK);
    hub::TxBlock ok(payload_of(30, 5));
    ASSERT_EQ(NetSend(c, &ok.bcb), NET_OK);
    ASSERT_TRUE(wait_completed(&rx.bcb));
    // The stream is ordered, so a header or any bytes of the refused frame would have come ahead
    // of these 30 and spoiled the comparison.
    EXPECT_EQ(received(rx), ok.bytes) << "the refused frame never reached the peer";

    // After raising the maximum the same frame goes whole.
    ASSERT_EQ(NetSetMaxPacketLen(c, 5000), NET_OK);
    EXPECT_EQ(NetGetMaxPacketLen(c), 5000);
    hub::RxBlock rx2(5000);
    ASSERT_EQ(NetListen(s, &rx2.bcb), NET_OK);
    ASSERT_EQ(NetSend(c, &big.bcb), NET_OK);
    ASSERT_TRUE(wait_completed(&rx2.bcb));
    EXPECT_EQ(received(rx2), big.bytes);
}

TEST_F(TransportTest, ADroppedConnectionCompletesBlocksWithTenAndReportsTheDrop) {
    uint16_t port = publish(hub::on_accept);
    NetConnection* c = hub::connect_to(port);
    ASSERT_NE(c, nullptr);
    NetConnection* s = accepted(0);
    hub::RxBlock pending_rx(100);
    ASSERT_EQ(NetListen(c, &pending_rx.bcb), NET_OK);

    ASSERT_EQ(NetTerminateConnection(s), NET_OK);
    // The first call ended the server's handle for good. The client's handle is different: it
    // outlives the drop until its owner terminates it, which still succeeds at the end of this
    // test.
    EXPECT_EQ(NetTerminateConnection(s), NETERR_INVALID_CONN_HANDLE) << "freed handles are refused";
    ASSERT_TRUE(wait_completed(&pending_rx.bcb));
    EXPECT_EQ(pending_rx.bcb.status, NET_STATUS_TERMINATED);
    EXPECT_EQ(pending_rx.bcb.completion_state, NET_BCB_COMPLETED_ERROR);

    // The client had no drop callback yet: registering one now calls it at once.
    ASSERT_EQ(NetRegisterDropCallback(c, hub::on_drop), NET_OK);
    EXPECT_TRUE(wait_dropped(c, 0));

    hub::TxBlock tx(payload_of(5, 6));
    // Unlike a send refused for its size or its handle, this one returns an error and completes
    // the block as well. A caller that releases blocks on completion must not release it again on
    // the error code.
    EXPECT_EQ(NetSend(c, &tx.bcb), NETERR_CONNECTION_TERMINATED);
    EXPECT_EQ(tx.bcb.status, NET_STATUS_TERMINATED);
    EXPECT_TRUE(hub::is_completed(&tx.bcb));
    hub::RxBlock rx(100);
    // NetListen returns NET_OK even though the connection has ended; the block's status alone
    // carries the news, so checking the return code is not enough.
    EXPECT_EQ(NetListen(c, &rx.bcb), NET_OK);
    EXPECT_EQ(rx.bcb.status, NET_STATUS_TERMINATED);
    EXPECT_EQ(NetTerminateConnection(c), NET_OK);
}

TEST_F(TransportTest, CancelTakesABlockBackAndKeepsThePartOfAFrameItHeld) {
    uint16_t port = publish(hub::on_accept);
    // A raw client controls how much of the frame has arrived.
    const int raw = plain_client(port);
    ASSERT_GE(raw, 0);
    NetConnection* s = accepted(0);
    ASSERT_NE(s, nullptr);

    // A block that was never posted cannot be taken back, and the call says so instead of marking
    // it cancelled.
    hub::RxBlock unposted(10);
    EXPECT_EQ(NetCancel(s, &unposted.bcb), NETERR_CANCEL_FAILED);

    std::vector<uint8_t> payload = payload_of(40, 7);
    std::vector<uint8_t> frame = {'K', 'V', 'L', 'N', 40, 0};
    frame.insert(frame.end(), payload.begin(), payload.end());

    hub::RxBlock first(64, 2);
    ASSERT_EQ(NetListen(s, &first.bcb), NET_OK);
    // Header plus 15 of the 40 payload bytes: 21 of 46. The frame is incomplete, so the block
    // cannot complete by itself and the cancel below has to succeed.
    ASSERT_EQ(write(raw, frame.data(), 6 + 15), 21);
    // Until the transport has taken those bytes the cancel may come at any
    // point; both ways the next block must get the whole frame.
    std::this_thread::yield();
    ASSERT_EQ(NetCancel(s, &first.bcb), NET_OK);
    EXPECT_EQ(first.bcb.status, NET_STATUS_CANCELLED);
    EXPECT_EQ(first.bcb.completion_state, NET_BCB_COMPLETED_ERROR);

    // Three segments where the cancelled block had two, so bytes already placed in the first have
    // to be laid out again over a different split.
    hub::RxBlock second(64, 3);
    ASSERT_EQ(NetListen(s, &second.bcb), NET_OK);
    // The remaining 25 bytes; with the 15 sent earlier they make up the 40 that the second block
    // must hold.
    ASSERT_EQ(write(raw, frame.data() + 21, frame.size() - 21),
              static_cast<ssize_t>(frame.size() - 21));
    ASSERT_TRUE(wait_completed(&second.bcb));
    EXPECT_EQ(received(second), payload);
    close(raw);
}

TEST_F(TransportTest, BadHandlesAndArgumentsGiveTheirCodes) {
    uint16_t port = publish();
    NetConnection* c = hub::connect_to(port);
    ASSERT_NE(c, nullptr);
    // Aligned and 256 bytes long, so that a look at the supposed record stays within real storage;
    // filled with a non-zero byte so that no field reads as null.
    alignas(8) unsigned char garbage[256];
    std::memset(garbage, 0xA7, sizeof(garbage));
    auto* bogus = reinterpret_cast<NetConnection*>(garbage);
    hub::TxBlock tx(payload_of(4, 8));
    EXPECT_EQ(NetSend(bogus, &tx.bcb), NETERR_INVALID_CONN_HANDLE);
    EXPECT_EQ(NetSend(nullptr, &tx.bcb), NETERR_INVALID_CONN_HANDLE);
    EXPECT_EQ(NetListen(bogus, &tx.bcb), NETERR_INVALID_CONN_HANDLE);
    EXPECT_EQ(NetCancel(bogus, &tx.bcb), NETERR_INVALID_CONN_HANDLE);
    EXPECT_EQ(NetTerminateConnection(bogus), NETERR_INVALID_CONN_HANDLE);
    EXPECT_EQ(NetRegisterDropCallback(bogus, hub::on_drop), NETERR_INVALID_CONN_HANDLE);
    EXPECT_EQ(NetSetMaxPacketLen(bogus, 10), NETERR_INVALID_CONN_HANDLE);
    // This call has no error code to give back, so 0 stands for a handle that is not live. Later
    // tests use it to see whether a connection is gone.
    EXPECT_EQ(NetGetMaxPacketLen(bogus), 0);
    EXPECT_EQ(NetGetIPByConnHandle(bogus, nullptr, nullptr), NETERR_INVALID_CONN_HANDLE);
    EXPECT_EQ(NetCopyBcb(c, &tx.bcb), NET_OK);

    EXPECT_EQ(NetConnectToServiceByAddress(nullptr, garbage), NETERR_INVALID_PARAMETER);
    EXPECT_EQ(NetConnectToService("x", nullptr), NETERR_INVALID_PARAMETER);

    hub::TxBlock five(payload_of(4, 9));
    // Just the count is raised, with no fifth segment filled in, so the call has to refuse on the
    // count before it uses the segments.
    five.bcb.segment_count = 5;
    EXPECT_EQ(NetSend(c, &five.bcb), NETERR_INVALID_PARAMETER);
}

TEST_F(TransportTest, ServiceNamesArePublishedOnceAndWithdrawnByName) {
    const std::string name31(31, 'n');
    // Names may have 31 characters: 32 is refused, 31 is accepted just below.
    EXPECT_EQ(NetEstablishService(std::string(32, 'n').c_str(), hub::on_accept),
              NETERR_NAME_TOO_LONG);
    ASSERT_EQ(NetEstablishService(name31.c_str(), hub::on_echo_accept), NET_OK);
    uint16_t port = 0;
    ASSERT_EQ(NetGetServicePort(name31.c_str(), &port), NET_OK);
    // Names are compared without regard to case, so 31 capitals collide with the 31 small letters
    // already published.
    EXPECT_EQ(NetEstablishService(std::string(31, 'N').c_str(), hub::on_accept),
              NETERR_SERVICE_IN_USE);
    // A null callback withdraws a name, and withdrawing one that was never published is an error.
    EXPECT_EQ(NetEstablishService("nothing here", nullptr), NETERR_SERVICE_NOT_IN_USE);

    ASSERT_EQ(NetEstablishService(std::string(31, 'N').c_str(), nullptr), NET_OK);
    EXPECT_EQ(NetGetServicePort(name31.c_str(), &port), NETERR_SERVICE_NOT_IN_USE);
    // Nobody listens any more: the connect reports failure through the callback.
    EXPECT_EQ(hub::connect_to(port), nullptr);
    ASSERT_EQ(hub::connected_count(), 1u);
    EXPECT_EQ(hub::connected_at(0), nullptr);

    uint16_t again = publish();
    NetConnection* c = hub::connect_to(again);
    EXPECT_NE(c, nullptr);
}

// Connections that the peer drops are ended and freed by the echo service,
// so a long-running server does not grow with every connection it accepted.
TEST_F(TransportTest, DroppedEchoConnectionsAreFreed) {
    hub::start_echo();
    const std::string name = "echo drops";
    ASSERT_EQ(NetEstablishService(name.c_str(), hub::on_echo_accept), NET_OK);
    uint16_t port = 0;
    ASSERT_EQ(NetGetServicePort(name.c_str(), &port), NET_OK);
    for (int round = 0; round < 20; ++round) {
        NetConnection* c = hub::connect_to(port);
        ASSERT_NE(c, nullptr);
        // Waiting for the accept in each round makes sure that the server has seen every
        // connection before the client ends it; otherwise the 20 drops expected below might not
        // all come.
        ASSERT_TRUE(hub::wait([&] { return hub::events().accepted.size() == size_t(round + 1); }));
        ASSERT_EQ(NetTerminateConnection(c), NET_OK);
    }
    EXPECT_TRUE(hub::wait([] { return hub::events().dropped.size() == 20; }));
    // The drop being reported does not mean that the connection is freed yet, so the count is
    // polled for up to 500 × 10 ms, 5 seconds.
    for (int i = 0; i < 500 && hub::echo_connections() != 0; ++i)
        usleep(10000);
    EXPECT_EQ(hub::echo_connections(), 0u);
    // Their transport records are gone too.
    std::vector<NetConnection*> accepted;
    {
        // Callbacks add to this list from transport threads, so it is copied under the lock and
        // the transport is called afterwards without holding it.
        std::lock_guard<std::mutex> lock(hub::events().mu);
        accepted = hub::events().accepted;
    }
    for (NetConnection* a : accepted)
        EXPECT_EQ(NetGetMaxPacketLen(a), 0u);
    ASSERT_EQ(NetEstablishService(name.c_str(), nullptr), NET_OK);
}

// A plain TEST without the transport fixture, since the first half needs a transport that has not
// been started.
TEST(TransportLifecycle, CallsOutsideInitializeDoNothingAndInitializeIsCounted) {
    orvltest::ScopedInstance instance;
    netkit::set_setting("Port", "0");
    hub::TxBlock tx({1, 2, 3});
    EXPECT_EQ(NetSend(nullptr, &tx.bcb), NETERR_INVALID_CONN_HANDLE);
    // Before NetInitialize this returns NET_OK but publishes nothing, as the port lookup shows. A
    // caller cannot take the code as proof that the service is up.
    EXPECT_EQ(NetEstablishService("svc", hub::on_accept), NET_OK);
    uint16_t port = 0;
    EXPECT_EQ(NetGetServicePort("svc", &port), NETERR_SERVICE_NOT_IN_USE);
    EXPECT_EQ(NetShutdown(), NET_OK);

    ASSERT_EQ(NetInitialize(), NET_OK);
    ASSERT_EQ(NetInitialize(), NET_OK);
    ASSERT_EQ(NetEstablishService("svc", hub::on_accept), NET_OK);
    // Two starts need two shutdowns: this one lowers the count from 2 to 1 and the service stays,
    // the next reaches 0 and withdraws it.
    ASSERT_EQ(NetShutdown(), NET_OK);
    EXPECT_EQ(NetGetServicePort("svc", &port), NET_OK) << "still started after one of two";
    ASSERT_EQ(NetShutdown(), NET_OK);
    EXPECT_EQ(NetGetServicePort("svc", &port), NETERR_SERVICE_NOT_IN_USE);

    // A second start works from scratch.
    ASSERT_EQ(NetInitialize(), NET_OK);
    // If the name had survived the last shutdown, this would return NETERR_SERVICE_IN_USE.
    ASSERT_EQ(NetEstablishService("svc", hub::on_accept), NET_OK);
    ASSERT_EQ(NetShutdown(), NET_OK);
}

TEST_F(TransportTest, HandlesKeptPastShutdownAreRefusedWithoutClaimingSuccess) {
    uint16_t port = publish(hub::on_accept);
    NetConnection* c = hub::connect_to(port);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(NetShutdown(), NET_OK);

    hub::TxBlock tx({1, 2, 3});
    hub::RxBlock rx(100);
    EXPECT_EQ(NetSend(c, &tx.bcb), NETERR_INVALID_CONN_HANDLE);
    EXPECT_EQ(NetListen(c, &rx.bcb), NETERR_INVALID_CONN_HANDLE);
    // The refused blocks were not taken over and will never complete, so a caller must go by the
    // return code and not wait for them.
    EXPECT_EQ(tx.bcb.flags, 0);
    EXPECT_EQ(rx.bcb.flags, 0);
    EXPECT_FALSE(hub::is_completed(&tx.bcb));
    EXPECT_FALSE(hub::is_completed(&rx.bcb));
    uint8_t peer[4] = {9, 9, 9, 9}, local[4] = {9, 9, 9, 9};
    EXPECT_EQ(NetGetIPByConnHandle(c, peer, local), NETERR_INVALID_CONN_HANDLE);
    EXPECT_EQ(NetGetMaxPacketLen(c), 0);
    ASSERT_EQ(NetInitialize(), NET_OK); // for TearDown
}

TEST_F(TransportTest, ShutdownCompletesPostedBlocksAndClosesConnections) {
    uint16_t port = publish(hub::on_accept);
    NetConnection* c = hub::connect_to(port);
    ASSERT_NE(c, nullptr);
    hub::RxBlock rx(100);
    ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
    ASSERT_EQ(NetShutdown(), NET_OK);
    // Checked without waiting: posted blocks have completed by the time NetShutdown returns, so
    // their memory may be released after it.
    EXPECT_TRUE(hub::is_completed(&rx.bcb));
    EXPECT_EQ(rx.bcb.status, NET_STATUS_TERMINATED);
    ASSERT_EQ(NetInitialize(), NET_OK); // for TearDown
}

// Written on a transport thread and polled by the test, hence atomic. Return codes are unsigned,
// so -1 can only mean that NetShutdown has not returned yet.
std::atomic<int> g_shutdown_rc{-1};
void shut_down_on_connect(NetConnection*) {
    g_shutdown_rc = NetShutdown();
}

TEST_F(TransportTest, ShutdownFromACallbackOnTheTransportThreadReturns) {
    g_shutdown_rc = -1;
    uint16_t port = publish(hub::on_accept);
    // 18 bytes: a two-byte length of 16, low byte first, then the 16-byte socket address written
    // at offset 2.
    uint8_t address[18] = {16, 0};
    NosEncodeSockAddr(INADDR_LOOPBACK, port, address + 2);
    ASSERT_EQ(NetConnectToServiceByAddress(shut_down_on_connect, address), NET_OK);
    // Waits at most 1000 × 5 ms, 5 seconds. If the shutdown hangs waiting for its own thread, the
    // value stays -1 and the check below fails instead of the test blocking.
    for (int i = 0; i < 1000 && g_shutdown_rc < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_shutdown_rc.load(), NET_OK);
    uint16_t p = 0;
    EXPECT_EQ(NetGetServicePort(kService, &p), NETERR_SERVICE_NOT_IN_USE);
    ASSERT_EQ(NetInitialize(), NET_OK); // for TearDown
}

// A handle ended and made again at the same address, on another event loop,
// names the new connection in every call of the thread that used the old one.
TEST_F(TransportTest, AHandleMadeAgainAtTheSameAddressNamesTheNewConnection) {
    const uint16_t port = publish();
    int reused = 0;
    // Whether an address comes back is up to the allocator, so up to 40 rounds are tried, ending
    // early after three reuses.
    for (int i = 0; i < 40 && reused < 3; ++i) {
        NetConnection* old = hub::connect_to(port);
        ASSERT_NE(old, nullptr);
        // Uses the old handle on this thread and marks it with 1000, so that anything remembered
        // about it would show up in the calls on its successor.
        ASSERT_EQ(NetSetMaxPacketLen(old, 1000), NET_OK);
        ASSERT_EQ(NetTerminateConnection(old), NET_OK);
        NetConnection* c = hub::connect_to(port);
        ASSERT_NE(c, nullptr);
        reused += c == old;
        EXPECT_EQ(NetSetMaxPacketLen(c, 2000 + i), NET_OK) << i;
        // The value differs from the old handle's 1000 and from every other round's: round 5 must
        // read 2005, and anything else belongs to another connection.
        EXPECT_EQ(NetGetMaxPacketLen(c), 2000 + i) << i;
        EXPECT_EQ(NetTerminateConnection(c), NET_OK) << i;
        EXPECT_EQ(NetGetMaxPacketLen(c), 0) << i;
    }
    // AddressSanitizer holds freed records back from reuse: nothing to see then.
    if (reused == 0)
        GTEST_SKIP() << "no handle was made again at its old address";
}

} // namespace
