// The executor with the real device module (unitrelix) and the device
// emulator behind the port, against the real server: a network user named
// at the panel is answered by a device-management job and the device is
// free for the next job; a device opened after a stop waits as it should.
#include "jobrunner/jobrunner.h"

#include "module_port.h"
#include "serverside.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using jrtest::DeviceAttrs;
using jrtest::eventually;

// "Device" attributes and the model the emulator answers as.
enum : uint32_t { DEVICE_TYPE = 1045, DEV_STOP_REQUEST = 11045, DEV_CONNECTED = 10018 };
constexpr int64_t kModelSV1 = 15;

class ModuleTest : public jrtest::ServerSide {
protected:
    void SetUp() override {
        WrtProfileInt("Job Execution", "Server Poll Interval", 5000);
        WrtProfileInt("Job Execution", "MFD Poll Interval", 1000);
        ASSERT_TRUE(start_server());
        ASSERT_EQ(AS_OK, ASInitialize());
        jrtest::start_port("XD-SV1", "L", state.path());
        ASSERT_EQ(JOBEXEC_OK, JobExecInitialize());
        ASSERT_EQ(MFD_OK, jrtest::register_module());
        ASSERT_NO_FATAL_FAILURE(orvltest::connect_desk(&desk));
    }

    void TearDown() override {
        stop_client_and_executor();
        jrtest::stop_port();
        ASShutdown();
        server.reset();
    }

    // Runs the loop until the device is open and its object on the server.
    void run_connected() {
        DeviceAttrs dev;
        // The install profile the module's settings start-up sends (a new
        // server's device object has none to give).
        dev.put_text(11003, "5550100");
        dev.put32(11104, 3);
        ASSERT_EQ(JOBEXEC_OK, JobExecRun());
        ASSERT_TRUE(eventually([&] { return dev.u32(DEVICE_TYPE) == kModelSV1; }));
        ASSERT_TRUE(eventually([&] { return dev.u32(DEV_CONNECTED) == 1; }));
        obj = the_device_object();
        ASSERT_NE(0u, obj);
    }

    std::string control(const std::string& line) { return jrtest::port_control(line); }

    orvl::osglue::clock::ScopedScale calm{10}; // the emulator answers in real time
    orvltest::TempDir state;
    uint32_t obj = 0;
};

TEST_F(ModuleTest, ANetUserAtThePanelIsAnsweredAndThenAPhoneCallRuns) {
    run_connected();
    // The panel's events reach the host once the module has enabled the
    // status channel.
    ASSERT_TRUE(eventually([&] { return control("state").find(" mfl=1") != std::string::npos; }));
    ASSERT_EQ("OK", control("event net-user alice").substr(0, 2));
    // The device-management job runs (its job id on the device object is 1).
    ASSERT_TRUE(eventually([&] { return read32(obj, 1046) == 1; }));

    ObjectHandle call = 0;
    ASSERT_NO_FATAL_FAILURE(orvltest::file_stream_job(desk, DEV_FUNC_HANDSET, &call, "5551234"));
    const std::vector<uint8_t> tones = {'5', '5', '5', '1', '2', '3', '4'};
    uint16_t taken = 0;
    // Taken only when the device offers the handset again: a management
    // request left standing would keep every other function off.
    ASSERT_TRUE(eventually([&] {
        return NW_OVObjWriteStreamData(desk, call, uint16_t(tones.size()), tones.data(), &taken,
                                       1) == 0 &&
               taken == tones.size();
    }));
    auto status = [&](uint32_t attr) { return orvltest::handle_u32(desk, call, attr); };
    EXPECT_TRUE(eventually([&] { return status(1001) == 1; })) << status(1001);
    EXPECT_EQ(0, status(1002));
    EXPECT_EQ("OK dialled 5551234", control("line").substr(0, 18));
    NW_OVObjCloseObject(desk, call);
}

// After a stop (which tells the module to stop through 11045) the device
// opened next waits for a full queue as long as it must, instead of every
// wait ending at once.
TEST_F(ModuleTest, ADeviceOpenedAfterAStopWaitsForAFullQueue) {
    run_connected();
    DeviceAttrs dev;
    ASSERT_EQ(JOBEXEC_OK, JobExecStop());
    EXPECT_EQ(1, dev.u32(DEV_STOP_REQUEST));

    uint16_t written = 0;
    EXPECT_EQ(0, jrtest::queue_write_waiting_for_room(300, &written));
    EXPECT_EQ(100, written);
    EXPECT_EQ(0, dev.u32(DEV_STOP_REQUEST)); // the open cleared it

    // Resumed, the executor opens the device again and runs.
    ASSERT_EQ(JOBEXEC_OK, JobExecRun());
    EXPECT_TRUE(eventually([&] { return dev.u32(DEV_CONNECTED) == 1; }));
}

} // namespace

namespace {

// The poll thread retires the settings exchange while a management job is
// inside it: the job's call finishes on a context that stays alive until it
// returns (ASan saw the job use freed memory before).
TEST_F(ModuleTest, ASettingsCommitOutlivesTheRetiredSettingsExchange) {
    DeviceAttrs dev; // the install profile the start-up sends
    dev.put_text(11003, "5550100");
    dev.put32(11104, 3);
    bool waited = false, gone = false;
    const uint16_t rc = jrtest::commit_while_settings_retire(300, &waited, &gone);
    EXPECT_TRUE(waited);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(rc == MFD_OK || rc == MFDERR_DEVICE_ERROR) << rc;
}

} // namespace
