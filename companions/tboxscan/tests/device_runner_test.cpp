// The tool box window with its scan jobs against the real daemon on the
// emulator: an application tool set to the device scans one colour page
// through a host-initiated scan job and starts the program with a BMP of
// the window holding the emulator's page.
#include "tboxscan/tboxscan.h"

#include "device_page.h"
#include "devicedesk.h"
#include "sane_fixture.h"

#include "quickbar/mainframe.h"
#include "quickbar/messages.h"
#include "quickbar/quickbar.h"
#include "quickbar/resources.h"

#include "guitest/guitest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {

namespace gt = orvl::guitest;
using namespace orvl::quickbar;

class DeviceRunnerTest : public orvltest::DeviceDeskTest {
protected:
    void SetUp() override {
        gt::app();
        ASSERT_TRUE(Res().Load(std::string(ORVL_BINARY_DIR) + "/lib"));
        ASSERT_NO_FATAL_FAILURE(DeviceDeskTest::SetUp());
        testhooks::on_message([this](std::uint32_t c) { messages.push_back(c); });
        ASSERT_EQ(control("scanner 0 1"), "OK");
        WrtProfileString("setup", "ModelName", "Orvella");
    }
    void TearDown() override {
        app.reset();
        testhooks::on_message({});
        DeviceDeskTest::TearDown();
    }
    std::string recorder() {
        const std::string path = desk.file("recorder");
        orvltest::write_file(path, "#!/bin/sh\nfor a in \"$@\"; do cp \"$a\" '" +
                                       desk.file("page.bmp") + "'; done\ntouch '" +
                                       desk.file("done") + "'\n");
        chmod(path.c_str(), 0755);
        return path;
    }

    orvltest::TempDir desk;
    std::unique_ptr<CTBoxApp> app;
    std::vector<std::uint32_t> messages;
};

TEST_F(DeviceRunnerTest, AnApplicationToolScansAColourPageOfTheDevice) {
    // SANE's test devices come first; "Orvella" picks the device after them.
    sanetest::SaneConfig sane;
    app = std::make_unique<CTBoxApp>();
    app->login_wait = [](int) { gt::spin(50); };
    ASSERT_TRUE(app->InitInstance(""));
    orvl::tboxscan::InstallScanJobs(*app);
    ToolSettings& s = app->prefs().tool(kApp0);
    s.enabled = 1;
    s.program = recorder();
    s.file_type = 0;  // BMP
    s.image_type = 2; // colour
    s.resolution = 2; // 150 dpi
    s.paper = 5;
    s.width = 90;
    s.height = 55;
    app->StartJob(kCmdApp0);
    ASSERT_TRUE(gt::wait_until([&] { return app->job() == nullptr; }, 180000)) << daemon.output();
    EXPECT_TRUE(messages.empty());
    ASSERT_TRUE(gt::wait_until(
        [&] {
            struct stat st {};
            return stat(desk.file("done").c_str(), &st) == 0;
        },
        60000));
    // The page's pixels in the window of the tool's area (as the device
    // source test has it): 530 x 324 colour pixels from page pixel 744.
    const orvltest::RunResult r =
        orvltest::run({"/usr/bin/python3", "-c", devicepage::kPageJudge, desk.file("page.bmp")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "BMP RGB 530 324 372 0\n");
}

} // namespace
