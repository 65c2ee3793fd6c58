// Edge cases of the server object and of several attributes in one request,
// in raw packets.
#include "engine_fixture.h"

namespace enginetest {
namespace {

using EdgeTest = EngineTest;

TEST_F(EdgeTest, TheServerObjectOpensByClassOrByTheIdsClassButNotWithoutAccess) {
    Raw r;
    ASSERT_TRUE(r.connect(port));
    uint16_t st = 0;
    const uint32_t by_id = r.open(2, 4, 0x02000000, 1, &st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(by_id, 0u);
    EXPECT_EQ(r.read(by_id, 1031, 0, 16).status(), 0);
    r.open(1, 2, 0, 0, &st);
    EXPECT_EQ(st, 0x8008); // access byte 0
    r.open(3, 2, 0, 1, &st);
    EXPECT_EQ(st, 0x8008); // mode 3
    // A registration object takes mode 1, id 0 and parameter 0 only.
    r.open(2, 1, 5, 1, &st);
    EXPECT_EQ(st, 0x8008);
    EXPECT_EQ(r.close(by_id), 0);
}

TEST_F(EdgeTest, ReadingSeveralAttributesReturnsTheLeadingItemsThatFit) {
    Raw r;
    ASSERT_TRUE(r.connect(port));
    // A small packet length: the values below do not all fit in one reply.
    auto nego = packet(42, 18);
    put16(nego, 16, 256);
    Reply n = r.call(nego);
    ASSERT_EQ(n.status(), 0);
    ASSERT_EQ(load_le16(n.bytes, 16), 256);
    const uint32_t s = r.open(1, 2, 0, 3);
    ASSERT_NE(s, 0u);
    const std::vector<uint8_t> value(100, 'v');
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(r.write(s, 6300, i, 5, value), 0);
    auto p = packet(22, 26);
    put16(p, 16, 2);
    put32(p, 18, s);
    put16(p, 24, 4);
    for (uint32_t i = 0; i < 4; ++i) {
        put32(p, 26 + 12 * i + 4, 6300);
        put32(p, 26 + 12 * i + 8, i < 3 ? i : 99);
    }
    seal(p);
    Reply first = r.call(p);
    ASSERT_EQ(first.status(), 0);
    ASSERT_EQ(load_le16(first.bytes, 20), 2); // two values of 112 bytes fit in 256
    ASSERT_EQ(first.bytes.size(), 22u + 2 * 112);
    EXPECT_EQ(first.bytes[22] & 2, 2);
    EXPECT_EQ(load_le16(first.bytes, 24), 100);
    EXPECT_EQ(load_le32(first.bytes, 22 + 112 + 8), 1u);
    // The rest in a second call: the third value, then a missing item.
    auto rest = packet(22, 26);
    put16(rest, 16, 2);
    put32(rest, 18, s);
    put16(rest, 24, 2);
    put32(rest, 26 + 4, 6300);
    put32(rest, 26 + 8, 2);
    put32(rest, 38 + 4, 6300);
    put32(rest, 38 + 8, 99);
    seal(rest);
    Reply second = r.call(rest);
    ASSERT_EQ(second.status(), 0);
    ASSERT_EQ(load_le16(second.bytes, 20), 2);
    EXPECT_EQ(second.bytes[22 + 112], 0); // not found: flags 0, length 0
    EXPECT_EQ(load_le16(second.bytes, 22 + 112 + 2), 0);
    EXPECT_EQ(second.bytes.size(), 22u + 112 + 12);
    EXPECT_EQ(r.close(s), 0);
}

TEST_F(EdgeTest, WritingSeveralAttributesStopsAtTheFirstFailureAndCloses) {
    Raw r;
    ASSERT_TRUE(r.connect(port));
    auto p = packet(21, 26);
    put16(p, 16, 1); // open by id first
    put32(p, 18, 0x02000000);
    p[22] = 3;
    put16(p, 24, 3);
    auto item = [&](uint32_t attr, uint32_t v) {
        std::vector<uint8_t> it(16, 0);
        it[0] = 1;
        it[1] = 3;
        put16(it, 2, 4);
        put32(it, 4, attr);
        put32(it, 12, v);
        p.insert(p.end(), it.begin(), it.end());
    };
    item(6310, 1);
    item(6011, 2); // the server's own record: refused
    item(6312, 3);
    seal(p);
    Reply w = r.call(p);
    ASSERT_TRUE(w.ok);
    EXPECT_GE(w.status(), 0x8000);
    EXPECT_EQ(w.bytes.size(), 16u);
    const uint32_t s = r.open(1, 2, 0, 1);
    EXPECT_EQ(r.read(s, 6310, 0, 16).status(), 0);
    EXPECT_EQ(r.read(s, 6312, 0, 16).status(), 0x8014);
    // The handle the failed request opened (the one before) was closed.
    EXPECT_EQ(r.close(s - 1), 0x8007);
    EXPECT_EQ(r.close(s), 0);
}

} // namespace
} // namespace enginetest
