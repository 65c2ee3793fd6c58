// Every C++ allocation of starting a document and of a pass-through write
// failing in turn: the call answers its failure (no job, or 0 with nothing
// counted as written) and throws nothing; a call that goes through does what
// it does without failures.
#include "fakeprinter.h"

#include "failalloc.h"
#include "testsupport.h"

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

// A mono page of 600-byte rows re-padded to the device's 638: a write that
// completes the row waiting from the last one, holds a whole row and leaves
// half of the next. A failed write spools nothing and keeps the waiting half,
// so the same write again gives the page a clean run gives.
TEST(InkSpoolOutOfMemory, RePaddedRowsAreAllOrNothing) {
    orvltest::ScopedInstance inst;
    constexpr uint32_t kRow = 600;
    RasterJobHeader h;
    h.paperSize = 1;
    h.xres = h.yres = 600;
    h.linesPerPage = 4;
    h.paperSource = 7;
    h.regular = 1;
    h.rowBytes = kRow;
    std::vector<uint8_t> header(kJobHeaderSize);
    PackJobHeader(h, header.data());
    std::vector<uint8_t> rows(4 * kRow);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>(i * 7 + i / kRow);
    const uint32_t first = kRow / 2, second = 2 * kRow;

    std::unique_ptr<FakePrinter> printer;
    DrvSplJob* job = nullptr;
    const auto start = [&] {
        printer = std::make_unique<FakePrinter>();
        job = DrvSplStartDoc(printer.get(), 3);
        ASSERT_NE(nullptr, job);
        ASSERT_EQ(1, DrvSplWritePrinter(job, header.data(), kJobHeaderSize, nullptr));
        DrvSplStartPage(job);
        ASSERT_EQ(1, DrvSplWritePrinter(job, rows.data(), first, nullptr));
    };
    const auto middle = [&](uint32_t* written) {
        return DrvSplWritePrinter(job, rows.data() + first, second, written);
    };
    // The rest of the page, then the job's end; what the printer got.
    const auto finish = [&] {
        EXPECT_EQ(1, DrvSplWritePrinter(job, rows.data() + first + second,
                                        uint32_t(rows.size()) - first - second, nullptr));
        DrvSplEndPage(job);
        DrvSplEndDoc(job);
        EXPECT_EQ(1, DrvSplClose(job));
        return printer->written;
    };
    start();
    ASSERT_EQ(1, middle(nullptr));
    const std::vector<uint8_t> clean = finish();
    ASSERT_FALSE(clean.empty());

    uint32_t written = 0;
    const int failures = orvltest::fail_each_allocation_of(
        [&] {
            start();
            written = 99;
        },
        [&] { return middle(&written); },
        [&](long n, int32_t r, bool failed) {
            if (r == 0) {
                EXPECT_TRUE(failed) << n;
                EXPECT_EQ(0u, written) << n;
                EXPECT_EQ(1, middle(nullptr)) << n;
            } else {
                EXPECT_EQ(1, r) << n;
                EXPECT_EQ(second, written) << n;
            }
            EXPECT_EQ(clean, finish()) << n;
        });
    EXPECT_GT(failures, 0);
}

} // namespace
