// Every C++ allocation of opening a coded job failing in turn: the open
// answers its failure with no job left open and throws nothing; an open that
// goes through spools the page as without failures. (A page's writes take
// no memory of their own.)
#include "spoolkit.h"

#include "failalloc.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace spooltest;

namespace {

constexpr uint32_t kWidth = 800, kHeight = 40;

// The sink never allocates while a call runs: its room is made beforehand.
void make_room(Sink& s) {
    s.bytes.clear();
    s.calls.clear();
    s.bytes.reserve(1 << 20);
    s.calls.reserve(1 << 14);
}

// The rest of the page after the open, and the decoded page.
std::vector<uint8_t> finish(OVJOB job, Driver& d, Sink& sink, const std::vector<uint8_t>& page) {
    EXPECT_FALSE(OVIsFailure(int16_t(OVStartSpoolPage(job, &d))));
    EXPECT_FALSE(OVIsFailure(int16_t(OVWriteSpool(job, page.data(), uint16_t(page.size()), &d))));
    EXPECT_FALSE(OVIsFailure(int16_t(OVEndSpoolPage(job, &d))));
    EXPECT_EQ(OV_SUCCESS, OVCloseJob(job, &d));
    const Parsed p = ParseStream(sink.bytes);
    EXPECT_TRUE(p.ok) << p.error;
    return p.pages.size() == 1 ? Decode(p.pages[0], 0x4104, kWidth) : std::vector<uint8_t>();
}

TEST(SpoolBridgeOutOfMemory, OpenAnswersOpenFailureAndLeavesNoJob) {
    orvltest::ScopedInstance inst;
    const std::vector<uint8_t> page = Page(kWidth / 8, kHeight, 2);
    Driver d = Model(44, kWidth, kHeight);
    Sink sink;
    OVJOB job = 0;
    const OVJOB user = reinterpret_cast<uintptr_t>(&sink);
    const int failures = orvltest::fail_each_allocation_of(
        [&] {
            make_room(sink);
            job = user;
        },
        [&] { return OVOpenJobEx("a", "t", 0, &d, Driver::Query, Sink::Write, &job); },
        [&](long n, uint16_t r, bool failed) {
            if (r == OV_OPEN_FAILURE) {
                EXPECT_TRUE(failed) << n;
                EXPECT_EQ(user, job) << n;
                return;
            }
            ASSERT_EQ(OV_SUCCESS, r) << n;
            EXPECT_EQ(Inverted(page), finish(job, d, sink, page)) << n;
        });
    EXPECT_GT(failures, 0);
}

} // namespace
