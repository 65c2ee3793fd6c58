// The activation switch read with each allocation failing in turn. The
// switch is read once per process: a test that finds it read already is
// skipped (ctest runs each test in a process of its own).
#include "failalloc.h"
#include "indexwire/isrserver.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

constexpr IsrDefs::ISTAT kOk = IsrDefs::OK_STATUS;

// Whether the switch is still to be read: a read with its first allocation
// failing found something to allocate.
template <class Read> bool still_unread(Read read) {
    orvltest::fail_allocation_after(0);
    read();
    return orvltest::stop_failing();
}

// A first read that runs out of memory is no switch that is on: with the
// switch stored off, every run answers 0.
TEST(ActivationOutOfMemory, AFailedReadLeavesIndexingOff) {
    orvltest::ScopedInstance inst;
    ASSERT_EQ(0, WrtProfileString("EDMS", "Edms Activation Flag", "0"));
    if (!still_unread([] { return IsrServerApi::IsEdmsActive(); }))
        GTEST_SKIP() << "the switch was read before in this process";
    const int failures = orvltest::fail_each_allocation_of(
        [] {}, [] { return IsrServerApi::IsEdmsActive(); },
        [](long n, int active, bool) { EXPECT_EQ(0, active) << "allocation " << n; });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(0, IsrServerApi::IsEdmsActive());
}

// A first read that runs out of memory answers 11 and 0 and is not cached:
// with memory again the stored switch is read.
TEST(ActivationOutOfMemory, AFailedReadIsNotCached) {
    orvltest::ScopedInstance inst;
    ASSERT_EQ(0, WrtProfileString("EDMS", "Edms Activation Flag", "1"));
    const auto read = [] {
        int active = -1;
        const IsrDefs::ISTAT st = IsrServerApi::EdmsActivation(&active);
        return std::pair(st, active);
    };
    if (!still_unread(read))
        GTEST_SKIP() << "the switch was read before in this process";
    const int failures = orvltest::fail_each_allocation_of(
        [] {}, read,
        [](long n, std::pair<IsrDefs::ISTAT, int> r, bool failed) {
            if (failed && r.first != kOk) {
                EXPECT_EQ(IsrDefs::MEMORY_ALLOCATION_ERROR, r.first) << "allocation " << n;
                EXPECT_EQ(0, r.second) << "allocation " << n;
            } else {
                EXPECT_EQ(kOk, r.first) << "allocation " << n;
                EXPECT_EQ(1, r.second) << "allocation " << n;
            }
        });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(1, IsrServerApi::IsEdmsActive());
}

} // namespace
