// Stream job calls with each allocation failing in turn: an open that runs
// out of memory answers JST_NO_MEMORY and takes nothing, so a ready job stays
// ready for the next device; an attribute write that runs out stores nothing.
#include "reqengine/jobs/serverjobs.h"

#include "failalloc.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace rj = orvl::reqengine::jobs;
using rj::StreamJobRef;

namespace {

// Repeats an open and an attribute write under failing allocations and checks that each call
// either succeeds whole or leaves the earlier state in place. One session produces the job and the
// other takes it as a device. The open test puts the job back to ready after each run, so that the
// next run starts from the same state.
constexpr uint32_t kProducer = 1, kDevice = 2;

TEST(StreamJobsOutOfMemory, ADeviceOpenThatRunsOutLeavesTheJobReady) {
    orvltest::ScopedInstance inst;
    ASSERT_EQ(0, rj::StreamJobsInitialize());
    StreamJobRef fax;
    ASSERT_EQ(0, rj::StreamJobOpen(kProducer, rj::STREAM_OPEN_NEW, 0, 0, &fax));
    // Little-endian 1 for attribute 1000, the job type; the device's open matches it against its
    // mask of 1.
    const std::vector<uint8_t> type{1, 0, 0, 0};
    ASSERT_EQ(0, rj::StreamJobWriteAttribute(fax, 1, 3, 1000, 0, type));
    ASSERT_EQ(0, rj::StreamJobSignalEvent(fax, 6500, 0));
    StreamJobRef got;
    const auto give_back = [&] {
        EXPECT_EQ(fax.get(), got.get());
        // Drops only the device's reference. The producer's entry keeps the job listed, so it can
        // be opened again.
        rj::StreamJobClose(kDevice, got);
        got.reset();
        // The open cleared the ready flag, so it is set again for the next run.
        ASSERT_EQ(0, rj::StreamJobSignalEvent(fax, 6500, 0));
    };
    const int runs = orvltest::fail_each_allocation_of(
        [] {}, [&] { return rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_NEXT_READY, 0, 1, &got); },
        [&](long n, uint16_t r, bool failed) {
            if (r != 0) {
                EXPECT_TRUE(failed) << "allocation " << n;
                EXPECT_EQ(rj::JST_NO_MEMORY, r) << "allocation " << n;
                // Still ready: the next open takes it.
                ASSERT_EQ(0, rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_NEXT_READY, 0, 1, &got))
                    << "allocation " << n;
            }
            // Reached after either outcome: `got` holds the job from the run itself or from the
            // retry above.
            give_back();
        });
    EXPECT_GT(runs, 0);
    rj::SessionEnded(kProducer);
    rj::SessionEnded(kDevice);
    rj::StreamJobsShutdown();
}

TEST(StreamJobsOutOfMemory, AnAttributeWriteThatRunsOutStoresNothing) {
    orvltest::ScopedInstance inst;
    ASSERT_EQ(0, rj::StreamJobsInitialize());
    StreamJobRef job;
    ASSERT_EQ(0, rj::StreamJobOpen(kProducer, rj::STREAM_OPEN_NEW, 0, 0, &job));
    // The values differ in length as well as content, so a partly replaced value would show. The
    // new one just fills the 64-byte read buffer below.
    const std::vector<uint8_t> old_value{1, 2, 3, 4}, new_value(64, 7);
    ASSERT_EQ(0, rj::StreamJobWriteAttribute(job, 1, 5, 1700, 0, old_value));
    // A new attribute, and one that holds a value already.
    for (const uint32_t attribute : {1701u, 1700u}) {
        const int runs = orvltest::fail_each_allocation_of(
            [] {}, [&] { return rj::StreamJobWriteAttribute(job, 1, 5, attribute, 0, new_value); },
            [&](long n, uint16_t r, bool failed) {
                uint8_t back[64] = {};
                uint16_t length = 0;
                uint8_t type = 0;
                const uint16_t read = rj::StreamJobReadAttribute(job, attribute, 0, sizeof back,
                                                                 &length, &type, back);
                if (r == 0) {
                    EXPECT_EQ(0, read);
                    EXPECT_EQ(new_value, std::vector<uint8_t>(back, back + length));
                    return;
                }
                EXPECT_TRUE(failed) << "allocation " << n;
                if (attribute == 1701u) {
                    // Attribute 1701 has no value before the first run, so a read that succeeds
                    // after a failed write would mean something was stored.
                    EXPECT_NE(0, read) << "allocation " << n << ": a value stored";
                } else {
                    EXPECT_EQ(old_value, std::vector<uint8_t>(back, back + length))
                        << "allocation " << n;
                }
            });
        EXPECT_GT(runs, 0) << attribute;
        // After the failures the same attribute must still accept a write, which shows that
        // neither its lock nor the map was left unusable.
        ASSERT_EQ(0, rj::StreamJobWriteAttribute(job, 1, 5, attribute, 0, old_value));
    }
    // Gives back the only reference and unlinks the job, so the session's end below finds nothing
    // of it to release; `job` itself keeps the memory until the test returns.
    rj::StreamJobClose(kProducer, job);
    rj::SessionEnded(kProducer);
    rj::StreamJobsShutdown();
}

} // namespace
