// Every C++ allocation of starting a document and of a pass-through write
// failing in turn: the call answers its failure (no job, or 0 with nothing
// counted as written) and throws nothing; a call that goes through does what
// it does without failures.
#include "fakeprinter.h"

#include "failalloc.h"

#include <gtest/gtest.h>

#include <memory>

using namespace orvl::inkspool;
using inktest::FakePrinter;

namespace {

// A multi-function queue on a local port: mode commands, then pass-through.
std::unique_ptr<FakePrinter> queue() {
    auto p = std::make_unique<FakePrinter>();
    p->dwords = {{"IsOrvella", 1}, {"IsOVDeviceMono", 0}};
    p->written.reserve(1 << 16);
    p->writeCalls.reserve(1 << 10);
    return p;
}

TEST(InkSpoolOutOfMemory, StartDocAnswersNoJob) {
    std::unique_ptr<FakePrinter> printer;
    const int failures = orvltest::fail_each_allocation_of(
        [&] { printer = queue(); }, [&] { return DrvSplStartDoc(printer.get(), 3); },
        [&](long n, DrvSplJob* job, bool failed) {
            if (!job) {
                EXPECT_TRUE(failed) << n;
                return;
            }
            EXPECT_EQ(1,
                      DrvSplWritePrinter(job, reinterpret_cast<const uint8_t*>("data"), 4, nullptr))
                << n;
            EXPECT_EQ(1, DrvSplClose(job)) << n;
        });
    EXPECT_GT(failures, 0);
}

// A paper command passed through is rewritten in a copy of the write.
TEST(InkSpoolOutOfMemory, PassThroughWriteAnswersZero) {
    const std::vector<uint8_t> cmd = {0x1B, 0x28, 0x6C, 2, 0, 0x10, 0x00, 0x1B, 0x28, 0x65, 0};
    std::vector<uint8_t> want = cmd;
    want[5] = 0x11;
    std::unique_ptr<FakePrinter> printer;
    DrvSplJob* job = nullptr;
    size_t before = 0;
    uint32_t written = 0;
    const int failures = orvltest::fail_each_allocation_of(
        [&] {
            printer = queue();
            job = DrvSplStartDoc(printer.get(), 3);
            ASSERT_NE(nullptr, job);
            ASSERT_EQ(1, DrvSplWritePrinter(job, cmd.data(), 3, nullptr)); // the mode write
            before = printer->written.size();
            written = 99;
        },
        [&] { return DrvSplWritePrinter(job, cmd.data(), uint32_t(cmd.size()), &written); },
        [&](long n, int32_t r, bool failed) {
            if (r == 0) {
                EXPECT_TRUE(failed) << n;
                EXPECT_EQ(0u, written) << n;
            } else {
                EXPECT_EQ(1, r) << n;
                EXPECT_EQ(cmd.size(), written) << n;
                EXPECT_EQ(want, std::vector<uint8_t>(printer->written.begin() + long(before),
                                                     printer->written.end()))
                    << n;
            }
            DrvSplClose(job);
        });
    EXPECT_GT(failures, 0);
}

} // namespace
