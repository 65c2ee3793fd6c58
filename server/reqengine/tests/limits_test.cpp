// What one client can not take from the others: descriptors left by
// dropped sessions, the shared enumeration slots, workstation records,
// registrations refused part way.
#include "engine_fixture.h"

#include "attrstash/attrstash.h"
#include "osglue/sysclock.h"
#include "reqengine/handletab.h"

#include <dirent.h>

#include <chrono>
#include <thread>

namespace enginetest {
namespace {

using LimitsTest = EngineTest;

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

template <class F> bool wait_for(F f, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!f()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A session that writes a page into a new document and leaves with the
// page unfinished: its drop commits the page, writing the page attributes
// on the thread that ends the session.
void write_and_leave(uint16_t port) {
    Raw r;
    ASSERT_TRUE(r.connect(port));
    uint16_t st = 0;
    const uint32_t h = r.open(1, 3, 0, 15, &st);
    ASSERT_EQ(st, 0);
    // The page record: resolution codes, width, height, colour, bits.
    std::vector<uint8_t> record;
    for (uint32_t v : {2u, 2u, 128u, 16u, 1u, 1u})
        put32(record, record.size(), v);
    ASSERT_EQ(r.write(h, 1012, 1, 5, record), 0);
    auto set = packet(8, 32);
    put32(set, 16, h);
    put32(set, 20, 64); // a bilevel page image
    put32(set, 24, 0);
    put32(set, 28, 2); // append a page
    ASSERT_EQ(r.call(set).status(), 0);
    auto data = packet(10, 22);
    put32(data, 16, h);
    put16(data, 20, 256);
    data.resize(22 + 256, 0x10);
    seal(data);
    ASSERT_EQ(r.call(data).status(), 0);
}

TEST_F(LimitsTest, FiveHundredDroppedSessionsLeaveNoDescriptorBehind) {
    for (int i = 0; i < 8; ++i)
        write_and_leave(port);
    ASSERT_TRUE(wait_for([] { return SMGetSessionCount() == 0; }));
    const int before = open_descriptors();
    for (int i = 0; i < 500; ++i) {
        write_and_leave(port);
        if (HasFatalFailure())
            return;
    }
    ASSERT_TRUE(wait_for([] { return SMGetSessionCount() == 0; }));
    // Closed connections go as their drops finish.
    EXPECT_TRUE(wait_for([&] { return open_descriptors() <= before; }, 10))
        << before << " before, " << open_descriptors() << " after";
}

uint32_t begin_enum(Raw& r, uint32_t h, uint16_t* st) {
    auto p = packet(16, 32);
    put32(p, 16, h);
    p[20] = 2; // entries of 12 bytes
    Reply rep = r.call(p);
    *st = rep.ok ? rep.status() : 0xFFFF;
    return rep.ok && rep.bytes.size() >= 20 ? load_le32(rep.bytes, 16) : 0;
}

uint16_t end_enum(Raw& r, uint32_t h, uint32_t e) {
    auto p = packet(17, 24);
    put32(p, 16, h);
    put32(p, 20, e);
    Reply rep = r.call(p);
    return rep.ok ? rep.status() : 0xFFFF;
}

// The enumeration slots of the server object are shared by every session:
// one session that begins 20 and never ends them gets a few and is refused
// the rest at once, and another session's enumeration is not kept waiting.
TEST_F(LimitsTest, EnumerationsHeldByOneSessionDoNotDelayAnother) {
    Raw hog, other;
    ASSERT_TRUE(hog.connect(port));
    ASSERT_TRUE(other.connect(port));
    const uint32_t hs = hog.open(1, 2, 0, 1);
    const uint32_t os = other.open(1, 2, 0, 1);
    ASSERT_NE(hs, 0u);
    ASSERT_NE(os, 0u);
    std::vector<uint32_t> held;
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        uint16_t st = 0;
        const uint32_t e = begin_enum(hog, hs, &st);
        if (st == 0)
            held.push_back(e);
        else if (st == 0x8005)
            ++refused;
        else
            ADD_FAILURE() << "status " << st;
    }
    EXPECT_GE(held.size(), 1u);
    EXPECT_LE(held.size(), 4u);
    EXPECT_EQ(refused, 20 - int(held.size()));

    const uint64_t t0 = orvl::osglue::clock::now_ms();
    uint16_t st = 0;
    const uint32_t e = begin_enum(other, os, &st);
    EXPECT_EQ(st, 0);
    // Found at once: a begin without a slot would wait a minute.
    EXPECT_LE(orvl::osglue::clock::now_ms() - t0, 10000u);
    EXPECT_EQ(end_enum(other, os, e), 0);

    // Ending one gives the session room for one more.
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(end_enum(hog, hs, held.back()), 0);
    held.pop_back();
    const uint32_t again = begin_enum(hog, hs, &st);
    EXPECT_EQ(st, 0);
    held.push_back(again);
    begin_enum(hog, hs, &st);
    EXPECT_EQ(st, 0x8005);
    // Closing the object ends its enumerations and gives their room back.
    EXPECT_EQ(hog.close(hs), 0);
    const uint32_t hs2 = hog.open(1, 2, 0, 1);
    for (size_t i = 0; i < held.size(); ++i) {
        begin_enum(hog, hs2, &st);
        EXPECT_EQ(st, 0) << i;
    }
}

// The server's own document router and indexing monitor are sessions of
// this process: once registered (client types 5 and 7) they leave all Max
// Clients slots to workstations. Other clients are counted.
class OwnClientsTest : public EngineTest {
protected:
    void SetUp() override {
        WrtProfileInt("Request Processing Subsystem", "Max Clients", 3);
        EngineTest::SetUp();
    }
};

TEST_F(OwnClientsTest, TheServersOwnSessionsLeaveEverySlotToWorkstations) {
    Raw router, indexer;
    for (auto [r, type] : {std::pair{&router, 5u}, std::pair{&indexer, 7u}}) {
        ASSERT_TRUE(r->connect(port));
        const uint32_t h = r->open(1, 1, 0, 3);
        ASSERT_NE(h, 0u);
        ASSERT_EQ(0, r->write32(h, 100, 0, type));
    }
    std::vector<Raw> desks(3);
    for (Raw& d : desks) {
        ASSERT_TRUE(d.connect(port));
        Reply r = d.call(packet(12, 20));
        ASSERT_TRUE(r.ok) << "a workstation was refused";
        EXPECT_EQ(r.status(), 0x8007);
    }
    Raw extra;
    ASSERT_TRUE(extra.connect(port));
    EXPECT_TRUE(extra.socket().closed_by_peer());
}

std::vector<uint8_t> registration(const std::vector<std::pair<uint16_t, uint32_t>>& specs) {
    auto p = packet(19, 20);
    put16(p, 16, 1);
    put16(p, 18, uint16_t(specs.size()));
    for (auto [kind, object] : specs) {
        const size_t at = p.size();
        put16(p, at, kind);
        put32(p, at + 2, object);
        put32(p, at + 6, 0);
    }
    seal(p);
    return p;
}

// A registration refused part way (a collector asked for next to another
// entry) leaves nothing registered: the session is as if it never
// registered, and may then ask for a collector.
TEST_F(LimitsTest, APartlyRefusedRegistrationLeavesNothingRegistered) {
    Raw r;
    ASSERT_TRUE(r.connect(port));
    Reply refused = r.call(registration({{1, 0x02000000}, {2, 0x06000000}, {3, 0}}));
    ASSERT_TRUE(refused.ok);
    EXPECT_EQ(refused.status(), 0x8012);
    auto query = packet(19, 20);
    put16(query, 16, 3);
    put16(query, 18, 8);
    EXPECT_EQ(r.call(query).status(), 0x8012); // never registered
    Reply collector = r.call(registration({{3, 0}}));
    ASSERT_TRUE(collector.ok);
    EXPECT_EQ(collector.status(), 0);
    EXPECT_EQ(load_le16(collector.bytes, 16), 1);
    EXPECT_NE(load_le32(collector.bytes, 18), 0u);
}

// ReadMultAttr that opens its object first (flags bit 0) on a connection
// whose packet maximum is too small for any reply is refused without
// leaving the object open.
TEST_F(LimitsTest, ReadMultAttrThatCanNotAnswerLeavesNoObjectOpen) {
    Raw r;
    ASSERT_TRUE(r.connect(port));
    auto nego = packet(42, 18);
    put16(nego, 16, 40);
    Reply n = r.call(nego);
    ASSERT_EQ(n.status(), 0);
    ASSERT_LT(load_le16(n.bytes, 16), 64);
    const size_t before = orvl::reqengine::handles().size();
    for (uint16_t flags : {uint16_t(0x01), uint16_t(0x11)}) {
        auto p = packet(22, 38);
        put16(p, 16, flags);
        put32(p, 18, 0x02000000); // the server object, by id
        p[22] = 1;                // read access
        put16(p, 24, 1);
        put32(p, 26 + 4, 6011);
        Reply rep = r.call(p);
        ASSERT_TRUE(rep.ok);
        EXPECT_NE(rep.status(), 0);
        EXPECT_EQ(orvl::reqengine::handles().size(), before) << "flags " << flags;
    }
}

// Sessions that leave in the middle of a request of every opcode, with an
// object, a registration and a user enumeration open: the server stays
// whole, and every session and handle of theirs goes.
TEST_F(LimitsTest, SessionsDroppingMidRequestOfEveryOpcode) {
    Raw watcher;
    ASSERT_TRUE(watcher.connect(port));
    const size_t handles_before = orvl::reqengine::handles().size();
    for (int round = 0; round < 2; ++round)
        for (uint16_t opcode = 1; opcode <= 45; ++opcode) {
            Raw r;
            ASSERT_TRUE(r.connect(port));
            const uint32_t folder = r.open(1, 6, 0, 15);
            ASSERT_NE(folder, 0u);
            ASSERT_EQ(r.call(registration({{1, 0x02000000}})).status(), 0);
            Reply users = r.call(packet(30, 80));
            ASSERT_EQ(users.status(), 0);
            const uint32_t user_enum = load_le32(users.bytes, 20);
            auto p = packet(opcode, 96, 0x0B000000u + opcode);
            put32(p, 16, opcode == 31 ? user_enum : folder);
            put16(p, 20, 1);
            put16(p, 24, 1);
            r.send_only(p);
            auto next = packet(31, 20);
            put32(next, 16, user_enum);
            r.send_only(next);
            if (round == 1)
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (opcode % 5)));
        }
    EXPECT_TRUE(wait_for([] { return SMGetSessionCount() == 1; }));
    EXPECT_EQ(watcher.call(packet(12, 20)).status(), 0x8007);
    EXPECT_TRUE(wait_for([&] { return orvl::reqengine::handles().size() == handles_before; }))
        << orvl::reqengine::handles().size() << " handles, " << handles_before << " before";
}

// 10,000 registrations of kinds that do not exist: each is answered with a
// handle, and all of them go with the session.
TEST_F(LimitsTest, TenThousandRegistrationsOfUnknownKindsGoWithTheirSession) {
    const size_t handles_before = orvl::reqengine::handles().size();
    {
        Raw r;
        ASSERT_TRUE(r.connect(port));
        std::vector<std::pair<uint16_t, uint32_t>> specs;
        for (int i = 0; i < 100; ++i)
            specs.push_back({uint16_t(100 + i), 0x03000000u + uint32_t(i)});
        for (int batch = 0; batch < 100; ++batch) {
            Reply rep = r.call(registration(specs));
            ASSERT_TRUE(rep.ok);
            ASSERT_EQ(rep.status(), 0) << batch;
            ASSERT_EQ(load_le16(rep.bytes, 16), 100);
        }
        EXPECT_EQ(orvl::reqengine::handles().size(), handles_before + 10000);
    }
    EXPECT_TRUE(wait_for([&] { return orvl::reqengine::handles().size() == handles_before; }));
}

// Sessions together hold at most 16 of the 20 slots: five sessions that
// each hold their four leave the fifth refused at once, not waiting for a
// slot, and the server's own enumerations still find one.
TEST_F(LimitsTest, SessionsTogetherNeverTakeEverySlot) {
    std::vector<Raw> hogs(5);
    std::vector<uint32_t> hs;
    int held = 0;
    for (Raw& r : hogs) {
        ASSERT_TRUE(r.connect(port));
        hs.push_back(r.open(1, 2, 0, 1));
        for (int i = 0; i < 4; ++i) {
            uint16_t st = 0;
            const uint64_t t0 = orvl::osglue::clock::now_ms();
            begin_enum(r, hs.back(), &st);
            // A begin without a slot would wait a minute; ten seconds leave
            // room for a loaded machine.
            EXPECT_LE(orvl::osglue::clock::now_ms() - t0, 10000u);
            if (st == 0)
                ++held;
            else
                EXPECT_EQ(st, 0x8005);
        }
    }
    EXPECT_EQ(held, 16);
    ASHandle own = nullptr;
    ASSERT_EQ(AS_OK, ASOpenObject("Server", &own));
    ASEnum e = nullptr;
    EXPECT_EQ(AS_OK, ASObjBeginEnum(own, 2, 0, 0, 0, 0, &e));
    EXPECT_EQ(AS_OK, ASObjEndEnum(own, e));
    ASCloseObject(own);
    // A session that leaves gives its room to the others.
    hogs[0].socket().close();
    EXPECT_TRUE(wait_for([&] {
        uint16_t st = 0;
        const uint32_t en = begin_enum(hogs[4], hs[4], &st);
        if (st == 0)
            end_enum(hogs[4], hs[4], en);
        return st == 0;
    }));
}

} // namespace
} // namespace enginetest
