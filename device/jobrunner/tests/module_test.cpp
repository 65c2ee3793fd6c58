// The executor with the real device module (unitrelix) and the device
// emulator behind the port, against the real server: a network user named
// at the panel is answered by a device-management job and the device is
// free for the next job; a device opened after a stop waits as it should.
#include "jobrunner/jobrunner.h"

#include "fax_pages.h"
#include "module_port.h"
#include "serverside.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using jrtest::DeviceAttrs;
using jrtest::eventually;

// "Device" attributes and the model the emulator answers as.
enum : uint32_t { DEVICE_TYPE = 1045, OVAID_DEV_STOP_REQUEST = 11045, OVAID_DEV_CONNECTED = 10018 };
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
        ASSERT_TRUE(eventually([&] { return dev.u32(OVAID_DEV_CONNECTED) == 1; }));
        obj = the_device_object();
        ASSERT_NE(0u, obj);
    }

    std::string control(const std::string& line) { return jrtest::port_control(line); }

    orvl::osglue::clock::ScopedScale calm{10}; // the emulator answers in real time
    orvltest::TempDir state;
    uint32_t obj = 0;
};

// A device-management job: out of the lighter build (ORVL_MODULE_LIGHT) that
// the ThreadSanitizer run takes.
#ifndef ORVL_MODULE_LIGHT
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
#endif

TEST_F(ModuleTest, ADeviceOpenedAfterAStopWaitsForAFullQueue) {
    run_connected();
    DeviceAttrs dev;
    ASSERT_EQ(JOBEXEC_OK, JobExecStop());
    EXPECT_EQ(1, dev.u32(OVAID_DEV_STOP_REQUEST));

    uint16_t written = 0;
    EXPECT_EQ(0, jrtest::queue_write_waiting_for_room(300, &written));
    EXPECT_EQ(100, written);
    EXPECT_EQ(0, dev.u32(OVAID_DEV_STOP_REQUEST)); // the open cleared it

    // Resumed, the executor opens the device again and runs.
    ASSERT_EQ(JOBEXEC_OK, JobExecRun());
    EXPECT_TRUE(eventually([&] { return dev.u32(OVAID_DEV_CONNECTED) == 1; }));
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

namespace {

// Files a one-page fax job in the Out Box; its id.
ObjectId file_fax(OBJ_CONN_HANDLE desk, const std::string& number, int seed) {
    ObjectId id = 0;
    const ObjectHandle h = orvltest::open_outbox_document(desk, &id);
    const unitrelix_test::TestPage page = unitrelix_test::make_page(1728, 200, seed);
    std::vector<uint8_t> bits;
    for (const auto& row : page.rows)
        bits.insert(bits.end(), row.begin(), row.end());
    orvltest::write_bilevel_page(desk, h, 1, 1728, uint32_t(page.rows.size()), bits);
    EXPECT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_STRING, 1300, 0,
                                        uint16_t(number.size() + 1), number.c_str()));
    for (auto [attr, v] :
         {std::pair<uint32_t, uint32_t>{1003, 1}, {1004, 1}, {1000, uint32_t(DEV_FUNC_SEND_FAX)}}) {
        auto b = jrtest::le32(v);
        EXPECT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_DWORD, attr, 0, 4, b.data()));
    }
    EXPECT_EQ(0, NW_OVObjSignalEvent(desk, h, 1, 0));
    EXPECT_EQ(0, NW_OVObjCloseObject(desk, h));
    return id;
}

// A stop while a fax goes over the line: the module's waits end on the stop
// request, so the job ends with an error on the device it still holds (ASan
// and ThreadSanitizer watch the job's use of it); the loop run again opens
// the device anew and the next fax goes through.
TEST_F(ModuleTest, AStopDuringAFaxEndsItCleanlyAndTheNextFaxRuns) {
    run_connected();
    ASSERT_EQ("OK", control("fax pacing on").substr(0, 2));
    ASSERT_EQ("OK", control("fax rate 50").substr(0, 2)); // minutes for the page
    const ObjectId first = file_fax(desk, "555 0104", 61);
    ASSERT_TRUE(eventually([&] { return control("fax last").find("0104") != std::string::npos; }))
        << control("fax last");
    const uint16_t stop = JobExecStop();
    EXPECT_TRUE(stop == JOBEXEC_STOP_TIMEOUT || stop == JOBEXEC_OK) << stop;
    ASSERT_TRUE(eventually([] { return JobExecStop() == JOBEXEC_NOT_RUNNING; }));
    ASSERT_TRUE(eventually([&] { return read32(first, 1001) == 2; }))
        << "status " << read32(first, 1001);
    EXPECT_NE(0, read32(first, 1002));

    ASSERT_EQ("OK", control("fax pacing off").substr(0, 2));
    DeviceAttrs dev;
    ASSERT_EQ(JOBEXEC_OK, JobExecRun());
    ASSERT_TRUE(eventually([&] { return dev.u32(OVAID_DEV_CONNECTED) == 1; }));
    const ObjectId second = file_fax(desk, "555 0105", 62);
    ASSERT_TRUE(eventually([&] { return read32(second, 1001) == 1 || read32(second, 1001) == 2; }));
    EXPECT_EQ(1, read32(second, 1001)) << "error " << read32(second, 1002);
    EXPECT_EQ(0, read32(second, 1002));
}

} // namespace
