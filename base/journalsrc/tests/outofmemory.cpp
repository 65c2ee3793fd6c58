// Out-of-memory at each C++ allocation of registering a source and logging
// an event: the calls answer failure, throw nothing and leak nothing (the
// ASan build checks leaks).
#include <gtest/gtest.h>

#include "failalloc.h"
#include "journalsrc/eventsink.h"
#include "journalsrc/journalsrc.h"
#include "osglue/profile.h"
#include "testsupport.h"

namespace {

class EventSourceOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::journalsrc::use_memory_sink(true);
        orvl::journalsrc::clear_recorded_events();
        // A name too long for the string's own buffer, so that it allocates.
        ASSERT_EQ(WrtProfileString("SERVER-SERVICE", "Service Name",
                                   "Orvella Document Server of the second floor"),
                  0);
    }
    void TearDown() override { orvl::journalsrc::use_memory_sink(false); }
    orvltest::ScopedInstance inst;
};

TEST_F(EventSourceOutOfMemory, RegisteringAnswersNullOrAWorkingHandle) {
    // Short of memory the setting may read as its default (no name), so a
    // failed run answers null or a handle that works.
    EventLogHandle h = nullptr;
    EXPECT_GT(orvltest::fail_each_allocation([&] { h = NTERegisterEventSource(); },
                                             [&](long n, bool failed) {
                                                 if (!failed) {
                                                     ASSERT_NE(h, nullptr);
                                                 } else if (h) {
                                                     EXPECT_NE(NTEDERegisterEventSource(h), 0)
                                                         << "allocation " << n;
                                                 }
                                             }),
              0);
    const char* text[] = {"started"};
    int logged = 0;
    EXPECT_GT(
        orvltest::fail_each_allocation(
            [&] { logged = NTEEventMessage(h, JOURNAL_TYPE_INFORMATION, 1, 1, 0, text, nullptr); },
            [&](long n, bool failed) { EXPECT_EQ(logged, failed ? 0 : 1) << "allocation " << n; }),
        0);
    ASSERT_EQ(orvl::journalsrc::recorded_events().size(), 1u)
        << "only the run without a failure logged";
    EXPECT_EQ(orvl::journalsrc::recorded_events()[0].source,
              "Orvella Document Server of the second floor");
    EXPECT_NE(NTEDERegisterEventSource(h), 0);
}

} // namespace
