// Handle table: numbering, slots, full table, stale handles, users.
#include <gtest/gtest.h>

#include "corekit/corekit.h"

namespace {

// Checks numbering, slot sharing and user counting through the public calls. The fixture is the
// table's only user during a test, so every fixture test starts with an empty table and handle 1.
// The last test does without the fixture, since it counts users itself and needs to start with no
// table.
class Handles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitializeHandleFuncs(0), 1); }
    void TearDown() override { ShutdownHandleFuncs(); }
};

TEST_F(Handles, CountUpFromOneAndSkipFreedNumbers) {
    EXPECT_EQ(NewHandle(100), 1u);
    EXPECT_EQ(NewHandle(200), 2u);
    EXPECT_EQ(NewHandle(300), 3u);
    EXPECT_EQ(DeleteHandle(2), 200u);
    // The counter moves on to 4 although slot 1 is free again.
    EXPECT_EQ(NewHandle(400), 4u);
    EXPECT_EQ(CheckHandle(1), 100u);
    EXPECT_EQ(CheckHandle(2), 0u);
    EXPECT_EQ(CheckHandle(3), 300u);
    EXPECT_EQ(CheckHandle(4), 400u);
}

TEST_F(Handles, StaleHandleDoesNotCheckAfterItsSlotIsReused) {
    ASSERT_EQ(NewHandle(11), 1u);
    ASSERT_EQ(NewHandle(22), 2u);
    ASSERT_EQ(DeleteHandle(2), 22u);
    // Run the counter up to 4096 without filling the table.
    for (uint32_t want = 3; want <= 4096; ++want) {
        // Each handle is freed at once, so the counter advances while only handle 1 stays live.
        uint32_t h = NewHandle(want);
        ASSERT_EQ(h, want);
        ASSERT_EQ(DeleteHandle(h), want);
    }
    // 4097 would share slot 0 with the live handle 1; 4098 takes slot 1.
    EXPECT_EQ(NewHandle(4098), 4098u);
    // Handles 2 and 4098 both map to slot 1, as (4098 - 1) % 4096 = 1; the stored number tells
    // them apart.
    EXPECT_EQ(CheckHandle(2), 0u);
    EXPECT_EQ(DeleteHandle(2), 0u);
    EXPECT_EQ(CheckHandle(4098), 4098u);
    EXPECT_EQ(CheckHandle(1), 11u);
}

TEST_F(Handles, TakenSlotIsSkipped) {
    ASSERT_EQ(NewHandle(1), 1u); // slot 0 stays taken
    for (uint32_t want = 2; want <= 4096; ++want) {
        uint32_t h = NewHandle(want);
        ASSERT_EQ(h, want);
        ASSERT_EQ(DeleteHandle(h), want);
    }
    EXPECT_EQ(NewHandle(7), 4098u) << "4097 would share slot 0 with handle 1";
}

TEST_F(Handles, FullTableRefusesUntilOneIsFreed) {
    // Handle i carries i * 10, so the delete of 77 below must return 770.
    for (uint32_t i = 1; i <= 4096; ++i)
        ASSERT_EQ(NewHandle(i * 10), i);
    EXPECT_EQ(NewHandle(1), 0u);
    EXPECT_EQ(DeleteHandle(77), 770u);
    // The search passes 4097 to 4172, whose slots 0 to 75 are taken, and stops at (4173 - 1) %
    // 4096 = 76.
    EXPECT_EQ(NewHandle(5), 4173u) << "the only free slot is 76, next reached by 4173";
    EXPECT_EQ(CheckHandle(4173), 5u);
    EXPECT_EQ(NewHandle(6), 0u);
}

TEST_F(Handles, DeadHandlesChangeNothing) {
    EXPECT_EQ(CheckHandle(0), 0u);
    EXPECT_EQ(DeleteHandle(0), 0u);
    EXPECT_EQ(CheckHandle(5), 0u);
    EXPECT_EQ(DeleteHandle(5), 0u);
    // The largest number maps to slot 4094, which is empty here.
    EXPECT_EQ(CheckHandle(0xFFFFFFFF), 0u);
    // The failed deletes did not lower the live count: 4096 still fit, no more.
    for (uint32_t i = 1; i <= 4096; ++i)
        ASSERT_NE(NewHandle(i), 0u);
    EXPECT_EQ(NewHandle(1), 0u);
}

TEST_F(Handles, ParameterZeroIsIndistinguishableFromDead) {
    // The handle is live, but the stored 0 that CheckHandle returns is also its answer for a dead
    // one.
    uint32_t h = NewHandle(0);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(CheckHandle(h), 0u);
}

TEST_F(Handles, GetHandleByParamFindsTheFirstInSlotOrder) {
    uint32_t a = NewHandle(50);
    uint32_t b = NewHandle(60);
    uint32_t c = NewHandle(50);
    EXPECT_EQ(GetHandleByParam(60), b);
    EXPECT_EQ(GetHandleByParam(50), a);
    // Handles a and c hold 50 in slots 0 and 2, so once a is gone the scan reaches c.
    DeleteHandle(a);
    EXPECT_EQ(GetHandleByParam(50), c);
    EXPECT_EQ(GetHandleByParam(99), 0u);
    EXPECT_EQ(GetHandleByParam(0), 0u) << "free slots are not bound to 0";
}

TEST(HandleUsers, TableLivesUntilTheLastShutdown) {
    EXPECT_EQ(NewHandle(1), 0u) << "no table yet";
    ASSERT_EQ(InitializeHandleFuncs(0), 1);
    ASSERT_EQ(InitializeHandleFuncs(0), 1);
    uint32_t h = NewHandle(9);
    ASSERT_NE(h, 0u);
    ShutdownHandleFuncs();
    EXPECT_EQ(CheckHandle(h), 9u) << "one user is left";
    ShutdownHandleFuncs();
    EXPECT_EQ(CheckHandle(h), 0u);
    EXPECT_EQ(NewHandle(1), 0u);
    EXPECT_EQ(GetHandleByParam(9), 0u);
    // The count stays at 0 instead of wrapping, so the next initialise creates a table again.
    ShutdownHandleFuncs(); // unmatched: harmless
    ASSERT_EQ(InitializeHandleFuncs(0), 1);
    EXPECT_EQ(NewHandle(3), 1u) << "a new table numbers from 1 again";
    ShutdownHandleFuncs();
}

} // namespace
