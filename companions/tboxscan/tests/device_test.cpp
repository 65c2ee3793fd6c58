// The device as a scan source, over the real daemon on the emulator: listed
// after SANE's devices, a black-and-white, grey or colour page through a
// host-initiated scan job becomes a BMP of the window's size holding the
// emulator's page, and the server lost mid-scan ends the job with a status
// and leaves no file.
#include "tboxscan/scan_job.h"

#include "device_page.h"
#include "devicedesk.h"
#include "job_doubles.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

using namespace orvl::tboxscan;
using jobtest::RecordingHost;

class DeviceSourceTest : public orvltest::DeviceDeskTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DeviceDeskTest::SetUp());
        // One page in the emulator's feeder.
        ASSERT_EQ(control("scanner 0 1"), "OK");
        folder = home.file("quickbar");
    }

    std::unique_ptr<ScanJob> make_job(JobHost* host, std::uint32_t image_type = 1,
                                      std::uint32_t height_mm = 55) {
        JobContext c;
        c.tool = 32784;
        c.settings.kind = 3;
        c.settings.enabled = 1;
        c.settings.file_type = 0;           // BMP
        c.settings.image_type = image_type; // 0 black and white, 1 grey, 2 colour
        c.settings.resolution = 2;          // 150 dpi
        c.settings.paper = 5;               // 90 x 55 mm
        c.settings.width = 90;
        c.settings.height = height_mm;
        c.settings.program = "/bin/true";
        c.temp_folder = folder;
        return MakeScanJob(std::move(c), MakeDeviceAndSaneManager(), host);
    }

    std::size_t files_left() {
        std::size_t n = 0;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }

    orvltest::TempDir home;
    std::string folder;
};

TEST_F(DeviceSourceTest, TheDeviceIsListedAsOrvellaAfterSanesDevices) {
    auto m = MakeDeviceAndSaneManager();
    ASSERT_EQ(m->Open(), 0u);
    const std::vector<SourceInfo> list = m->List();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().vendor, "Orvella");
    EXPECT_EQ(list.back().label().rfind("Orvella ", 0), 0u) << list.back().label();
    EXPECT_EQ(PickSource(list, "Orvella"), int(list.size()) - 1);
    EXPECT_NE(m->OpenSource(list.back().name), nullptr);
    m->Close();
}

// Black and white, grey and colour give a BMP of the window's size with the
// page's pixels: 90 x 55 mm at 150 dpi as the tool's pixels give it (531 x
// 324), lines of an even width, black-and-white ones of a multiple of 16;
// the window is centred on the 215.9 mm line (its left edge at 62.95 mm,
// pixel 372). Black and white takes 90 x 200 mm, down into the page's light
// part: a two-colour BMP, black exactly where the page is darker than the
// device's threshold and white elsewhere. Grey and colour come raw and
// equal the page, colour from the device's three planes a line that the
// server puts in pixel order.
TEST_F(DeviceSourceTest,
       BlackAndWhiteGreyAndColour150DpiScansGiveBmpsOfTheWindowWithThePagesPixels) {
    struct Case {
        std::uint32_t image_type;
        const char* mode;
        std::uint32_t height_mm;
        int width, height;
        int most_error; // tenths of a level per sample
    } cases[] = {
        {0, "1", 200, 528, 1181, 0}, {1, "L", 55, 530, 324, 0}, {2, "RGB", 55, 530, 324, 0}};
    for (const Case& c : cases) {
        if (c.image_type != cases[0].image_type) {
            ASSERT_EQ(control("scanner 0 1"), "OK");
        }
        RecordingHost host;
        auto job = make_job(&host, c.image_type, c.height_mm);
        ASSERT_EQ(job->Start(false, true, "Orvella"), 0u);
        EXPECT_EQ(job->source_info().vendor, "Orvella");
        job->Run();
        ASSERT_EQ(job->status(), 0u) << c.mode << daemon.output();
        ASSERT_EQ(job->files().size(), 1u) << c.mode;
        const orvltest::RunResult r =
            orvltest::run({"/usr/bin/python3", "-c", devicepage::kPageJudge, job->files()[0]});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        char format[8] = {}, mode[8] = {};
        int w = 0, h = 0, edge = 0, error = -1;
        ASSERT_EQ(
            std::sscanf(r.out.c_str(), "%7s %7s %d %d %d %d", format, mode, &w, &h, &edge, &error),
            6)
            << r.out;
        EXPECT_STREQ(format, "BMP");
        EXPECT_STREQ(mode, c.mode);
        EXPECT_EQ(w, c.width) << c.mode;
        EXPECT_EQ(h, c.height) << c.mode;
        EXPECT_EQ(edge, 372) << c.mode;
        EXPECT_LE(error, c.most_error) << c.mode;
    }
}

// The server goes once the first rows are in: the read fails, the page is
// dropped and the job ends with 8051.
class KillingHost : public RecordingHost {
public:
    explicit KillingHost(std::function<void()> kill) : kill_(std::move(kill)) {}
    void Progress(int percent) override {
        RecordingHost::Progress(percent);
        if (percent > 0 && kill_) {
            kill_();
            kill_ = nullptr;
        }
    }

private:
    std::function<void()> kill_;
};

TEST_F(DeviceSourceTest, TheServerLostMidScanEndsTheJobAndLeavesNoFile) {
    KillingHost host([this] {
        daemon.signal(SIGKILL);
        daemon.wait_exit();
    });
    auto job = make_job(&host);
    ASSERT_EQ(job->Start(false, true, "Orvella"), 0u);
    job->Run();
    EXPECT_EQ(job->status(), 8051u);
    ASSERT_FALSE(host.progress.empty());
    EXPECT_GT(*std::max_element(host.progress.begin(), host.progress.end()), 0)
        << "the server went after the first rows";
    EXPECT_FALSE(daemon.running());
    EXPECT_TRUE(job->files().empty());
    EXPECT_EQ(files_left(), 0u);
}

} // namespace
