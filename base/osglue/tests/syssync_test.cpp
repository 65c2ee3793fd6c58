// Semaphores, mutexes, threads and the shared close function.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include <unistd.h>

#include "osglue/osglue.h"

namespace {

// Exercises semaphores, mutexes and threads, which share one style of handle: SemTake also waits
// for a thread to end, and the destroy functions accept handles of another kind. Small start
// functions run on second threads and receive a handle or a struct from the test's stack through
// their void pointer. Semaphores and waits on thread handles put the steps of the two sides in
// order, so most results do not depend on timing. The last test checks mutex use during process
// exit and therefore runs in a child process.
TEST(Semaphore, StartsAtZeroAndCountsToItsMaximum) {
    SysSemaphore s = SemCreate(2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SemTake(s, 0), SYSERR_TIMEOUT);
    EXPECT_EQ(SemSignal(s), SYS_OK);
    EXPECT_EQ(SemSignal(s), SYS_OK);
    // The count is already 2 of 2. The signal must fail without changing it, which the two
    // successful takes and the time-out below confirm.
    EXPECT_EQ(SemSignal(s), SYSERR_FAILED) << "signal at the maximum";
    EXPECT_EQ(SemTake(s, 0), SYS_OK);
    EXPECT_EQ(SemTake(s, 0), SYS_OK);
    EXPECT_EQ(SemTake(s, 0), SYSERR_TIMEOUT) << "the refused signal did not count";
    EXPECT_EQ(SemDestroy(s), SYS_OK);
}

TEST(Semaphore, MaximumBelowOneIsRefused) {
    EXPECT_EQ(SemCreate(0), nullptr);
    EXPECT_EQ(SemCreate(-5), nullptr);
}

TEST(Semaphore, ShortTimeOutReportsTen) {
    SysSemaphore s = SemCreate(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SemTake(s, 20), SYSERR_TIMEOUT);
    SemDestroy(s);
}

// The pause makes it likely that the test already waits. An early signal would be kept in the
// count, so the outcome is the same.
int signal_later(void* arg) {
    ThreadRelinquish(30);
    SemSignal(static_cast<SysSemaphore>(arg));
    return 0;
}

TEST(Semaphore, WaitWithoutLimitEndsWhenSignalled) {
    SysSemaphore s = SemCreate(1);
    ASSERT_NE(s, nullptr);
    SysThread t = ThreadCreate(signal_later, s);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(SemTake(s, -1), SYS_OK);
    // This wait also makes sure that the thread has finished with the semaphore before it is
    // destroyed.
    EXPECT_EQ(SemTake(t, -1), SYS_OK) << "waiting on a thread handle ends when the thread ends";
    EXPECT_EQ(ThreadDestroy(t), SYS_OK);
    EXPECT_EQ(SemDestroy(s), SYS_OK);
}

// Closing is one function for every handle kind; a second close answers 7.
struct CloseCase {
    const char* name;
    // Plain function pointers, so lambdas without captures and the destroy functions can go into
    // the table directly.
    SysHandle (*make)();
    SysResult (*close)(SysHandle);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CloseCase; failures then print the name instead of raw bytes.
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

int quick(void*) {
    return 0;
}

// The last two rows close a handle with the function of another kind, which must work as well.
const CloseCase kCloseCases[] = {
    {"semaphore_by_SemDestroy", [] { return SemCreate(1); }, SemDestroy},
    {"mutex_by_MutexDestroy", [] { return MutexCreate(); }, MutexDestroy},
    {"thread_by_ThreadDestroy", [] { return ThreadCreate(quick, nullptr); }, ThreadDestroy},
    {"mutex_by_SemDestroy", [] { return MutexCreate(); }, SemDestroy},
    {"semaphore_by_ThreadDestroy", [] { return SemCreate(3); }, ThreadDestroy},
};

class DoubleClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(DoubleClose, SecondCloseAnswersSeven) {
    const CloseCase& c = GetParam();
    SysHandle h = c.make();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(c.close(h), SYS_OK);
    // h still holds its old non-null value, so the refusal has to come from knowing that the
    // handle is closed, not from a null check.
    EXPECT_EQ(c.close(h), SYSERR_CLOSE);
    // A closed handle is dead for every other call as well.
    EXPECT_EQ(SemSignal(h), SYSERR_FAILED);
    EXPECT_EQ(SemTake(h, 0), SYSERR_FAILED);
    EXPECT_EQ(MutexTake(h, 0), SYSERR_FAILED);
    EXPECT_EQ(MutexRelease(h), SYSERR_FAILED);
}

// The returned string becomes part of the test name, so every name in the table must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, DoubleClose, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Handles, ClosedHandleStaysDeadAfterItsSlotIsReused) {
    SysSemaphore a = SemCreate(1);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(SemDestroy(a), SYS_OK);
    SysSemaphore b = SemCreate(1); // likely takes the same slot
    ASSERT_NE(b, nullptr);
    // Were the two values equal, a caller still keeping the old handle would act on the new
    // semaphore.
    EXPECT_NE(a, b);
    EXPECT_EQ(SemSignal(a), SYSERR_FAILED);
    EXPECT_EQ(SemDestroy(a), SYSERR_CLOSE);
    // b has a maximum of 1, so this succeeds only if the signal through the stale handle did not
    // reach b.
    EXPECT_EQ(SemSignal(b), SYS_OK);
    EXPECT_EQ(SemDestroy(b), SYS_OK);
}

TEST(Handles, NullAndMadeUpHandlesGetCodes) {
    EXPECT_EQ(SemSignal(nullptr), SYSERR_FAILED);
    EXPECT_EQ(SemTake(nullptr, -1), SYSERR_FAILED) << "must not wait on nothing";
    EXPECT_EQ(MutexTake(nullptr, -1), SYSERR_FAILED);
    EXPECT_EQ(MutexRelease(nullptr), SYSERR_FAILED);
    EXPECT_EQ(SemDestroy(nullptr), SYSERR_CLOSE);
    EXPECT_EQ(MutexDestroy(nullptr), SYSERR_CLOSE);
    EXPECT_EQ(ThreadDestroy(nullptr), SYSERR_CLOSE);
    auto made_up = reinterpret_cast<SysHandle>(static_cast<uintptr_t>(0x123456789abcULL));
    // The value is not null but no create call returned it. The wait has no limit, so accepting it
    // could hang the test.
    EXPECT_EQ(SemTake(made_up, -1), SYSERR_FAILED);
    EXPECT_EQ(SemDestroy(made_up), SYSERR_CLOSE);
}

// Closing works across kinds, but signal and release do not: each must refuse a handle of the
// other kind.
TEST(Handles, SignalOnAMutexFails) {
    SysMutex m = MutexCreate();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(SemSignal(m), SYSERR_FAILED);
    SysSemaphore s = SemCreate(1);
    EXPECT_EQ(MutexRelease(s), SYSERR_FAILED);
    MutexDestroy(m);
    SemDestroy(s);
}

TEST(Mutex, IsRecursiveForItsOwner) {
    SysMutex m = MutexCreate();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MutexTake(m, 0), SYS_OK);
    EXPECT_EQ(MutexTake(m, 0), SYS_OK);
    EXPECT_EQ(MutexRelease(m), SYS_OK);
    EXPECT_EQ(MutexRelease(m), SYS_OK);
    // Takes are counted: two takes need two releases, and the third release finds the count at
    // zero.
    EXPECT_EQ(MutexRelease(m), SYSERR_FAILED) << "no longer owned";
    EXPECT_EQ(MutexDestroy(m), SYS_OK);
}

// Carries the handles to the probing thread and its two results back. The results stay -1 until
// that thread stores them.
struct Probe {
    SysMutex m;
    SysSemaphore done;
    std::atomic<int> take{-1};
    std::atomic<int> release{-1};
};

int probe_other_thread(void* arg) {
    auto* p = static_cast<Probe*>(arg);
    // Release is tried before take, because a take that wrongly succeeded would make this thread
    // the owner and its release valid.
    p->release = MutexRelease(p->m);
    // The limit must be 0: the owner keeps the mutex until done is signalled, so an endless wait
    // would deadlock both threads.
    p->take = MutexTake(p->m, 0);
    SemSignal(p->done);
    return 0;
}

TEST(Mutex, OtherThreadCanNeitherReleaseNorTakeIt) {
    Probe p;
    p.m = MutexCreate();
    p.done = SemCreate(1);
    ASSERT_EQ(MutexTake(p.m, -1), SYS_OK);
    SysThread t = ThreadCreate(probe_other_thread, &p);
    ASSERT_NE(t, nullptr);
    // Both results are stored before done is signalled, so they can be read after this wait.
    ASSERT_EQ(SemTake(p.done, -1), SYS_OK);
    EXPECT_EQ(p.release.load(), SYSERR_FAILED);
    EXPECT_EQ(p.take.load(), SYSERR_TIMEOUT);
    EXPECT_EQ(MutexRelease(p.m), SYS_OK);
    ThreadDestroy(t);
    MutexDestroy(p.m);
    SemDestroy(p.done);
}

// depth is how often the thread takes the mutex before it ends without a release.
struct Abandon {
    SysMutex m;
    int depth;
};

int take_and_leave(void* arg) {
    auto* a = static_cast<Abandon*>(arg);
    for (int i = 0; i < a->depth; ++i)
        MutexTake(a->m, -1);
    return 0; // ends while holding the mutex
}

class Abandoned : public ::testing::TestWithParam<int> {};

// The dead thread's count must not pass to the new owner. With depth 3, the take below still
// starts at one, so the first release frees the mutex and the second fails.
TEST_P(Abandoned, MutexOfAnEndedThreadIsTakenWithZero) {
    Abandon a{MutexCreate(), GetParam()};
    ASSERT_NE(a.m, nullptr);
    SysThread t = ThreadCreate(take_and_leave, &a);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(SemTake(t, -1), SYS_OK); // the thread has ended
    EXPECT_EQ(MutexTake(a.m, 0), SYS_OK);
    // The caller owns it now, once: one release frees it.
    EXPECT_EQ(MutexRelease(a.m), SYS_OK);
    EXPECT_EQ(MutexRelease(a.m), SYSERR_FAILED);
    ThreadDestroy(t);
    MutexDestroy(a.m);
}

INSTANTIATE_TEST_SUITE_P(Depths, Abandoned, ::testing::Values(1, 3));

// taken reports that the mutex is held; go tells the holder to end.
struct Holder {
    SysMutex m;
    SysSemaphore taken, go;
};

int hold_until_go(void* arg) {
    auto* h = static_cast<Holder*>(arg);
    MutexTake(h->m, -1);
    SemSignal(h->taken);
    SemTake(h->go, -1);
    return 0; // ends while holding the mutex
}

TEST(Mutex, WaiterWithoutLimitGetsTheAbandonedMutex) {
    Holder h{MutexCreate(), SemCreate(1), SemCreate(1)};
    SysThread holder = ThreadCreate(hold_until_go, &h);
    ASSERT_NE(holder, nullptr);
    // Without this wait the test could take the mutex before the holder does, and nothing would
    // have been abandoned.
    ASSERT_EQ(SemTake(h.taken, -1), SYS_OK);
    // Let the holder end a little later, while this thread already waits.
    SysThread later = ThreadCreate(
        [](void* arg) {
            ThreadRelinquish(20);
            SemSignal(static_cast<Holder*>(arg)->go);
            return 0;
        },
        &h);
    ASSERT_NE(later, nullptr);
    // The holder never releases, so this wait can end only through the holder's end.
    EXPECT_EQ(MutexTake(h.m, -1), SYS_OK);
    EXPECT_EQ(MutexRelease(h.m), SYS_OK);
    // Both threads use h on this stack frame, so they must end before it goes away.
    EXPECT_EQ(SemTake(holder, -1), SYS_OK);
    EXPECT_EQ(SemTake(later, -1), SYS_OK);
    ThreadDestroy(holder);
    ThreadDestroy(later);
    MutexDestroy(h.m);
    SemDestroy(h.taken);
    SemDestroy(h.go);
}

TEST(Mutex, ClosingAHeldMutexIsSafe) {
    SysMutex m = MutexCreate();
    ASSERT_EQ(MutexTake(m, 0), SYS_OK);
    EXPECT_EQ(MutexDestroy(m), SYS_OK);
    // Even the thread that held the mutex gets a refusal once the handle is closed.
    EXPECT_EQ(MutexRelease(m), SYSERR_FAILED);
}

int exit_code_seven(void* arg) {
    *static_cast<std::atomic<int>*>(arg) = 7;
    return 7;
}

TEST(Thread, RunsTheStartFunctionWithItsArgument) {
    std::atomic<int> seen{0};
    SysThread t = ThreadCreateEx(exit_code_seven, &seen);
    ASSERT_NE(t, nullptr);
    // The thread writes to a local variable, so its end must come before the check and before the
    // function returns.
    ASSERT_EQ(SemTake(t, -1), SYS_OK);
    EXPECT_EQ(seen.load(), 7);
    EXPECT_EQ(ThreadDestroy(t), SYS_OK);
}

TEST(Thread, NullStartFunctionIsRefused) {
    EXPECT_EQ(ThreadCreate(nullptr, nullptr), nullptr);
}

TEST(Thread, DestroyingTheHandleDoesNotStopTheThread) {
    SysSemaphore go = SemCreate(1);
    SysSemaphore done = SemCreate(1);
    struct Pair {
        SysSemaphore go, done;
    } pair{go, done};
    SysThread t = ThreadCreate(
        [](void* arg) {
            auto* p = static_cast<Pair*>(arg);
            // Blocks until the test has closed the thread handle, so the close surely happens
            // before the thread is done.
            SemTake(p->go, -1);
            SemSignal(p->done);
            return 0;
        },
        &pair);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ThreadDestroy(t), SYS_OK);
    EXPECT_EQ(SemSignal(go), SYS_OK);
    // With t closed, this semaphore is the only way left to see that the thread carried on.
    EXPECT_EQ(SemTake(done, -1), SYS_OK) << "the thread ran on after its handle closed";
    SemDestroy(go);
    SemDestroy(done);
}

TEST(Thread, RelinquishReturnsZero) {
    EXPECT_EQ(ThreadRelinquish(0), SYS_OK);
    EXPECT_EQ(ThreadRelinquish(1), SYS_OK);
    EXPECT_EQ(ThreadRelinquish(-1), SYS_OK) << "a negative time does not sleep forever";
}

TEST(Thread, CurrentThreadIdDiffersBetweenThreads) {
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer.
    static std::atomic<uint32_t> other{0};
    uint32_t mine = OvGetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(mine, OvGetCurrentThreadId());
    SysThread t = ThreadCreate(
        [](void*) {
            other = OvGetCurrentThreadId();
            return 0;
        },
        nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(SemTake(t, -1), SYS_OK);
    EXPECT_NE(other.load(), 0u);
    EXPECT_NE(other.load(), mine);
    ThreadDestroy(t);
}

TEST(OvDebMsg, DiscardsAndAnswersZero) {
    EXPECT_EQ(OvDebMsg("value %d %s", 3, "x"), 0);
}

} // namespace

// An exit hook runs after the exiting thread's own state is gone (the
// client library logs out from one): taking and releasing a mutex there
// still works and touches no freed memory (the sanitizer build checks).
void take_at_exit() {
    // An exit hook returns nothing, so the outcome travels as the exit code. _exit is used because
    // calling std::exit again from a hook is undefined.
    SysMutex m = MutexCreate();
    // Two takes, two releases and a refused third show that ownership counting still works at this
    // point.
    const bool ok = m && MutexTake(m, 0) == SYS_OK && MutexTake(m, 0) == SYS_OK &&
                    MutexRelease(m) == SYS_OK && MutexRelease(m) == SYS_OK &&
                    MutexRelease(m) == SYSERR_FAILED && MutexDestroy(m) == SYS_OK;
    if (!ok)
        _exit(3);
}

TEST(MutexExitTest, AnExitHookTakesAMutexAfterTheThreadsStateIsGone) {
    // Runs the block in a child process, as std::exit would end the test program. A failed hook
    // turns the expected code 0 into 3.
    EXPECT_EXIT(
        {
            // The thread's state exists before the hook is registered, so
            // it is destroyed before the hook runs.
            SysMutex first = MutexCreate();
            MutexTake(first, 0);
            MutexRelease(first);
            std::atexit(take_at_exit);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
