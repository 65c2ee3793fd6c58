// Short requests answered on the transport's thread: they keep their
// workstation's serialisation, and a client that stops reading its replies
// holds up no other session of the same thread.
#include "engine_fixture.h"

#include "localsock/localsock.h"
#include "reqengine/serverstate.h"

#include <sys/socket.h>

#include <algorithm>
#include <mutex>

namespace enginetest {
namespace {

namespace rq = orvl::reqengine;

constexpr uint32_t kWordA = 0x0A00000Au;
constexpr uint32_t kServerMode = 6011;

// Every session on one transport thread, so a stalled one would hold up
// the others; Unix sockets (mode 0), whose small buffers fill soon.
class QuickTest : public EngineTest {
protected:
    int mode() const override { return 0; }
    bool connect(Raw& r) { return r.connect_unix(localsock::socket_path(port, SOCK_STREAM)); }
    void SetUp() override {
        WrtProfileInt("Orvella Network Services", "Event Threads", 1);
        EngineTest::SetUp();
    }
    void TearDown() override {
        EngineTest::TearDown();
        WrtProfileInt("Orvella Network Services", "Event Threads", 0);
    }
    // A read of the server mode through the server object: a short request.
    static std::vector<uint8_t> read_mode(uint32_t handle, uint32_t word, uint16_t sequence) {
        auto p = packet(6, 30, word, sequence);
        put32(p, 16, handle);
        put32(p, 20, kServerMode);
        put16(p, 28, 16);
        return p;
    }
    static uint32_t open_server(Raw& r) {
        uint16_t st = 0xFFFF;
        const uint32_t h = r.open(1, 2, 0, 1, &st);
        EXPECT_EQ(st, 0);
        return h;
    }
    static void expect_mode_reply(const std::vector<uint8_t>& in, uint16_t sequence) {
        ASSERT_EQ(in.size(), 29u);
        EXPECT_EQ(load_le16(in, 8), sequence);
        EXPECT_EQ(load_le16(in, 14), 0);
        EXPECT_EQ(load_le32(in, 16), kServerMode);
        EXPECT_EQ(load_le16(in, 24), 2);
        EXPECT_EQ(load_le16(in, 27), 0); // server mode 0
    }
};

TEST_F(QuickTest, AShortRequestWaitsWhileItsWorkstationIsBusy) {
    Raw a, b;
    ASSERT_TRUE(connect(a));
    ASSERT_TRUE(connect(b));
    const uint32_t ha = open_server(a), hb = open_server(b);
    std::shared_ptr<rq::WorkstationLock> lock = rq::TouchWorkstation(kWordA);
    ASSERT_TRUE(lock);
    std::unique_lock<std::mutex> held(lock->mu);
    ASSERT_TRUE(a.send_only(read_mode(ha, kWordA, 21)));
    EXPECT_TRUE(a.silent_for(300));
    // Another workstation is answered meanwhile.
    Reply r = b.call(read_mode(hb, 0, 22));
    ASSERT_TRUE(r.ok);
    expect_mode_reply(r.bytes, 22);
    held.unlock();
    std::vector<uint8_t> in;
    ASSERT_TRUE(a.socket().read_frame(&in));
    expect_mode_reply(in, 21);
}

// Two requests of one session that both wait for their workstation go to
// two workers; the replies still leave in the order the requests came.
TEST_F(QuickTest, TwoWaitingRequestsOfOneSessionAreAnsweredInOrder) {
    Raw a;
    ASSERT_TRUE(connect(a));
    const uint32_t ha = open_server(a);
    for (uint16_t round = 0; round < 40; ++round) {
        std::shared_ptr<rq::WorkstationLock> lock = rq::TouchWorkstation(kWordA);
        ASSERT_TRUE(lock);
        std::unique_lock<std::mutex> held(lock->mu);
        ASSERT_TRUE(a.send_only(read_mode(ha, kWordA, uint16_t(2 * round))));
        ASSERT_TRUE(a.send_only(read_mode(ha, kWordA, uint16_t(2 * round + 1))));
        EXPECT_TRUE(a.silent_for(50)); // both wait in workers for the mutex
        held.unlock();
        std::vector<uint8_t> in;
        ASSERT_TRUE(a.socket().read_frame(&in));
        expect_mode_reply(in, uint16_t(2 * round));
        ASSERT_TRUE(a.socket().read_frame(&in));
        expect_mode_reply(in, uint16_t(2 * round + 1));
        if (HasFailure())
            return;
    }
}

TEST_F(QuickTest, AClientThatDoesNotReadHoldsUpNoOtherSession) {
    Raw slow, other;
    ASSERT_TRUE(connect(slow));
    ASSERT_TRUE(connect(other));
    const uint32_t hs = open_server(slow), ho = open_server(other);
    // A value of 4000 bytes read again and again: its replies soon fill
    // the socket, and the rest waits in the transport while the thread
    // goes on serving.
    constexpr uint32_t kBig = 7777;
    std::vector<uint8_t> value(4000);
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = uint8_t(i * 7);
    ASSERT_EQ(slow.write(hs, kBig, 0, 5, value), 0);
    constexpr int kRequests = 2500; // 10 MB of replies
    std::vector<uint8_t> burst;
    for (int i = 0; i < kRequests; ++i) {
        auto p = packet(6, 30, 0, uint16_t(i));
        put32(p, 16, hs);
        put32(p, 20, kBig);
        put16(p, 28, 4000);
        burst.insert(burst.end(), {'K', 'V', 'L', 'N', uint8_t(p.size()), 0});
        burst.insert(burst.end(), p.begin(), p.end());
    }
    ASSERT_TRUE(slow.socket().write_all(burst.data(), burst.size()));
    for (int i = 0; i < 20; ++i) {
        Reply r = other.call(read_mode(ho, 0, uint16_t(100 + i)));
        ASSERT_TRUE(r.ok);
        expect_mode_reply(r.bytes, uint16_t(100 + i));
    }
    // Every reply of the slow client arrives, whole and in order.
    std::vector<uint8_t> in;
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(slow.socket().read_frame(&in)) << i;
        ASSERT_EQ(in.size(), 27u + value.size()) << i;
        ASSERT_EQ(load_le16(in, 8), uint16_t(i));
        ASSERT_EQ(load_le16(in, 14), 0);
        ASSERT_TRUE(std::equal(value.begin(), value.end(), in.begin() + 27)) << i;
    }
}

// Reads of values on either side of the largest reply made on the stack
// (256 bytes: 27 of header and fields, 229 of value), whole or cut to the
// room the request gives, and a read through the handle once it is closed.
TEST_F(QuickTest, ReadsOfEverySizeComeBackWholeOrCutAsTheyWere) {
    Raw a;
    ASSERT_TRUE(connect(a));
    const uint32_t h = open_server(a);
    struct Case {
        uint16_t stored;
        uint8_t type;
        uint16_t maximum;
        uint16_t status;
        uint16_t returned;
    } cases[] = {
        {228, 5, 229, 0, 228},    {229, 5, 229, 0, 229},    {230, 5, 230, 0, 230},
        {230, 5, 4000, 0, 230},   {3000, 5, 3000, 0, 3000}, {300, 4, 229, 0, 229},
        {300, 4, 230, 0, 230},    {300, 4, 100, 0, 100},    {300, 5, 229, 0x800E, 0},
        {300, 5, 230, 0x800E, 0},
    };
    uint32_t attr = 8100;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.stored << " bytes of type " << int(k.type)
                                        << " read with room for " << k.maximum);
        std::vector<uint8_t> value(k.stored);
        for (size_t i = 0; i < value.size(); ++i)
            value[i] = uint8_t(i * 13 + 1);
        ++attr;
        ASSERT_EQ(a.write(h, attr, 3, k.type, value), 0);
        Reply r = a.read(h, attr, 3, k.maximum);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.status(), k.status);
        if (k.status != 0) {
            EXPECT_EQ(r.bytes.size(), 16u);
            continue;
        }
        ASSERT_EQ(r.bytes.size(), 27u + k.returned);
        EXPECT_EQ(load_le32(r.bytes, 16), attr);
        EXPECT_EQ(load_le32(r.bytes, 20), 3u);
        EXPECT_EQ(load_le16(r.bytes, 24), k.returned);
        EXPECT_EQ(r.bytes[26], k.type);
        EXPECT_TRUE(std::equal(value.begin(), value.begin() + k.returned, r.bytes.begin() + 27));
    }
    ASSERT_EQ(a.close(h), 0);
    Reply r = a.read(h, attr, 3, 229);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status(), 0x8007);
    EXPECT_EQ(r.bytes.size(), 16u);
}

} // namespace
} // namespace enginetest
