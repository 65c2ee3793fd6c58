// The transport against the independent KVLN peer (tests/peers/kvln_peer.py),
// used as a black box through its command line and report lines.
#include "fixture.h"

#include <cstdio>
#include <string>

namespace {

// Runs the transport against a Python peer in a process of its own, so that framing is checked by
// code that shares nothing with the transport. In most tests the peer is the client of the
// published echo service; in one it is the server and the transport connects to it. The peer
// prints a line for what it receives, and these lines are compared with descriptions computed here
// from the same byte patterns. Other tests send broken or stalled frames and check that
// well-behaved connections go on being served.
class PeerTest : public TransportTest {
protected:
    void SetUp() override {
        // GTEST_FAIL returns from SetUp, so the base set-up is not run without the script, and
        // GoogleTest then skips the test body.
        if (!netkit::have_kvln_peer())
            GTEST_FAIL() << "tests/peers/kvln_peer.py is missing";
        TransportTest::SetUp();
    }

    // The list is taken by value, so putting the interpreter and the script in front leaves the
    // caller's own copy alone.
    static std::vector<std::string> peer_args(std::vector<std::string> args) {
        args.insert(args.begin(), {orvltest::kPython, netkit::kvln_peer_path()});
        return args;
    }

    // The peer's RECV lines, as "<len> <crc> <head>".
    static std::vector<std::string> received(const netkit::Child& peer) {
        std::vector<std::string> out;
        for (const std::string& line : peer.lines()) {
            if (line.compare(0, 5, "RECV ") != 0)
                continue;
            // The search starts behind the five characters of "RECV ", so it finds the space that
            // ends the name. With no such space, npos + 1 wraps to 0 and the whole line is kept,
            // which then matches no expected pattern.
            size_t sp = line.find(' ', 5); // after the connection name
            out.push_back(line.substr(sp + 1));
        }
        return out;
    }

    static std::vector<std::string> expected_patterns(int count, size_t size) {
        std::vector<std::string> out;
        // Frame i uses seed i and the lists are compared in order, so the peer has to count its
        // seeds from 0 as well.
        for (int i = 0; i < count; ++i)
            out.push_back(netkit::describe(netkit::peer_pattern(size, static_cast<unsigned>(i))));
        return out;
    }

    // Runs a peer client against our echo service until it has received
    // `frames` frames or ended.
    static void run_client(netkit::Child& peer, size_t frames) {
        std::string line;
        // The count is tested before each read, so nothing waits once enough frames are in.
        // Running out of time or input is not reported here: the caller's comparison fails on the
        // short list.
        while (received(peer).size() < frames && peer.read_line(&line, 20000)) {
        }
    }
};

TEST_F(PeerTest, FramesSplitIntoSingleByteSegmentsArriveWhole) {
    uint16_t port = publish();
    netkit::Child peer(peer_args({"client", "--mode", "split1", "--connect", std::to_string(port),
                                  "--count", "4", "--size", "37", "--idle", "5"}));
    run_client(peer, 4);
    EXPECT_EQ(received(peer), expected_patterns(4, 37));
    // The count on the service's side shows that the single bytes were put together into four
    // frames before delivery.
    EXPECT_EQ(hub::echo_frames(), 4u);
}

TEST_F(PeerTest, ManyFramesInOneSegmentAreAllDelivered) {
    uint16_t port = publish();
    // With the 6-byte header, 200 frames of 61 bytes make 13400 bytes, so one read can hold many
    // frames and the reader must go on with what is left over.
    netkit::Child peer(peer_args({"client", "--mode", "burst", "--connect", std::to_string(port),
                                  "--count", "200", "--size", "61", "--idle", "5"}));
    run_client(peer, 200);
    EXPECT_EQ(received(peer), expected_patterns(200, 61));
}

TEST_F(PeerTest, OurClientsFramesReachThePeerIntact) {
    netkit::Child peer(peer_args(
        {"server", "--mode", "echo", "--port", "0", "--idle", "20", "--max-payload", "65535"}));
    uint16_t port = netkit::start_peer_server(peer);
    ASSERT_NE(port, 0);
    NetConnection* c = hub::connect_to(port);
    ASSERT_NE(c, nullptr);
    // Both ends need the larger maximum before the big frames: the peer has it from --max-payload,
    // this connection gets it here.
    ASSERT_EQ(NetSetMaxPacketLen(c, 65535), NET_OK);

    // The sizes run from an empty frame, which must still complete a block, to 65535, the most a
    // two-byte length can hold.
    const size_t sizes[] = {0, 1, 5, 4096, 30000, 65535};
    std::vector<std::string> want;
    unsigned seed = 0;
    for (size_t size : sizes) {
        // The blocks are locals, so a pass may reuse the addresses of the one before; a completion
        // still on record for them could end the wait too early.
        hub::forget_blocks();
        std::vector<uint8_t> payload = netkit::peer_pattern(size, seed++);
        want.push_back(netkit::describe(payload));
        hub::RxBlock rx(65535, 3);
        hub::TxBlock tx(payload, 1 + static_cast<int>(size % 4));
        ASSERT_EQ(NetListen(c, &rx.bcb), NET_OK);
        ASSERT_EQ(NetSend(c, &tx.bcb), NET_OK);
        ASSERT_TRUE(wait_completed(&rx.bcb)) << size;
        ASSERT_EQ(rx.bcb.bytes_transferred, size);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), rx.buffer.begin())) << size;
    }
    std::string line;
    // Our echo can complete before the peer's report line has been read, so the remaining lines
    // are collected before comparing.
    while (received(peer).size() < want.size() && peer.read_line(&line, 10000)) {
    }
    EXPECT_EQ(received(peer), want);
}

TEST_F(PeerTest, FaultyPeersAreDroppedOneByOneWhileAGoodOneGoesOn) {
    uint16_t port = publish();
    const std::string p = std::to_string(port);
    struct Fault {
        std::vector<std::string> args;
        const char* what;
    };
    const Fault faults[] = {
        {{"--mode", "badtag"}, "wrong tag"},
        {{"--mode", "longlen"}, "length 65535 over the maximum"},
        {{"--mode", "burst", "--count", "1", "--size", "5000"}, "frame over the maximum"},
        {{"--mode", "midclose", "--size", "40"}, "close in the middle of a frame"},
    };
    for (const Fault& f : faults) {
        // The bad peer would wait 30 s on its own: a drop within the wait
        // is ours.
        std::vector<std::string> args = {"client", "--connect", p, "--idle", "30"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        // Taken before the bad client starts, so it is the index of that client's connection. The
        // good client of the pass before was accepted long ago, as its frames came back.
        const size_t index = hub::accepted_count();
        netkit::Child bad(peer_args(args));
        NetConnection* bad_side = accepted(index);
        ASSERT_NE(bad_side, nullptr) << f.what;
        ASSERT_TRUE(wait_dropped(bad_side)) << f.what;

        // The good peer still gets every frame back.
        netkit::Child good(peer_args({"client", "--mode", "burst", "--connect", p, "--count", "20",
                                      "--size", "33", "--idle", "3"}));
        run_client(good, 20);
        EXPECT_EQ(received(good), expected_patterns(20, 33)) << "after " << f.what;
    }
}

class HalfOpenPeerTest : public PeerTest {
protected:
    // With this maximum a length of 65535 is allowed, so the service waits for the rest of the
    // frame instead of dropping the peer as in the test above.
    uint16_t echo_max() const override { return 65535; }
};

TEST_F(HalfOpenPeerTest, APeerStuckInTheMiddleOfAFrameHoldsUpNobody) {
    uint16_t port = publish();
    const std::string p = std::to_string(port);
    // Length 65535 with a short payload, then silence; and a very slow peer.
    netkit::Child stuck(peer_args({"client", "--mode", "longlen", "--connect", p, "--idle", "30"}));
    // At 300 ms a byte, 200 bytes take about a minute, so this frame is still unfinished while the
    // good peer is served.
    netkit::Child slow(peer_args({"client", "--mode", "split1", "--pause-ms", "300", "--connect", p,
                                  "--count", "1", "--size", "200", "--idle", "30"}));
    // Both hindering connections must be in place before the good peer starts, or it might be
    // served ahead of them.
    ASSERT_TRUE(hub::wait([] { return hub::events().accepted.size() >= 2; }));

    netkit::Child good(peer_args({"client", "--mode", "burst", "--connect", p, "--count", "50",
                                  "--size", "1000", "--idle", "3"}));
    run_client(good, 50);
    EXPECT_EQ(received(good), expected_patterns(50, 1000));
    EXPECT_EQ(hub::dropped_count(), 0u);
    // Shutting down with the stuck connections open does not hang.
}

TEST_F(PeerTest, ThePeersProbeClientGetsTheAnswer) {
    uint16_t port = publish();
    netkit::Child probe(
        peer_args({"probe-client", "--connect", std::to_string(port), "--name", "srv"}));
    std::string line;
    // The prefix fits both PROBE-OK and PROBE-NONE, so a missing answer shows up as a wrong line
    // below.
    ASSERT_TRUE(probe.wait_for("PROBE-", &line));
    EXPECT_EQ(line, "PROBE-OK 1 314b564c4e73727600") << "'1' followed by the request";
    EXPECT_EQ(probe.wait(10000), 0);

    // A request of 6 bytes gets no answer.
    netkit::Child six(
        peer_args({"probe-client", "--connect", std::to_string(port), "--raw", "4b564c4e6162"}));
    ASSERT_TRUE(six.wait_for("PROBE-", &line));
    EXPECT_EQ(line, "PROBE-NONE");
}

} // namespace
