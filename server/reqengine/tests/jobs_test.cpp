// The engine's wiring of the stream jobs and server jobs: references of
// sessions that end without closing are given back.
#include "engine_fixture.h"

#include "osglue/sysclock.h"

#include <memory>

namespace enginetest {
namespace {

class JobsWiringTest : public EngineTest {};

uint32_t get_id(Raw& r, uint32_t handle) {
    auto p = packet(12, 20);
    put32(p, 16, handle);
    Reply rep = r.call(p);
    return rep.ok && rep.status() == 0 && rep.bytes.size() >= 20 ? get32(rep.bytes, 16) : 0;
}

TEST_F(JobsWiringTest, AStreamJobOpenedByIdIsGivenBackWhenTheOpenerDrops) {
    Raw prod;
    ASSERT_TRUE(prod.connect(port));
    const uint32_t p = prod.open(1, 15, 0, 3);
    ASSERT_NE(p, 0u);
    const uint32_t id = get_id(prod, p);
    ASSERT_NE(id, 0u);

    auto opener = std::make_unique<Raw>();
    ASSERT_TRUE(opener->connect(port));
    ASSERT_NE(opener->open(2, 15, id, 1), 0u);
    opener.reset(); // the session ends without closing
    ASSERT_EQ(prod.close(p), 0);

    // Once the server has seen the drop, the job is gone with its last
    // reference.
    Raw probe;
    ASSERT_TRUE(probe.connect(port));
    uint16_t st = 0;
    const uint64_t until = orvl::osglue::clock::now_ms() + 20000;
    for (;;) {
        const uint32_t h = probe.open(2, 15, id, 1, &st);
        if (h == 0)
            break;
        probe.close(h);
        ASSERT_LT(orvl::osglue::clock::now_ms(), until) << "the dropped opener still holds the job";
        orvl::osglue::clock::sleep_ms(20);
    }
    EXPECT_EQ(st, 0x8017);
}

TEST_F(JobsWiringTest, StreamDataLongerThanThePacketIsRefusedAndTheSessionLivesOn) {
    Raw prod;
    ASSERT_TRUE(prod.connect(port));
    const uint32_t p = prod.open(1, 15, 0, 3);
    ASSERT_NE(p, 0u);
    auto w = packet(33, 30);
    put32(w, 16, p);
    put16(w, 20, 5); // 5 bytes announced, 4 arrived
    Reply r = prod.call(w);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status(), 0x8008);
    put16(w, 20, 4);
    r = prod.call(w);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status(), 0);
    ASSERT_EQ(r.bytes.size(), 18u);
    EXPECT_LE(get16(r.bytes, 16), 4);
    EXPECT_EQ(prod.close(p), 0);
}

} // namespace
} // namespace enginetest
