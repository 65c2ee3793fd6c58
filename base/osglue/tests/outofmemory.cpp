// Out-of-memory at each C++ allocation of the library's C calls (objects,
// settings, debug logs): they answer failure, throw nothing, leak nothing (the
// ASan build checks leaks) and keep working afterwards.
#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <string>

#include "failalloc.h"
#include "osglue/debuglog.h"
#include "osglue/osglue.h"
#include "testsupport.h"

namespace {

// Fails each allocation of `create` in turn; a failed run must answer null,
// a run without failure a handle, which `destroy` closes.
template <class Handle, class Create, class Destroy>
int fail_each_creation(Create create, Destroy destroy) {
    // The handle lives outside both lambdas because one run writes it and the check that follows
    // reads it. Callers want a count above 0, so a creation that met no failing allocation at all
    // cannot pass the test.
    Handle h = nullptr;
    return orvltest::fail_each_allocation([&] { h = create(); },
                                          [&](long n, bool failed) {
                                              if (failed) {
                                                  EXPECT_EQ(h, nullptr) << "allocation " << n;
                                              } else {
                                                  // ASSERT_NE returns only from this lambda, so a null
                                                  // handle from a run without failure is reported and
                                                  // never reaches `destroy`.
                                                  ASSERT_NE(h, nullptr);
                                              }
                                              // EXPECT_EQ above does not stop the check, so a
                                              // handle wrongly given out by a failed run is still
                                              // closed here and adds no leak to the report.
                                              if (h)
                                                  destroy(h);
                                          });
}

TEST(OutOfMemory, QueuesSemaphoresAndMutexesAnswerNull) {
    // The handle type is spelled out since the template cannot deduce it from the two lambdas.
    EXPECT_GT(fail_each_creation<SysQueue*>([] { return QueueCreate(16); },
                                            [](SysQueue* q) { QueueDestroy(q); }),
              0);
    EXPECT_GT(fail_each_creation<SysSemaphore>([] { return SemCreate(3); },
                                               [](SysSemaphore s) { SemDestroy(s); }),
              0);
    EXPECT_GT(fail_each_creation<SysMutex>([] { return MutexCreate(); },
                                           [](SysMutex m) { MutexDestroy(m); }),
              0);
}

// Atomic because the new threads add to it while the test thread reads it.
std::atomic<int> g_started{0};

int count_start(void*) {
    ++g_started;
    return 0;
}

TEST(OutOfMemory, AThreadThatCouldNotBeMadeNeverRuns) {
    int made = 0;
    EXPECT_GT(fail_each_creation<SysThread>([] { return ThreadCreate(count_start, nullptr); },
                                            [&](SysThread t) {
                                                // Only runs that gave a handle get here. The handle
                                                // is taken like a semaphore before it is destroyed,
                                                // so the count checked at the end includes this
                                                // thread's start.
                                                ++made;
                                                EXPECT_EQ(SemTake(t, -1), SYS_OK);
                                                ThreadDestroy(t);
                                            }),
              0);
    // One run, the last without a failure, hands out a thread. Since count_start also ran just
    // once, none of the failed runs started a thread behind the caller's back.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(g_started.load(), 1) << "only the thread that was handed out ran";
}

class SettingsOutOfMemory : public ::testing::Test {
protected:
    orvltest::ScopedInstance inst;
};

TEST_F(SettingsOutOfMemory, AWriteFailsWholeAndAReadGivesTheDefault) {
    // [Common] lives in the key store; a value longer than a string's own
    // buffer makes the calls allocate.
    const std::string value(100, 'v');
    SysResult written = SYS_OK;
    // Each write is checked by reading the key back. After a failed write the read must give
    // "none", which shows that no part of the 100 characters was stored.
    EXPECT_GT(orvltest::fail_each_allocation(
                  [&] { written = WrtProfileString("Common", "Long Value", value.c_str()); },
                  [&](long n, bool failed) {
                      char got[256];
                      ReadProfileStr("Common", "Long Value", got, sizeof got, "none");
                      if (!failed) {
                          EXPECT_EQ(written, SYS_OK);
                          EXPECT_EQ(got, value);
                      } else {
                          EXPECT_EQ(written, SYSERR_FAILED) << "allocation " << n;
                          EXPECT_STREQ(got, "none") << "allocation " << n;
                      }
                  }),
              0);
    // This second loop reads the value that the last, unfailed write above left in the store, so
    // the order of the two loops matters.
    char got[256];
    uint16_t length = 0;
    EXPECT_GT(orvltest::fail_each_allocation(
                  [&] { length = ReadProfileStr("Common", "Long Value", got, sizeof got, "none"); },
                  [&](long n, bool failed) {
                      // 4 is the length of "none". A failed allocation need not spoil the read, so
                      // a failed run may give either the full 100 characters or the default, but
                      // nothing in between; a run without failure must give the value.
                      if (!failed || length != 4)
                          EXPECT_EQ(std::string(got, length), value) << "allocation " << n;
                      else
                          EXPECT_STREQ(got, "none") << "allocation " << n;
                  }),
              0);
}

TEST_F(SettingsOutOfMemory, DebugLogCallsAnswerFailureAndKeepWorking) {
    // The setting is written before the first LogOpen, as the run without failure has to return a
    // real handle and not LOG_HANDLE_OFF.
    ASSERT_EQ(WrtProfileInt("Debug Log", "Enable", 1), SYS_OK);
    LogHandle log = LOG_HANDLE_OFF;
    EXPECT_GT(orvltest::fail_each_allocation([&] { log = LogOpen("oomtest"); },
                                             [&](long n, bool failed) {
                                                 // A failed run may still return a usable log. It is
                                                 // closed at once, so that only the handle of the
                                                 // last run stays open for the prints below.
                                                 if (!failed) {
                                                     ASSERT_NE(log, LOG_HANDLE_OFF);
                                                 } else if (log != LOG_HANDLE_OFF) {
                                                     EXPECT_EQ(LogClose(log), SYS_OK) << n;
                                                 }
                                             }),
              0);
    // The text before %d has 32 characters and the number 1 adds one, hence 33; a failed print
    // must answer 0.
    int16_t printed = 0;
    EXPECT_GT(orvltest::fail_each_allocation(
                  [&] { printed = LogPrintf(log, "a line long enough for the heap %d", 1); },
                  [&](long n, bool failed) {
                      EXPECT_EQ(printed, failed ? 0 : 33) << "allocation " << n;
                  }),
              0);
    // The same handle must still work after all the failed prints; "after" has 5 characters.
    EXPECT_EQ(LogPrintf(log, "after"), 5);
    EXPECT_EQ(LogClose(log), SYS_OK);
}

} // namespace
