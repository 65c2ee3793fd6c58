// Out-of-memory at each C++ allocation of starting a direct print job: the
// start answers null with status DP_NO_MEMORY, throws nothing, leaks nothing
// (the ASan build checks leaks) and leaves no job open, so the next starts.
#include "directprint/directprint.h"

#include "failalloc.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

TEST(DirectPrintOutOfMemory, StartPrintAnswersNoMemory) {
    orvltest::ScopedInstance instance;
    DirectJob* j = nullptr;
    uint32_t error = 0;
    const int failures = orvltest::fail_each_allocation(
        [&] {
            error = 99;
            j = DrvXDirectJobStartPrint("Orvella", "Quarterly report", &error);
        },
        [&](long n, bool failed) {
            if (failed && !j) {
                EXPECT_EQ(uint32_t(DP_NO_MEMORY), error) << "allocation " << n;
            } else {
                ASSERT_NE(nullptr, j) << "allocation " << n;
                EXPECT_EQ(0u, error) << "allocation " << n;
                EXPECT_TRUE(DrvXDirectJobEnd(j, &error));
            }
        });
    EXPECT_GT(failures, 0);
    // No job was left open by a failed start.
    j = DrvXDirectJobStartPrint("Orvella", "After", &error);
    ASSERT_NE(nullptr, j);
    EXPECT_EQ(0u, error);
    EXPECT_TRUE(DrvXDirectJobEnd(j, &error));
}

} // namespace
