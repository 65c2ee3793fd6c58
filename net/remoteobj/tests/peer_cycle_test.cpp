// The request cycle against the independent peer: callbacks and events,
// time-outs and late replies, broken replies, dropped connections, handles
// and process state, and several threads and connections at once.
#include "peer_fixture.h"

#include "osglue/sysclock.h"
#include "sockline/sockline.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// What the callbacks saw, in order.
std::mutex g_calls_mu;
std::vector<std::string> g_calls;
std::vector<uint32_t> g_fired;

void on_activity(OBJ_CONN_HANDLE) {
    std::lock_guard<std::mutex> lock(g_calls_mu);
    g_calls.push_back("activity");
}

void on_event(OBJ_CONN_HANDLE c) {
    {
        std::lock_guard<std::mutex> lock(g_calls_mu);
        g_calls.push_back("event");
    }
    // Fetch the fired registrations on the same connection, as the client
    // API does: the lock of the request that reported them is released.
    uint32_t handles[10];
    uint16_t n = 0;
    if (NW_OVObjEventFunc(c, OBJ_EVENT_QUERY, 10, nullptr, &n, handles) == OBJ_OK) {
        std::lock_guard<std::mutex> lock(g_calls_mu);
        g_fired.insert(g_fired.end(), handles, handles + n);
    }
}

void clear_calls() {
    std::lock_guard<std::mutex> lock(g_calls_mu);
    g_calls.clear();
    g_fired.clear();
}

std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(g_calls_mu);
    return g_calls;
}

} // namespace

TEST_F(PeerTest, CallbacksRunActivityThenEvent) {
    start();
    clear_calls();
    ASSERT_EQ(NW_OVObjSetActivityCallback(conn, on_activity), OBJ_OK);
    ASSERT_EQ(NW_OVObjSetEventCallback(conn,
                                       [](OBJ_CONN_HANDLE) {
                                           std::lock_guard<std::mutex> lock(g_calls_mu);
                                           g_calls.push_back("event");
                                       }),
              OBJ_OK);
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    EXPECT_EQ(calls(), std::vector<std::string>{"activity"});

    clear_calls();
    ASSERT_EQ(peer->command("pending on"), "OK pending on");
    ObjectId id = 0;
    ASSERT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK);
    EXPECT_EQ(calls(), (std::vector<std::string>{"activity", "event"}));
    // A failed request (status 19) still runs the callbacks.
    clear_calls();
    uint8_t b[4];
    EXPECT_EQ(NW_OVObjReadAttribute(conn, h, 9999, 0, 4, nullptr, nullptr, b), 19);
    EXPECT_EQ(calls(), (std::vector<std::string>{"activity", "event"}));

    clear_calls();
    ASSERT_EQ(peer->command("pending off"), "OK pending off");
    ASSERT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK);
    EXPECT_EQ(calls(), std::vector<std::string>{"activity"});

    // Removing the callbacks.
    clear_calls();
    ASSERT_EQ(NW_OVObjSetActivityCallback(conn, nullptr), OBJ_OK);
    ASSERT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK);
    EXPECT_TRUE(calls().empty());
}

TEST_F(PeerTest, EventsAreFetchedAfterThePendingBit) {
    start();
    OBJ_CONN_HANDLE other = connect();
    ASSERT_NE(other, nullptr);
    clear_calls();
    ObjectHandle doc = create(OBJ_CLASS_DOCUMENT);
    ObjectId id = 0;
    ASSERT_EQ(NW_OVObjGetId(conn, doc, &id), OBJ_OK);
    ASSERT_EQ(NW_OVObjCloseObject(conn, doc), OBJ_OK);

    // Register for the object (kind 1) on this connection.
    OVObjEventKey key{1, id, 0};
    uint32_t reg = 0;
    uint16_t n = 0;
    ASSERT_EQ(NW_OVObjEventFunc(conn, OBJ_EVENT_REGISTER, 1, &key, &n, &reg), OBJ_OK);
    ASSERT_EQ(n, 1);
    EXPECT_NE(reg, 0u);
    ASSERT_EQ(NW_OVObjSetActivityCallback(conn, on_activity), OBJ_OK);
    ASSERT_EQ(NW_OVObjSetEventCallback(conn, on_event), OBJ_OK);

    // Another connection signals and changes the object; the event fires
    // when it closes it.
    ObjectHandle oh = 0;
    ASSERT_EQ(NW_OVObjOpenObject(other, &oh, 2, 4, id, 0, 3, 0), OBJ_OK);
    ASSERT_EQ(NW_OVObjSignalEvent(other, oh, 2, 0), OBJ_OK);
    const char name[] = "changed";
    ASSERT_EQ(NW_OVObjWriteAttribute(other, oh, 1, 4, OVAID_GIVEN_NAME, 0, sizeof name, name),
              OBJ_OK);
    ASSERT_EQ(NW_OVObjCloseObject(other, oh), OBJ_OK);
    EXPECT_TRUE(calls().empty()); // nothing runs on this connection by itself

    // The next reply on this connection carries the bit: activity, event,
    // and the event callback fetches the registration.
    ObjectHandle inbox = open(OBJID_IN_BOX, 1);
    ASSERT_NE(inbox, 0u);
    std::vector<std::string> seen = calls();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "activity");
    EXPECT_EQ(seen[1], "event");
    {
        std::lock_guard<std::mutex> lock(g_calls_mu);
        EXPECT_EQ(g_fired, std::vector<uint32_t>{reg});
    }

    // Unregister; function and count are checked before anything is sent.
    NW_OVObjSetEventCallback(conn, nullptr);
    EXPECT_EQ(NW_OVObjEventFunc(conn, OBJ_EVENT_UNREGISTER, 1, &reg, nullptr, nullptr), OBJ_OK);
    EXPECT_EQ(peer->command("regs"), "OK 0");
    EXPECT_EQ(NW_OVObjEventFunc(conn, 4, 1, &reg, &n, &reg), OBJERR_BAD_PARAMETER);
    EXPECT_EQ(NW_OVObjEventFunc(conn, OBJ_EVENT_QUERY, 0, nullptr, &n, &reg), OBJERR_BAD_PARAMETER);
}

TEST_F(PeerTest, LateReplyAfterTimeOutIsSkippedByTheNextRequest) {
    start({}, 1, 3); // Timeout 3 s
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_EQ(peer->command("delay 600 op=12"), "OK delay");
    ObjectId id = 0;
    {
        orvl::osglue::clock::ScopedScale fast(60); // the 3 seconds last 50 ms
        EXPECT_EQ(NW_OVObjGetId(conn, h, &id), OBJERR_TIMEOUT);
    }
    EXPECT_EQ(id, 0u);
    // The late reply to opcode 12 comes first and is skipped.
    ObjectId parent = 0;
    ASSERT_EQ(NW_OVObjGetParent(conn, h, &parent), OBJ_OK);
    EXPECT_EQ(parent, OBJID_USER_MAIN);
    ASSERT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK);
    EXPECT_EQ(id, OBJID_IN_BOX);
}

TEST_F(PeerTest, StaleFrameBeforeTheReplyIsSkipped) {
    start();
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_EQ(peer->command("stale op=15"), "OK stale");
    ObjectId parent = 0;
    ASSERT_EQ(NW_OVObjGetParent(conn, h, &parent), OBJ_OK);
    EXPECT_EQ(parent, OBJID_USER_MAIN);
}

// A reply 300 ms late with the process clock 1000 times faster (300 s of
// it) still ends the request.
void expect_reply_after_long_delay_on(objkit::ObjPeer& peer, OBJ_CONN_HANDLE conn, ObjectHandle h) {
    ASSERT_EQ(peer.command("delay 300 op=12"), "OK delay");
    orvl::osglue::clock::ScopedScale fast(1000);
    ObjectId id = 0;
    EXPECT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK);
    EXPECT_EQ(id, OBJID_IN_BOX);
}

TEST_F(PeerTest, ReplyWaitFollowsTheTimeoutSetting) {
    // Timeout 5: the request gives up after 5000 ms of the process clock.
    start({}, 1, 5);
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_EQ(peer->command("noreply op=12"), "OK noreply");
    orvl::osglue::clock::ScopedScale fast(100);
    uint64_t before = orvl::osglue::clock::now_ms();
    ObjectId id = 0;
    EXPECT_EQ(NW_OVObjGetId(conn, h, &id), OBJERR_TIMEOUT);
    EXPECT_GE(orvl::osglue::clock::now_ms() - before, 5000u);
}

// Without a "Timeout" setting the wait is 30000 seconds, not 30: with the
// clock 1000 times faster, 30 s would end after 30 ms of real time, well
// before the peer's 300 ms delay, while 30000 s last 30 s.
TEST_F(PeerTest, DefaultTimeoutIsThirtyThousandSeconds) {
    peer = std::make_unique<objkit::ObjPeer>();
    ASSERT_TRUE(peer->started());
    ASSERT_EQ(NW_OVObjInitialize(OBJ_CLIENT_KIND_API), OBJ_OK);
    initialized = true;
    conn = connect();
    ASSERT_NE(conn, nullptr);
    expect_reply_after_long_delay_on(*peer, conn, open(OBJID_IN_BOX, 1));
}

TEST_F(PeerTest, TimeoutZeroWaitsWithoutLimit) {
    start({}, 1, 0);
    expect_reply_after_long_delay_on(*peer, conn, open(OBJID_IN_BOX, 1));
}

// Broken replies: each gives a clear code and the connection stays usable.
TEST_F(PeerTest, BrokenRepliesGiveClearCodesAndTheConnectionGoesOn) {
    start();
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    struct Case {
        const char* fault;
        uint16_t op;
        uint16_t code;
    } cases[] = {
        {"wrongseq", 12, OBJERR_BAD_REPLY},     {"magic 0x4351", 12, OBJERR_BAD_REPLY},
        {"short 8", 12, OBJERR_BAD_REPLY},      {"short 15", 12, OBJERR_BAD_REPLY},
        {"short 20", 6, OBJERR_BAD_REPLY}, // header says 27 + value, 20 came
        {"hdrlen 100", 12, OBJERR_BAD_REPLY},   {"hdrlen 10", 12, OBJERR_BAD_REPLY},
        {"overlong 64", 12, OBJERR_BAD_REPLY}, // longer than the request allows
        {"overlong 3000", 6, OBJERR_BAD_REPLY}, {"status 0x8005", 12, 0x8005},
        {"status 0", 12, OBJERR_BAD_REPLY}, // success without the reply body
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(
            peer->command(std::string(c.fault) + " op=" + std::to_string(c.op)).rfind("OK", 0), 0u);
        ObjectId id = 0xDEAD;
        char buf[8];
        memset(buf, 'q', sizeof buf);
        uint16_t rc = c.op == 12 ? NW_OVObjGetId(conn, h, &id)
                                 : NW_OVObjReadAttribute(conn, h, OVAID_GIVEN_NAME, 0, 8, nullptr,
                                                         nullptr, buf);
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(id, 0xDEADu); // outputs untouched
        EXPECT_EQ(NW_OVObjTestConnection(conn), OBJ_OK);
        ASSERT_EQ(NW_OVObjGetId(conn, h, &id), OBJ_OK);
        EXPECT_EQ(id, OBJID_IN_BOX);
    }
    EXPECT_EQ(peer->command("violations"), "OK 0");
}

TEST_F(PeerTest, ServerClosingMidReplyGivesConnectionLost) {
    start();
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_EQ(peer->command("closemid op=12"), "OK closemid");
    ObjectId id = 0;
    EXPECT_EQ(NW_OVObjGetId(conn, h, &id), OBJERR_TRANSPORT);
    EXPECT_EQ(NW_OVObjTestConnection(conn), OBJERR_DROPPED);
    EXPECT_EQ(NW_OVObjGetId(conn, h, &id), OBJERR_TRANSPORT);
    EXPECT_EQ(NW_OVObjDisconnectServer(conn), OBJ_OK);
    extra.erase(std::find(extra.begin(), extra.end(), conn));
}

TEST_F(PeerTest, ServerDroppingTheConnectionInsteadOfAReply) {
    start();
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_EQ(peer->command("dropconn op=15"), "OK dropconn");
    ObjectId id = 0;
    EXPECT_EQ(NW_OVObjGetParent(conn, h, &id), OBJERR_TRANSPORT);
    EXPECT_EQ(NW_OVObjTestConnection(conn), OBJERR_DROPPED);
}

// A request that failed because the connection went away is followed at
// once by a connection check (as the client API does before it reports the
// loss): the check must already see the drop, whatever order the
// transport's completion and drop notices come in.
TEST_F(PeerTest, ConnectionCheckRightAfterALostReplySeesTheDrop) {
    start();
    int missed = 0;
    for (int round = 0; round < 200; ++round) {
        OBJ_CONN_HANDLE c = connect();
        ASSERT_NE(c, nullptr);
        ObjectHandle h = open(OBJID_IN_BOX, 1, 0, c);
        ASSERT_EQ(peer->command("dropconn op=15"), "OK dropconn");
        ObjectId id = 0;
        ASSERT_EQ(NW_OVObjGetParent(c, h, &id), OBJERR_TRANSPORT);
        if (NW_OVObjTestConnection(c) != OBJERR_DROPPED)
            ++missed;
        EXPECT_EQ(NW_OVObjDisconnectServer(c), OBJ_OK);
        extra.erase(std::find(extra.begin(), extra.end(), c));
    }
    EXPECT_EQ(missed, 0);
}

// The transport no longer knows the connection (here: it was shut down
// under a dropped connection), so the local address for the client word
// cannot be had: the request answers 7, not the transport failure 6.
TEST_F(PeerTest, NoLocalAddressAnswersSeven) {
    start();
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_EQ(peer->command("dropconn op=15"), "OK dropconn");
    ObjectId id = 0;
    ASSERT_EQ(NW_OVObjGetParent(conn, h, &id), OBJERR_TRANSPORT);
    ASSERT_EQ(NW_OVObjTestConnection(conn), OBJERR_DROPPED);
    ASSERT_EQ(NetShutdown(), NET_OK); // the client's own start of the transport
    EXPECT_EQ(NW_OVObjGetId(conn, h, &id), OBJERR_LOCK);
    ASSERT_EQ(NetInitialize(), NET_OK); // for the client's own shutdown
}

TEST_F(PeerTest, ServerDroppingWhileTheRequestWaits) {
    start();
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_EQ(peer->command("delay 2000 op=12"), "OK delay");
    std::string sent = "OK " + std::to_string(std::stoi(peer->command("requests").substr(3)) + 1);
    std::atomic<uint16_t> rc{0xFFFF};
    std::thread t([&] {
        ObjectId id = 0;
        rc = NW_OVObjGetId(conn, h, &id);
    });
    // Once the request has reached the server, it closes every connection.
    EXPECT_TRUE(peer_says("requests", sent));
    EXPECT_EQ(peer->command("dropall"), "OK dropall");
    t.join();
    EXPECT_EQ(rc.load(), OBJERR_TRANSPORT);
    EXPECT_EQ(NW_OVObjTestConnection(conn), OBJERR_DROPPED);
}

TEST_F(PeerTest, FrameLengthFaultClosesTheConnectionCleanly) {
    start();
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_EQ(peer->command("framelen 10 op=12"), "OK framelen");
    ObjectId id = 0;
    EXPECT_EQ(NW_OVObjGetId(conn, h, &id), OBJERR_BAD_REPLY); // 10 bytes: too short
    // The rest of that reply does not start a frame: the connection ends.
    EXPECT_EQ(NW_OVObjGetId(conn, h, &id), OBJERR_TRANSPORT);
    EXPECT_EQ(NW_OVObjTestConnection(conn), OBJERR_DROPPED);
}

TEST_F(PeerTest, DisconnectEndsARequestThatWaitsForever) {
    start({}, 1, 0); // no limit on the reply wait
    ObjectHandle h = open(OBJID_IN_BOX, 1);
    ASSERT_EQ(peer->command("noreply op=12"), "OK noreply");
    std::string sent = "OK " + std::to_string(std::stoi(peer->command("requests").substr(3)) + 1);
    std::atomic<uint16_t> rc{0xFFFF};
    OBJ_CONN_HANDLE c = conn;
    std::thread t([&] {
        ObjectId id = 0;
        rc = NW_OVObjGetId(c, h, &id);
    });
    EXPECT_TRUE(peer_says("requests", sent)); // the request waits for its reply
    EXPECT_EQ(NW_OVObjDisconnectServer(c), OBJ_OK);
    t.join();
    EXPECT_EQ(rc.load(), OBJERR_TRANSPORT);
    extra.erase(std::find(extra.begin(), extra.end(), c));
    EXPECT_EQ(NW_OVObjTestConnection(c), OBJERR_BAD_HANDLE);
}

TEST_F(PeerTest, UnknownHandlesAndProcessState) {
    start();
    OBJ_CONN_HANDLE bogus = reinterpret_cast<OBJ_CONN_HANDLE>(uintptr_t(0x1234));
    ObjectHandle h = 0;
    EXPECT_EQ(NW_OVObjOpenObject(bogus, &h, 2, 4, OBJID_IN_BOX, 0, 1, 0), OBJERR_BAD_HANDLE);
    EXPECT_EQ(NW_OVObjTestConnection(bogus), OBJERR_BAD_HANDLE);
    EXPECT_EQ(NW_OVObjDisconnectServer(bogus), OBJERR_BAD_HANDLE);
    EXPECT_EQ(NW_OVObjSetEventCallback(bogus, nullptr), OBJERR_BAD_HANDLE);
    EXPECT_EQ(NW_OVObjGetMaxDataLen(bogus), 0);
    EXPECT_EQ(OVObjNegoPacketLen(bogus), OBJERR_BAD_HANDLE);
    EXPECT_EQ(NW_OVObjWriteMultAttr(bogus, 1, 0, 0, 0, nullptr, nullptr), OBJERR_BAD_HANDLE);
    EXPECT_EQ(NW_OVObjOpenObject(conn, nullptr, 2, 4, OBJID_IN_BOX, 0, 1, 0), OBJERR_BAD_PARAMETER);

    // Reference counting of the process state.
    EXPECT_EQ(NW_OVObjInitialize(2), OBJ_OK);
    EXPECT_EQ(NW_OVObjShutdown(), OBJ_OK);
    EXPECT_EQ(NW_OVObjTestConnection(conn), OBJ_OK); // still initialised once
}

TEST(RemoteObjProcess, NotInitialised) {
    orvltest::ScopedInstance instance;
    EXPECT_EQ(NW_OVObjShutdown(), OBJERR_NOT_INITIALIZED);
    OBJ_CONN_HANDLE c = nullptr;
    EXPECT_EQ(NW_OVObjConnectServer(&c), OBJERR_NOT_INITIALIZED);
    NosServerEntry e{};
    EXPECT_EQ(NW_OVObjConnectNamedServer(&c, &e), OBJERR_NOT_INITIALIZED);
    EXPECT_EQ(NW_OVObjConnectNamedServer(&c, nullptr), OBJERR_NOT_INITIALIZED);
}

TEST(RemoteObjProcess, ConnectToNothingFails) {
    orvltest::ScopedInstance instance;
    ASSERT_EQ(NW_OVObjInitialize(1), OBJ_OK);
    // Nobody listens on port 1 of the loopback address.
    NosServerEntry e = objkit::loopback_entry(1);
    OBJ_CONN_HANDLE c = reinterpret_cast<OBJ_CONN_HANDLE>(uintptr_t(1));
    EXPECT_EQ(NW_OVObjConnectNamedServer(&c, &e), OBJERR_CONNECT_FAILED);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(NW_OVObjShutdown(), OBJ_OK);
}

// Two connects at the same moment each get their own connection.
TEST_F(PeerTest, SimultaneousConnectsDoNotSwapConnections) {
    start({"--host-name", "FIRST"});
    objkit::ObjPeer second({"--host-name", "SECOND"});
    ASSERT_TRUE(second.started());
    for (int round = 0; round < 15; ++round) {
        OBJ_CONN_HANDLE a = nullptr, b = nullptr;
        NosServerEntry ea = peer->entry(), eb = second.entry();
        std::atomic<int> go{0};
        std::thread ta([&] {
            while (!go) {
            }
            EXPECT_EQ(NW_OVObjConnectNamedServer(&a, &ea), OBJ_OK);
        });
        std::thread tb([&] {
            while (!go) {
            }
            EXPECT_EQ(NW_OVObjConnectNamedServer(&b, &eb), OBJ_OK);
        });
        go = 1;
        ta.join();
        tb.join();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        NosServerEntry na, nb;
        ASSERT_EQ(NW_OVObjGetServerByIndex(a, 0, &na), OBJ_OK);
        ASSERT_EQ(NW_OVObjGetServerByIndex(b, 0, &nb), OBJ_OK);
        EXPECT_STREQ(na.name, "FIRST");
        EXPECT_STREQ(nb.name, "SECOND");
        EXPECT_EQ(NW_OVObjDisconnectServer(a), OBJ_OK);
        EXPECT_EQ(NW_OVObjDisconnectServer(b), OBJ_OK);
    }
}

// Several threads share one connection: one request in flight at a time,
// each thread gets the answer to its own request.
TEST_F(PeerTest, ThreadsShareOneConnection) {
    start();
    ObjectId folders[4] = {OBJID_OUT_BOX, OBJID_IN_BOX, OBJID_SCAN, OBJID_TRASH};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (ObjectId folder : folders) {
        threads.emplace_back([&, folder] {
            ObjectHandle h = 0;
            if (NW_OVObjOpenObject(conn, &h, 2, 4, folder, 0, 1, 0) != OBJ_OK) {
                ++wrong;
                return;
            }
            for (int i = 0; i < 40; ++i) {
                ObjectId id = 0;
                if (NW_OVObjGetId(conn, h, &id) != OBJ_OK || id != folder)
                    ++wrong;
            }
            NW_OVObjCloseObject(conn, h);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}
