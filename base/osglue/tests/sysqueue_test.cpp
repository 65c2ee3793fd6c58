// Bounded queue: capacity, order, wrap-around, time-outs, bad arguments.
#include <gtest/gtest.h>

#include <vector>

#include "osglue/osglue.h"

namespace {

// Drives the bounded queue through its plain calls: create, put, get with a time limit, and
// destroy. The tests share no state; one that needs a queue makes its own and destroys it before
// it ends. Results are checked both by return code and by what later gets deliver, which shows
// whether a refused call changed the queue. One test runs over several capacities, and one uses a
// second thread to end a wait.
TEST(Queue, CapacityZeroIsRefused) {
    EXPECT_EQ(QueueCreate(0), nullptr);
}

TEST(Queue, CapacityOneTakesOnePutAtATime) {
    SysQueue* q = QueueCreate(1);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(QueuePut(q, 0, 0, 1), SYS_OK);
    EXPECT_EQ(QueuePut(q, 0, 0, 2), SYSERR_QUEUE_FULL);
    SysQueueItem it{};
    EXPECT_EQ(QueueGet(q, &it, 0), SYS_OK);
    EXPECT_EQ(it.value, 1u);
    EXPECT_EQ(QueuePut(q, 0, 0, 3), SYS_OK);
    EXPECT_EQ(QueueGet(q, &it, 0), SYS_OK);
    EXPECT_EQ(it.value, 3u) << "the refused put left nothing behind";
    EXPECT_EQ(QueueDestroy(q), SYS_OK);
}

TEST(Queue, ItemsComeOutInOrderWithAllFields) {
    SysQueue* q = QueueCreate(4);
    ASSERT_NE(q, nullptr);
    // The rows mix all-zero kind and word with the highest value of each field, so an item
    // mistaken for empty, or a field cut or sign-extended on the way, would show.
    const SysQueueItem in[] = {{1, 0, 0}, {0, 0, 5}, {0, 7, 9}, {0xFFFF, 0xFFFF, 0xFFFFFFFF}};
    for (const auto& i : in)
        ASSERT_EQ(QueuePut(q, i.kind, i.word, i.value), SYS_OK);
    for (const auto& i : in) {
        SysQueueItem out{};
        ASSERT_EQ(QueueGet(q, &out, 0), SYS_OK);
        EXPECT_EQ(out.kind, i.kind);
        EXPECT_EQ(out.word, i.word);
        EXPECT_EQ(out.value, i.value);
    }
    QueueDestroy(q);
}

// Interleaved puts and gets drive the indexes round the ring many times.
class QueueWrap : public ::testing::TestWithParam<uint16_t> {};

TEST_P(QueueWrap, OrderSurvivesWrapAround) {
    const uint16_t cap = GetParam();
    SysQueue* q = QueueCreate(cap);
    ASSERT_NE(q, nullptr);
    uint32_t next_in = 0, next_out = 0;
    for (int round = 0; round < 50; ++round) {
        int puts = 1 + (round * 7) % cap; // varying fill levels
        for (int i = 0; i < puts; ++i) {
            SysResult r =
                QueuePut(q, static_cast<uint16_t>(next_in), static_cast<uint16_t>(round), next_in);
            // next_in does not advance on a refused put, so the same number is offered again next
            // round and the sequence stays without gaps.
            if (r == SYSERR_QUEUE_FULL)
                break;
            ASSERT_EQ(r, SYS_OK);
            ++next_in;
        }
        // Both counts lie between 1 and cap. With cap 3, round 1 tries 2 puts and up to 3 gets,
        // and round 2 tries 3 puts and up to 2 gets.
        int gets = 1 + (round * 5) % cap;
        // next_in - next_out is the number of items held; stopping at zero means that a time-out
        // here is a real failure.
        for (int i = 0; i < gets && next_out < next_in; ++i) {
            SysQueueItem it{};
            ASSERT_EQ(QueueGet(q, &it, 0), SYS_OK);
            EXPECT_EQ(it.value, next_out);
            EXPECT_EQ(it.kind, static_cast<uint16_t>(next_out));
            ++next_out;
        }
    }
    // Drains what the rounds left, so that the get after it must find the queue empty.
    while (next_out < next_in) {
        SysQueueItem it{};
        ASSERT_EQ(QueueGet(q, &it, 0), SYS_OK);
        EXPECT_EQ(it.value, next_out++);
    }
    SysQueueItem it{};
    EXPECT_EQ(QueueGet(q, &it, 0), SYSERR_TIMEOUT);
    QueueDestroy(q);
}

// Powers of two and other sizes, since index arithmetic that holds for one may fail for the other.
INSTANTIATE_TEST_SUITE_P(Capacities, QueueWrap, ::testing::Values(1, 2, 3, 7, 64));

TEST(Queue, FullQueueRefusesEveryPutUntilAGet) {
    SysQueue* q = QueueCreate(3);
    ASSERT_NE(q, nullptr);
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(QueuePut(q, 0, 0, i), SYS_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QueuePut(q, 0, 0, 99), SYSERR_QUEUE_FULL);
    SysQueueItem it{};
    ASSERT_EQ(QueueGet(q, &it, 0), SYS_OK);
    EXPECT_EQ(it.value, 0u);
    EXPECT_EQ(QueuePut(q, 0, 0, 3), SYS_OK);
    // Had a refused put overwritten or added anything, 99 would turn up among 1, 2 and 3.
    for (uint32_t want = 1; want <= 3; ++want) {
        ASSERT_EQ(QueueGet(q, &it, 0), SYS_OK);
        EXPECT_EQ(it.value, want);
    }
    QueueDestroy(q);
}

TEST(Queue, GetOnEmptyQueueTimesOut) {
    SysQueue* q = QueueCreate(2);
    ASSERT_NE(q, nullptr);
    SysQueueItem it{};
    EXPECT_EQ(QueueGet(q, &it, 0), SYSERR_TIMEOUT);
    EXPECT_EQ(QueueGet(q, &it, 15), SYSERR_TIMEOUT);
    QueueDestroy(q);
}

// The pause lets the getter start waiting first. The test passes in either order, because an early
// put is simply held.
int put_later(void* arg) {
    ThreadRelinquish(20);
    QueuePut(static_cast<SysQueue*>(arg), 1, 2, 3);
    return 0;
}

TEST(Queue, GetWithoutLimitWaitsForAPut) {
    SysQueue* q = QueueCreate(2);
    ASSERT_NE(q, nullptr);
    SysThread t = ThreadCreate(put_later, q);
    ASSERT_NE(t, nullptr);
    SysQueueItem it{};
    EXPECT_EQ(QueueGet(q, &it, -1), SYS_OK);
    EXPECT_EQ(it.kind, 1);
    EXPECT_EQ(it.word, 2);
    EXPECT_EQ(it.value, 3u);
    // The putting thread may still be inside QueuePut when the get returns, so it must end before
    // the queue is destroyed.
    SemTake(t, -1);
    ThreadDestroy(t);
    QueueDestroy(q);
}

TEST(Queue, NullArgumentsGetTheirCodes) {
    SysQueueItem it{};
    EXPECT_EQ(QueuePut(nullptr, 0, 0, 0), SYSERR_BAD_HANDLE);
    // With no time limit, a missing handle check would hang here instead of failing.
    EXPECT_EQ(QueueGet(nullptr, &it, -1), SYSERR_BAD_HANDLE);
    EXPECT_EQ(QueueDestroy(nullptr), SYSERR_BAD_HANDLE);
    SysQueue* q = QueueCreate(2);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(QueuePut(q, 4, 5, 6), SYS_OK);
    EXPECT_EQ(QueueGet(q, nullptr, -1), SYSERR_BAD_ARG2);
    ASSERT_EQ(QueueGet(q, &it, 0), SYS_OK) << "the failed get consumed nothing";
    EXPECT_EQ(it.value, 6u);
    QueueDestroy(q);
}

TEST(Queue, DestroyDropsHeldItems) {
    SysQueue* q = QueueCreate(5);
    ASSERT_NE(q, nullptr);
    for (uint32_t i = 0; i < 5; ++i)
        QueuePut(q, 0, 0, i);
    EXPECT_EQ(QueueDestroy(q), SYS_OK); // ASan checks nothing leaks
}

TEST(Queue, LargestCapacityWorks) {
    // 65535 is the highest 16-bit value; one more wraps to 0 in that width, so counts and indexes
    // are tested at their edge.
    SysQueue* q = QueueCreate(65535);
    ASSERT_NE(q, nullptr);
    for (uint32_t i = 0; i < 65535; ++i)
        ASSERT_EQ(QueuePut(q, 0, 0, i), SYS_OK);
    EXPECT_EQ(QueuePut(q, 0, 0, 0), SYSERR_QUEUE_FULL);
    SysQueueItem it{};
    ASSERT_EQ(QueueGet(q, &it, 0), SYS_OK);
    EXPECT_EQ(it.value, 0u);
    QueueDestroy(q);
}

} // namespace
