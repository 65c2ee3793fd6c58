// Out of memory at each C++ allocation of the spooler entries: nothing is
// thrown out, a job that could not start leaves no file and answers 8, a
// failing later entry answers FALSE with 1803, and closing a job lets it go
// whatever memory allows (ASan checks the leaks).
#include "tcspooler/tcspooler.h"

#include "failalloc.h"
#include "journalsrc/journalsrc.h"
#include "tcraster/pageheader.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

using namespace orvl;

namespace {

std::vector<uint8_t> header_bytes() {
    tcraster::FaxPageHeader h;
    h.width = 1728;
    h.height = 40;
    h.bytesPerLine = 216;
    h.xResolution = 200;
    h.yResolution = 200;
    h.portrait = 1;
    h.docName = "Memo";
    std::vector<uint8_t> b(tcraster::kPageHeaderSize);
    tcraster::PackPageHeader(h, std::span<uint8_t, tcraster::kPageHeaderSize>(b.data(), b.size()));
    return b;
}

class SpoolerOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override { journalsrc::use_memory_sink(true); }
    void TearDown() override { journalsrc::use_memory_sink(false); }

    // The job files in the instance's fax folder.
    size_t fax_files() const {
        const std::filesystem::path dir = instance.home() + "/root/tmp/fax";
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(dir, ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }
    void remove_fax_files() const {
        std::filesystem::remove_all(instance.home() + "/root/tmp/fax");
    }

    orvltest::ScopedInstance instance;
    const std::vector<uint8_t> header = header_bytes();
    const std::vector<uint8_t> lines = std::vector<uint8_t>(216 * 40, 0xF0);
};

TEST_F(SpoolerOutOfMemory, AJobThatCannotStartAnswersEightAndLeavesNoFile) {
    const int failures = orvltest::fail_each_allocation_of(
        [] {},
        [&]() -> uint32_t {
            FaxSpoolJob* job = DrvSplStartDoc(nullptr, 7);
            if (!job)
                return tcspooler::last_error();
            tcspooler::CloseJob(job, false);
            return 0;
        },
        [&](long n, uint32_t r, bool failed) {
            if (r != 0 || !failed) {
                EXPECT_EQ(r, failed ? 8u : 0u) << "allocation " << n;
            }
            if (r != 0) {
                EXPECT_EQ(fax_files(), 0u) << "allocation " << n;
            }
            remove_fax_files();
        });
    EXPECT_GT(failures, 0);
}

TEST_F(SpoolerOutOfMemory, APageWrittenShortOfMemoryFailsWithTheEntrysError) {
    FaxSpoolJob* job = nullptr;
    // Each run writes one page into a job of its own: header, lines, end.
    const int failures = orvltest::fail_each_allocation_of(
        [&] {
            job = DrvSplStartDoc(nullptr, 9);
            ASSERT_NE(job, nullptr);
        },
        [&]() -> uint32_t {
            uint32_t written = 0;
            const bool ok =
                DrvSplStartPage(job) &&
                DrvSplWritePrinter(job, header.data(), uint32_t(header.size()), &written) &&
                DrvSplWritePrinter(job, lines.data(), uint32_t(lines.size()), &written) &&
                DrvSplEndPage(job);
            const uint32_t r = ok ? 0 : tcspooler::last_error();
            DrvSplEndDoc(job);
            if (tcspooler::last_error() != 0 && r == 0)
                return tcspooler::last_error();
            return r;
        },
        [&](long n, uint32_t r, bool failed) {
            if (r != 0 || !failed) {
                EXPECT_EQ(r, failed ? 1803u : 0u) << "allocation " << n;
            }
            tcspooler::CloseJob(job, false);
            job = nullptr;
            remove_fax_files();
        });
    EXPECT_GT(failures, 0);
}

TEST_F(SpoolerOutOfMemory, ClosingShortOfMemoryStillLetsTheJobGo) {
    // No redirector runs: the hand-over finds no slot, out of memory or not;
    // what counts is that the job and its event source go every time.
    FaxSpoolJob* job = nullptr;
    const int failures = orvltest::fail_each_allocation_of(
        [&] {
            job = DrvSplStartDoc(nullptr, 11);
            ASSERT_NE(job, nullptr);
            uint32_t written = 0;
            ASSERT_TRUE(DrvSplWritePrinter(job, header.data(), uint32_t(header.size()), &written));
            ASSERT_TRUE(DrvSplWritePrinter(job, lines.data(), uint32_t(lines.size()), &written));
            ASSERT_TRUE(DrvSplEndPage(job));
        },
        [&] {
            DrvSplClose(job);
            return tcspooler::last_error();
        },
        [&](long n, uint32_t r, bool failed) {
            if (!failed) {
                EXPECT_EQ(r, 0u) << "allocation " << n;
            }
            // The page file stays for whoever takes it up.
            EXPECT_EQ(fax_files(), 1u) << "allocation " << n;
            remove_fax_files();
        });
    EXPECT_GT(failures, 0);
}

} // namespace
