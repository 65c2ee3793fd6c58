// The fax daemon end to end: a 3-page image handed over by relaywatch is
// faxed by the redirector through the Send Fax dialog, and the job executor,
// on the emulator, sends it into the emulator's outbox as three G4 pages.
#include "relaywatch_fixture.h"

#include "attrstash/attrstash.h"
#include "device_side.h"
#include "deviceshim/deviceshim.h"
#include "instance/instance.h"
#include "jobrunner/jobrunner.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace relaywatchtest;

class RelayWatchEndToEnd : public RelayWatch {
protected:
    void SetUp() override {
        WrtProfileInt("Job Execution", "Server Poll Interval", 5000);
        WrtProfileInt("Job Execution", "MFD Poll Interval", 1000);
        WrtProfileString("Debug Log", "Enable", "1");
        WrtProfileString("Debug Log/MfdRelix", "Enable", "1");
        WrtProfileString("Debug Log/MfdRelix", "Log File", "relix.log");
        ASSERT_NO_FATAL_FAILURE(RelayWatch::SetUp());
        ASSERT_TRUE(device_side.start("XD-SV1", "L", state.path()));
        // The device is there once its fax resolutions can be read.
        ASSERT_TRUE(orvl::guitest::wait_until(
            [&] {
                DsaFaxResolution list[10];
                uint16_t n = 0;
                return DsaGetDeviceFaxResolutions(list, 10, &n) == 0 && n > 0;
            },
            120000));
    }
    void TearDown() override {
        device_side.stop();
        RelayWatch::TearDown();
    }
    // The faxes the emulator received, as (file, tiffinfo's text).
    std::vector<std::pair<std::string, std::string>> outbox() {
        std::vector<std::pair<std::string, std::string>> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(state.path() + "/outbox", ec))
            if (e.path().extension() == ".tif")
                out.emplace_back(e.path().string(),
                                 orvltest::run({"tiffinfo", e.path().string()}).out);
        std::sort(out.begin(), out.end());
        return out;
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    }

    orvltest::TempDir state;
    // The device side's waits five times shorter, as in the send end to end.
    orvl::osglue::clock::ScopedScale scale{5};
    unitrelix_test::DeviceSide device_side;
};

TEST_F(RelayWatchEndToEnd, AHandedOverImageReachesTheEmulatorAsThreeG4Pages) {
    orvl::dispatchfax::testhooks::on_dialog([&](QDialog* d) { accept(d, "5558888"); });
    EXPECT_EQ(send(rw::kMsgLogin), rw::kDone);
    EXPECT_EQ(until_done(rw::kMsgTestLogin), rw::kDone);
    const std::string image = fax_image("e2e.tif");
    EXPECT_EQ(send_block(block(image, "Daemon e2e")), rw::kDone);
    EXPECT_EQ(send(rw::kMsgHandOver), rw::kDone);
    EXPECT_EQ(until_done(rw::kMsgTestHandOver), rw::kDone);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return !finished.empty(); }, 120000));
    ASSERT_EQ(finished, std::vector<int>{relaydesktest::rd::kWorkerDone});
    // One fax of three G4 pages, 1728 wide. (A call the line dropped may
    // leave an extra file of a retry.)
    auto three_pages = [&] {
        for (const auto& [file, info] : outbox())
            if (count(info, "TIFF Directory") == 3 && count(info, "CCITT Group 4") == 3 &&
                count(info, "Image Width: 1728") == 3)
                return true;
        return false;
    };
    auto diagnosis = [&] {
        std::string d = unitrelix_test::EmulatorControl("state") + "\n";
        for (const auto& [id, r] : fax_jobs())
            d += "job " + std::to_string(id) + " state " + std::to_string(r.sch_job_state) +
                 " error " + std::to_string(r.last_error) + "\n";
        for (const auto& [file, info] : outbox())
            d += file + ":\n" + info;
        const std::string log =
            orvltest::read_file(orvl::instance::path(orvl::instance::Folder::Log) + "/relix.log");
        return d + log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    };
    ASSERT_TRUE(orvl::guitest::wait_until(three_pages, 240000)) << diagnosis();
    EXPECT_EQ(send(rw::kMsgLogout), rw::kDone);
    ASSERT_TRUE(daemon.waitForFinished(30000));
}

} // namespace
