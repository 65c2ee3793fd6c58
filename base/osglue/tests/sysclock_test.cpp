// The process clock and ORVL_TIME_SCALE: long time-outs end early when the
// clock is scaled; 0 and -1 keep their meaning. Bounds are generous on
// purpose: only the order of magnitude is checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "osglue/osglue.h"

namespace {

using Real = std::chrono::steady_clock;

// Checks that waits, sleeps and the tick all follow one clock whose speed can be multiplied. Each
// timed test takes real time from steady_clock through seconds_since and scaled time from GetTime,
// so it can show that a wait was short in reality yet full length by the tick. The factor is
// shared by the whole process, so the environment tests set the variable, reload, and undo both
// afterwards.
double seconds_since(Real::time_point t0) {
    return std::chrono::duration<double>(Real::now() - t0).count();
}

class ScaleFromEnv : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORVL_TIME_SCALE", "1000", 1);
        orvl::osglue::clock::reload_from_env();
    }
    void TearDown() override {
        // The variable goes first, so that the reload finds it unset and later tests do not
        // inherit the factor of 1000.
        unsetenv("ORVL_TIME_SCALE");
        orvl::osglue::clock::reload_from_env();
    }
};

TEST_F(ScaleFromEnv, IsReadFromTheEnvironment) {
    EXPECT_DOUBLE_EQ(orvl::osglue::clock::scale(), 1000.0);
}

TEST_F(ScaleFromEnv, ThirtySecondSemaphoreTimeOutEndsFast) {
    SysSemaphore s = SemCreate(1);
    ASSERT_NE(s, nullptr);
    auto t0 = Real::now();
    uint32_t tick0 = GetTime();
    // Nothing signals s, so the wait must run out: 30000 ms at factor 1000 is about 30 ms of real
    // time.
    EXPECT_EQ(SemTake(s, 30000), SYSERR_TIMEOUT);
    EXPECT_LT(seconds_since(t0), 10.0);
    EXPECT_GE(GetTime() - tick0, 30000u) << "the tick runs on the same scaled clock";
    SemDestroy(s);
}

TEST_F(ScaleFromEnv, MutexAndQueueTimeOutsAreScaledToo) {
    SysMutex m = MutexCreate();
    // Held here for the whole test, so the take in the other thread can only end by its time-out.
    ASSERT_EQ(MutexTake(m, 0), SYS_OK);
    struct Arg {
        SysMutex m;
        SysResult r;
    } arg{m, 0};
    SysThread t = ThreadCreate(
        [](void* p) {
            auto* a = static_cast<Arg*>(p);
            a->r = MutexTake(a->m, 60000);
            return 0;
        },
        &arg);
    ASSERT_NE(t, nullptr);
    auto t0 = Real::now();
    // A thread handle is waited on like a semaphore. Once this returns SYS_OK the thread has
    // ended, and arg can be read without a lock.
    ASSERT_EQ(SemTake(t, -1), SYS_OK);
    EXPECT_EQ(arg.r, SYSERR_TIMEOUT);
    SysQueue* q = QueueCreate(1);
    SysQueueItem it{};
    EXPECT_EQ(QueueGet(q, &it, 60000), SYSERR_TIMEOUT);
    EXPECT_LT(seconds_since(t0), 10.0);
    QueueDestroy(q);
    ThreadDestroy(t);
    MutexRelease(m);
    MutexDestroy(m);
}

TEST_F(ScaleFromEnv, RelinquishSleepsScaled) {
    auto t0 = Real::now();
    uint32_t tick0 = GetTime();
    ThreadRelinquish(60000);
    EXPECT_LT(seconds_since(t0), 10.0);
    EXPECT_GE(GetTime() - tick0, 60000u);
}

TEST_F(ScaleFromEnv, ZeroOnlyTestsAndMinusOneWaitsForTheSignal) {
    SysSemaphore s = SemCreate(1);
    auto t0 = Real::now();
    EXPECT_EQ(SemTake(s, 0), SYSERR_TIMEOUT);
    SysThread t = ThreadCreate(
        [](void* p) {
            ThreadRelinquish(5000); // 5 ms of real time at this scale
            SemSignal(static_cast<SysSemaphore>(p));
            return 0;
        },
        s);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(SemTake(s, -1), SYS_OK);
    EXPECT_LT(seconds_since(t0), 10.0);
    // The wait above can return while the other thread is still inside SemSignal, so its end is
    // awaited before s is destroyed.
    SemTake(t, -1);
    ThreadDestroy(t);
    SemDestroy(s);
}

class UnusableScale : public ::testing::TestWithParam<const char*> {};

TEST_P(UnusableScale, FallsBackToRealTime) {
    setenv("ORVL_TIME_SCALE", GetParam(), 1);
    orvl::osglue::clock::reload_from_env();
    EXPECT_DOUBLE_EQ(orvl::osglue::clock::scale(), 1.0);
    unsetenv("ORVL_TIME_SCALE");
    orvl::osglue::clock::reload_from_env();
}

// "0.5" is a number but below 1, and "12x" starts with one; both must give 1.0, not 0.5 or 12.
INSTANTIATE_TEST_SUITE_P(Values, UnusableScale,
                         ::testing::Values("", "abc", "0", "-5", "0.5", "12x", "nan", "inf"));

TEST(Clock, ScopedScaleRestoresTheFactor) {
    double before = orvl::osglue::clock::scale();
    {
        orvl::osglue::clock::ScopedScale s(50);
        EXPECT_DOUBLE_EQ(orvl::osglue::clock::scale(), 50.0);
    }
    EXPECT_DOUBLE_EQ(orvl::osglue::clock::scale(), before);
}

TEST(Clock, ChangingTheScaleNeverMovesTheTickBack) {
    uint64_t a = orvl::osglue::clock::now_ms();
    orvl::osglue::clock::set_scale(1000);
    uint64_t b = orvl::osglue::clock::now_ms();
    // Slowing down is the risky direction: a tick computed as real time times factor would fall
    // from 10000 to 10 after 10 ms.
    orvl::osglue::clock::set_scale(1);
    uint64_t c = orvl::osglue::clock::now_ms();
    EXPECT_LE(a, b);
    EXPECT_LE(b, c);
}

TEST(Clock, TickDifferencesSurviveTheWrap) {
    // Put the 32-bit tick just before its wrap; differences stay right.
    uint32_t now = GetTime();
    // With now at 1000 this moves the tick to 0xFFFFFFFA, six steps before it wraps to 0.
    orvl::osglue::clock::advance_for_test(static_cast<int64_t>(0xFFFFFFFFu - now) - 5);
    uint32_t before = GetTime();
    orvl::osglue::clock::ScopedScale fast(1000);
    ThreadRelinquish(100);
    uint32_t after = GetTime();
    EXPECT_LT(after, before) << "the tick wrapped";
    // Unsigned subtraction absorbs the wrap: from 0xFFFFFFFA to 94 gives 100.
    EXPECT_GE(static_cast<uint32_t>(after - before), 100u);
    EXPECT_LT(static_cast<uint32_t>(after - before), 3600000u) << "not a huge unsigned jump";
}

} // namespace
