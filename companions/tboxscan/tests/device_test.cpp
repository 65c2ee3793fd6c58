// The device as a scan source, over the real daemon on the emulator: listed
// after SANE's devices, a grey page through a host-initiated scan job becomes
// a BMP of the window's size, and the server lost mid-scan ends the job with
// a status and leaves no file.
#include "tboxscan/scan_job.h"

#include "devicedesk.h"
#include "job_doubles.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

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

    std::unique_ptr<ScanJob> make_job(JobHost* host) {
        JobContext c;
        c.tool = 32784;
        c.settings.kind = 3;
        c.settings.enabled = 1;
        c.settings.file_type = 0;  // BMP
        c.settings.image_type = 1; // grey
        c.settings.resolution = 2; // 150 dpi
        c.settings.paper = 5;      // 90 x 55 mm
        c.settings.width = 90;
        c.settings.height = 55;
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

TEST_F(DeviceSourceTest, AGrey150DpiScanGivesABmpTheWindowsSize) {
    RecordingHost host;
    auto job = make_job(&host);
    ASSERT_EQ(job->Start(false, true, "Orvella"), 0u);
    EXPECT_EQ(job->source_info().vendor, "Orvella");
    job->Run();
    ASSERT_EQ(job->status(), 0u) << daemon.output();
    ASSERT_EQ(job->files().size(), 1u);
    // 90 x 55 mm at 150 dpi as the tool's pixels give it (531 x 324); the
    // device's lines are of an even width.
    const int w = 530, h = 324;
    const orvltest::RunResult r =
        orvltest::run({"/usr/bin/python3", "-c",
                       "import sys\nfrom PIL import Image\nb = Image.open(sys.argv[1])\n"
                       "print(b.format, b.mode, b.size[0], b.size[1])",
                       job->files()[0]});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "BMP L " + std::to_string(w) + " " + std::to_string(h) + "\n");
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
