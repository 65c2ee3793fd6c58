// Client registration: the client type, login records on the server
// object, their release when a session drops, the shut-down refusal, and
// the workstation records with their purge.
#include "corekit/byteorder.h"
#include "engine_fixture.h"

#include "attrstash/attrstash.h"
#include "osglue/ovtime.h"
#include "osglue/sysclock.h"
#include "reqengine/serverstate.h"

#include <pwd.h>
#include <unistd.h>

#include <thread>

namespace enginetest {
namespace {

namespace rq = orvl::reqengine;

constexpr uint32_t kWordA = 0x0A00000Au;
constexpr uint32_t kWordB = 0x0B00000Bu;

class LoginTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(ASOpenObject("Server", &server), AS_OK);
    }
    void TearDown() override {
        if (server)
            ASCloseObject(server);
        EngineTest::TearDown();
    }
    // A registered ordinary client (type 2 written as a dword).
    static uint32_t registered(Raw& r, uint32_t word) {
        uint16_t st = 0;
        const uint32_t h = r.open(1, 1, 0, 3, &st, word);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(r.write32(h, 100, 0, 2, word), 0);
        return h;
    }
    static uint16_t login(Raw& r, uint32_t h, uint32_t user, uint8_t op = 1, uint32_t word = 0) {
        return r.write(h, 6004, user, 3, {0, 0, 0, 0}, op, word);
    }
    // The login record of a user: count, and the address it keeps.
    bool record(uint32_t user, uint16_t* count, uint32_t* address) {
        uint8_t b[22];
        uint8_t type = 0;
        uint16_t len = 0;
        if (ASReadAttribute(server, 6004, user, sizeof(b), &type, &len, b) != AS_OK)
            return false;
        EXPECT_EQ(len, 22);
        EXPECT_EQ(type, 5);
        *count = load_le16(b, 4);
        *address = load_le32(b);
        return true;
    }

    ASHandle server = nullptr;
};

TEST_F(LoginTest, TwoLoginsCountOneRecordThatKeepsTheFirstAddress) {
    Raw a, b;
    ASSERT_TRUE(a.connect(port));
    ASSERT_TRUE(b.connect(port));
    const uint32_t user = make_user("Orvella");
    const uint32_t ha = registered(a, kWordA), hb = registered(b, kWordB);
    ASSERT_EQ(login(a, ha, user, 1, kWordA), 0);
    ASSERT_EQ(login(b, hb, user, 1, kWordB), 0);
    uint16_t count = 0;
    uint32_t address = 0;
    ASSERT_TRUE(record(user, &count, &address));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(address, kWordA);
    ASSERT_EQ(login(b, hb, user, 3, kWordB), 0);
    ASSERT_TRUE(record(user, &count, &address));
    EXPECT_EQ(count, 1);
    uint32_t time = 0;
    uint16_t flag = 0;
    ASSERT_TRUE(rq::ReadWorkstation(kWordA, &time, &flag));
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(login(a, ha, user, 3, kWordA), 0);
    EXPECT_FALSE(record(user, &count, &address));
    // The last logout flags the workstation of the stored address.
    ASSERT_TRUE(rq::ReadWorkstation(kWordA, &time, &flag));
    EXPECT_EQ(flag, 1);
    // A logout without a login record.
    EXPECT_EQ(login(a, ha, user, 3, kWordA), 0x8014);
}

// A second user logged in through the same registration object takes the
// place of the first: the first user's login is counted out as its logout
// would be, and nothing is left of either when the session ends.
TEST_F(LoginTest, ASecondLoginThroughOneObjectCountsTheFirstOut) {
    const uint32_t first = make_user("Orvella"), second = make_user("Orvella");
    Raw other;
    ASSERT_TRUE(other.connect(port));
    const uint32_t ho = registered(other, kWordB);
    ASSERT_EQ(login(other, ho, first, 1, kWordB), 0); // another client's login stays
    uint16_t count = 0;
    uint32_t address = 0;
    {
        Raw a;
        ASSERT_TRUE(a.connect(port));
        const uint32_t h = registered(a, kWordA);
        ASSERT_EQ(login(a, h, first, 1, kWordA), 0);
        ASSERT_EQ(login(a, h, first, 1, kWordA), 0);
        ASSERT_TRUE(record(first, &count, &address));
        EXPECT_EQ(count, 3);
        ASSERT_EQ(login(a, h, second, 1, kWordA), 0);
        ASSERT_TRUE(record(first, &count, &address));
        EXPECT_EQ(count, 1); // the other client's
        ASSERT_TRUE(record(second, &count, &address));
        EXPECT_EQ(count, 1);
    }
    for (int i = 0; i < 500 && record(second, &count, &address); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(record(second, &count, &address));
    ASSERT_TRUE(record(first, &count, &address));
    EXPECT_EQ(count, 1);
    ASSERT_EQ(login(other, ho, first, 3, kWordB), 0);
    EXPECT_FALSE(record(first, &count, &address));
}

TEST_F(LoginTest, ADroppedClientLosesItsLoginAndItsRole) {
    const uint32_t admin = make_user("Orvella", 1); // may hold roles
    {
        Raw a;
        ASSERT_TRUE(a.connect(port));
        const uint32_t h = registered(a, kWordA);
        ASSERT_EQ(login(a, h, admin, 1, kWordA), 0);
        ASSERT_EQ(login(a, h, admin, 1, kWordA), 0); // counted twice
        const uint32_t s = a.open(1, 2, 0, 3);
        EXPECT_EQ(a.write32(s, 6006, 0, admin), 0);
        uint8_t b[4];
        uint8_t type = 0;
        uint16_t len = 0;
        ASSERT_EQ(ASReadAttribute(server, 6006, 0, 4, &type, &len, b), AS_OK);
    } // the client goes without logging out
    uint16_t count = 0;
    uint32_t address = 0;
    for (int i = 0; i < 500 && record(admin, &count, &address); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(record(admin, &count, &address));
    uint8_t b[4];
    uint8_t type = 0;
    uint16_t len = 0;
    EXPECT_EQ(ASReadAttribute(server, 6006, 0, 4, &type, &len, b), AS_NOT_FOUND);
}

TEST_F(LoginTest, ADropAfterALogoutLeavesAnotherClientsLoginAlone) {
    const uint32_t user = make_user("Orvella");
    Raw b;
    ASSERT_TRUE(b.connect(port));
    const uint32_t hb = registered(b, kWordB);
    {
        Raw a;
        ASSERT_TRUE(a.connect(port));
        const uint32_t ha = registered(a, kWordA);
        ASSERT_EQ(login(a, ha, user, 1, kWordA), 0);
        ASSERT_EQ(login(a, ha, user, 3, kWordA), 0);
        ASSERT_EQ(login(b, hb, user, 1, kWordB), 0);
    } // a goes without closing its registration
    for (int i = 0; i < 500 && SMGetSessionCount() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(SMGetSessionCount(), 1);
    uint16_t count = 0;
    uint32_t address = 0;
    ASSERT_TRUE(record(user, &count, &address));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(address, kWordB);
}

TEST_F(LoginTest, ARoleNeedsAnAdministrator) {
    const uint32_t plain = make_user("Orvella", 0);
    Raw a;
    {
        SocketsOwnedBy nobody(kNobody); // a peer that is no administrator
        ASSERT_TRUE(a.connect(port));
    }
    const uint32_t h = registered(a, kWordA);
    const uint32_t s = a.open(1, 2, 0, 3);
    EXPECT_GE(a.write32(s, 6006, 0, plain), 0x8000); // not logged in
    ASSERT_EQ(login(a, h, plain, 1, kWordA), 0);
    EXPECT_GE(a.write32(s, 6006, 0, plain), 0x8000); // logged in, no admin bit
    EXPECT_GE(a.write32(s, 6008, 0, 1), 0x8000);
    uint8_t b[4];
    uint8_t type = 0;
    uint16_t len = 0;
    EXPECT_EQ(ASReadAttribute(server, 6006, 0, 4, &type, &len, b), AS_NOT_FOUND);
    EXPECT_EQ(ASReadAttribute(server, 6008, 0, 4, &type, &len, b), AS_NOT_FOUND);
}

TEST_F(LoginTest, ALoopbackTcpPeerOfAnotherAccountLogsInOnlyItsOwnUser) {
    // As root the peer's socket belongs to "nobody"; otherwise it is this
    // process's own account, which must then be no administrator.
    const bool root = geteuid() == 0;
    passwd* pw = root ? getpwnam("nobody") : getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const uint32_t own = make_user(pw->pw_name, 0);
    const uint32_t other = make_user("someone-else", 0);
    Raw a;
    {
        SocketsOwnedBy peer(pw->pw_uid);
        ASSERT_TRUE(a.connect(port));
    }
    const uint32_t h = registered(a, kWordA);
    EXPECT_EQ(login(a, h, other, 1, kWordA), 0x800D);
    EXPECT_EQ(login(a, h, own, 1, kWordA), 0);
    uint16_t count = 0;
    uint32_t address = 0;
    EXPECT_FALSE(record(other, &count, &address));
    EXPECT_TRUE(record(own, &count, &address));
}

TEST_F(LoginTest, TheClientTypeIsADwordOrATypeWithAnAddress) {
    Raw a, b;
    ASSERT_TRUE(a.connect(port));
    ASSERT_TRUE(b.connect(port));
    // A request from workstation A makes its record.
    a.open(1, 2, 0, 1, nullptr, kWordA);
    uint32_t time = 0;
    uint16_t flag = 0;
    ASSERT_TRUE(rq::ReadWorkstation(kWordA, &time, &flag));
    // {2, A} written from client word B registers address A: its close
    // flags A's workstation, not B's.
    const uint32_t h = b.open(1, 1, 0, 3, nullptr, kWordB);
    std::vector<uint8_t> v;
    put32(v, 0, 2);
    put32(v, 4, kWordA);
    ASSERT_EQ(b.write(h, 100, 0, 5, v, 1, kWordB), 0);
    // Wrong shapes are refused.
    EXPECT_EQ(b.write(h, 100, 0, 5, {2, 0, 0, 0}, 1, kWordB), 0x8008);
    EXPECT_EQ(b.write(h, 100, 1, 3, {2, 0, 0, 0}, 1, kWordB), 0x8008);
    ASSERT_EQ(b.close(h), 0);
    ASSERT_TRUE(rq::ReadWorkstation(kWordA, &time, &flag));
    EXPECT_EQ(flag, 1);
    ASSERT_TRUE(rq::ReadWorkstation(kWordB, &time, &flag));
    EXPECT_EQ(flag, 0);
}

TEST_F(LoginTest, ARegistrationDuringShutDownIsRefused) {
    const uint8_t one[2] = {1, 0};
    ASSERT_EQ(ASWriteAttribute(server, 6008, 0, 2, 2, one), AS_OK);
    Raw a;
    ASSERT_TRUE(a.connect(port));
    const uint32_t h = a.open(1, 1, 0, 3);
    EXPECT_EQ(a.write32(h, 100, 0, 2), 0x8020);
    // The object stays open and closes normally.
    EXPECT_EQ(a.close(h), 0);
}

TEST_F(LoginTest, ACloseFromAFlaggedWorkstationRemovesItsRecord) {
    Raw a;
    ASSERT_TRUE(a.connect(port));
    const uint32_t h = a.open(1, 2, 0, 1, nullptr, kWordA);
    ASSERT_TRUE(rq::WriteWorkstationForTest(kWordA, GetTime(), 1));
    auto p = packet(4, 20, kWordA);
    put32(p, 16, h);
    ASSERT_EQ(a.call(p).status(), 0);
    // The record goes after the handler, which answered already.
    uint32_t time = 0;
    uint16_t flag = 0;
    for (int i = 0; i < 500 && rq::ReadWorkstation(kWordA, &time, &flag); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(rq::ReadWorkstation(kWordA, &time, &flag));
    a.open(1, 2, 0, 1, nullptr, kWordA);
    ASSERT_TRUE(rq::ReadWorkstation(kWordA, &time, &flag));
    EXPECT_EQ(flag, 0);
}

TEST_F(LoginTest, ThePurgeRemovesOnlyOldFlaggedRecordsAndSkipsBusyOnes) {
    const uint32_t fresh = 0x01010101, old = 0x02020202, busy = 0x03030303;
    for (uint32_t w : {fresh, old, busy})
        ASSERT_TRUE(rq::TouchWorkstation(w));
    const uint32_t now = GetTime();
    ASSERT_TRUE(rq::WriteWorkstationForTest(fresh, now - 20000, 1));
    ASSERT_TRUE(rq::WriteWorkstationForTest(old, now - 40000, 1));
    ASSERT_TRUE(rq::WriteWorkstationForTest(busy, now - 40000, 1));
    // A request of the busy workstation is running (its mutex is held).
    std::shared_ptr<rq::WorkstationLock> lock = rq::TouchWorkstation(busy);
    ASSERT_TRUE(rq::WriteWorkstationForTest(busy, now - 40000, 1));
    std::unique_lock<std::mutex> held(lock->mu);
    // An unregistration from another workstation purges.
    Raw a;
    ASSERT_TRUE(a.connect(port));
    const uint32_t h = registered(a, kWordA);
    ASSERT_EQ(a.close(h), 0);
    uint32_t time = 0;
    uint16_t flag = 0;
    EXPECT_TRUE(rq::ReadWorkstation(fresh, &time, &flag));
    EXPECT_FALSE(rq::ReadWorkstation(old, &time, &flag));
    EXPECT_TRUE(rq::ReadWorkstation(busy, &time, &flag));
    held.unlock();
    const uint32_t h2 = registered(a, kWordA);
    ASSERT_EQ(a.close(h2), 0);
    EXPECT_FALSE(rq::ReadWorkstation(busy, &time, &flag));
}

// A workstation's record read through the server object tells the time of
// its last request, also when that request only moved the time.
TEST_F(LoginTest, AWorkstationRecordReadTellsItsLastRequestTime) {
    Raw a, reader;
    ASSERT_TRUE(a.connect(port));
    ASSERT_TRUE(reader.connect(port));
    uint16_t st = 0;
    const uint32_t h = a.open(1, 2, 0, 1, &st, kWordA);
    ASSERT_EQ(st, 0);
    const uint32_t hr = reader.open(1, 2, 0, 1, &st); // no workstation of its own
    ASSERT_EQ(st, 0);
    auto read_mode = [&] {
        auto p = packet(6, 30, kWordA);
        put32(p, 16, h);
        put32(p, 20, rq::kServerModeAttribute);
        put16(p, 28, 16);
        return a.call(p);
    };
    auto stored_time = [&] {
        const Reply r = reader.read(hr, 102, kWordA, 16);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.status(), 0);
        EXPECT_EQ(r.bytes.size(), 27u + 10u);
        return r.bytes.size() >= 37 ? load_le32(r.bytes, 27) : 0;
    };
    ASSERT_EQ(read_mode().status(), 0);
    for (int step = 0; step < 3; ++step) {
        orvl::osglue::clock::advance_for_test(5000);
        const uint32_t before = GetTime();
        ASSERT_EQ(read_mode().status(), 0);
        const uint32_t after = GetTime();
        const uint32_t t = stored_time();
        EXPECT_GE(int32_t(t - before), 0) << step;
        EXPECT_LE(int32_t(t - after), 0) << step;
        uint32_t time = 0;
        uint16_t flag = 0;
        ASSERT_TRUE(rq::ReadWorkstation(kWordA, &time, &flag));
        EXPECT_EQ(time, t) << step;
        EXPECT_EQ(flag, 0);
    }
}

TEST_F(LoginTest, RequestsOfOneWorkstationRunOneAtATime) {
    // While a worker holds workstation A's mutex, A's request waits and a
    // request with client word 0 is answered.
    std::shared_ptr<rq::WorkstationLock> lock = rq::TouchWorkstation(kWordA);
    std::unique_lock<std::mutex> held(lock->mu);
    Raw a, b;
    ASSERT_TRUE(a.connect(port));
    ASSERT_TRUE(b.connect(port));
    auto p = packet(12, 20, kWordA);
    ASSERT_TRUE(a.send_only(p));
    EXPECT_TRUE(a.silent_for(300));
    EXPECT_EQ(b.call(packet(12, 20)).status(), 0x8007);
    held.unlock();
    std::vector<uint8_t> in;
    ASSERT_TRUE(a.socket().read_frame(&in));
    EXPECT_EQ(load_le16(in, 14), 0x8007);
}

} // namespace
} // namespace enginetest

namespace enginetest {
namespace {

using EngineStartTest = EngineTest;

TEST_F(EngineStartTest, ASecondStartWhileRunningIsRefused) {
    EXPECT_EQ(RPSInitialize(), RPS_RUNNING);
}

} // namespace
} // namespace enginetest
