// The start order of the server's parts, the stop in reverse order, and the
// stop of the started parts when one does not start.
#include "ovs/ovs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs OvsInitialize and OvsShutdown over three fake parts and checks which calls they make. Each
// fake appends its sign and number to one shared string, so a whole run compares as text, and
// returns the code set for it. The fixture installs the fakes and afterwards puts the default
// parts back.
std::string trace;
uint16_t fail_start[3];
uint16_t fail_stop[3];

template <int I> uint16_t start() {
    trace += "+" + std::to_string(I);
    return fail_start[I];
}
template <int I> uint16_t stop() {
    trace += "-" + std::to_string(I);
    return fail_stop[I];
}

class OvsTest : public ::testing::Test {
protected:
    void SetUp() override {
        trace.clear();
        for (int i = 0; i < 3; ++i)
            fail_start[i] = fail_stop[i] = 0;
        orvl::ovs::set_parts({{start<0>, start<1>, start<2>}, {stop<0>, stop<1>, stop<2>}});
    }
    void TearDown() override { orvl::ovs::set_parts(orvl::ovs::default_parts()); }
};

TEST_F(OvsTest, StartsInOrderAndStopsInReverse) {
    EXPECT_EQ(OvsInitialize(), OVS_OK);
    EXPECT_EQ(trace, "+0+1+2");
    EXPECT_EQ(OvsShutdown(), OVS_OK);
    EXPECT_EQ(trace, "+0+1+2-2-1-0");
    trace.clear();
    EXPECT_EQ(OvsShutdown(), OVS_OK) << "nothing is started any more";
    EXPECT_EQ(trace, "");
}

TEST_F(OvsTest, APartThatDoesNotStartStopsTheOnesBeforeIt) {
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(failing);
        // Clears the trace and the previous round's failure code; without it part 0 would still
        // fail in round 1.
        SetUp();
        fail_start[failing] = 4;
        EXPECT_EQ(OvsInitialize(), OVS_START_FAILED);
        std::string want;
        for (int i = 0; i <= failing; ++i)
            want += "+" + std::to_string(i);
        // The part that failed is not stopped itself: with failing = 2 the trace is +0+1+2-1-0.
        for (int i = failing - 1; i >= 0; --i)
            want += "-" + std::to_string(i);
        EXPECT_EQ(trace, want);
        trace.clear();
        EXPECT_EQ(OvsShutdown(), OVS_OK);
        EXPECT_EQ(trace, "");
    }
}

TEST_F(OvsTest, AFailedStopIsReportedAndTheOthersStillStop) {
    ASSERT_EQ(OvsInitialize(), OVS_OK);
    // The middle part fails to stop, so the -0 in the trace shows that the stop went on.
    fail_stop[1] = 1;
    EXPECT_EQ(OvsShutdown(), OVS_STOP_FAILED);
    EXPECT_EQ(trace, "+0+1+2-2-1-0");
}

} // namespace
