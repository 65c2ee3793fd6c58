// End to end through the real server and the job executor: a print-stream
// job of a known 2-page raster, filed as a stream job on the server, reaches
// the emulated XD-RM through the device module and comes out as two PNGs
// with the input pixels.
#include "print_support.h"

#include "attrstash/attrstash.h"
#include "childproc.h"
#include "deviceshim/deviceshim.h"
#include "emulator/emulator.h"
#include "jobrunner/jobrunner.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "portapi/backend.h"
#include "portapi/portapi.h"
#include "remoteobj/remoteobj.h"

// The device module's open routine (its header clashes with the client's ids).
extern "C" uint16_t MfdRelixDeviceOpen(MfdDeviceRecord* device, uint32_t device_number);

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

bool eventually(const std::function<bool()>& pred, int real_ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

class PrintThroughServer : public ::testing::Test {
protected:
    void SetUp() override {
        WrtProfileString("setup", "Device ID", "MFG:Vantor;MDL:XD-RM;");
        WrtProfileString("Common", "Model ID", "H");
        WrtProfileInt("Job Execution", "Server Poll Interval", 5000);
        WrtProfileInt("Job Execution", "MFD Poll Interval", 1000);
        orvl::emulator::Config cfg;
        cfg.state_dir = state.path();
        cfg.device_id = "XD-RM";
        auto dev = orvl::emulator::create(cfg);
        ASSERT_EQ(
            orvl::portapi::install_backend(orvl::portapi::make_emulator_backend(std::move(dev))),
            PRB_SUCCESS);
        server = std::make_unique<orvltest::Child>(
            std::vector<std::string>{std::string(ORVL_BINARY_DIR) + "/bin/dsa_server_host"});
        const std::string line = server->line();
        ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
        WrtProfileInt("Orvella Network Services", "Port", uint16_t(std::stoi(line.substr(5))));
        WrtProfileInt("Object API", "Timeout", 20);
        ASSERT_EQ(AS_OK, ASInitialize());
        ASSERT_EQ(JOBEXEC_OK, JobExecInitialize());
        ASSERT_EQ(MFD_OK, MfdRegisterDevice(MfdRelixDeviceOpen, 0));
        ASSERT_EQ(0, NW_OVObjInitialize(2));
        uint16_t rc = 0xFFFF;
        ASSERT_TRUE(eventually([&] { return (rc = NW_OVObjConnectServer(&desk)) == 0; }))
            << "connect: " << rc;
        ObjectHandle session = 0;
        ASSERT_EQ(0, NW_OVObjOpenObject(desk, &session, 1, OBJ_CLASS_CLIENT, 0, 0, 3, 0));
        auto two = le32(2);
        ASSERT_EQ(0,
                  NW_OVObjWriteAttribute(desk, session, 1, OV_TYPE_DWORD, 100, 0, 4, two.data()));
        ASSERT_EQ(JOBEXEC_OK, JobExecRun());
    }
    void TearDown() override {
        if (desk)
            NW_OVObjDisconnectServer(desk);
        NW_OVObjShutdown();
        JobExecStop();
        EXPECT_EQ(JOBEXEC_OK, JobExecShutdown());
        ASShutdown();
        server.reset();
        ParDynamicUnload();
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir state;
    orvl::osglue::clock::ScopedScale scale{20};
    std::unique_ptr<orvltest::Child> server;
    OBJ_CONN_HANDLE desk = nullptr;
};

} // namespace

TEST_F(PrintThroughServer, ATwoPageRasterOnAnXdRmGivesTwoPngs) {
    const std::vector<printtest::RasterPage> pages = {printtest::Pattern(2544, 330, 11),
                                                      printtest::Pattern(2544, 330, 12)};
    const std::vector<uint8_t> data = printtest::Stream(pages, 300);

    ObjectHandle stream = 0;
    ASSERT_EQ(0, NW_OVObjOpenObject(desk, &stream, 1, OBJ_CLASS_STREAM_JOB, 0, 0, 3, 0));
    auto kind = le32(DEV_FUNC_DW_PRINT), zero = le32(0);
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, stream, 1, OV_TYPE_DWORD, 1000, 0, 4, kind.data()));
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, stream, 1, OV_TYPE_DWORD, 1600, 0, 4, zero.data()));
    ASSERT_EQ(0, NW_OVObjSignalEvent(desk, stream, 6500, 0));
    const uint16_t max = OVObjGetMaxStreamDataLen(desk);
    ASSERT_GT(max, 0);
    size_t at = 0;
    const bool sent = eventually([&] {
        while (at < data.size()) {
            const size_t n = std::min<size_t>(max, data.size() - at);
            uint16_t taken = 0;
            if (NW_OVObjWriteStreamData(desk, stream, uint16_t(n), data.data() + at, &taken,
                                        at + n == data.size()) != 0)
                return false;
            at += taken;
            if (taken == 0)
                return false;
        }
        return true;
    });
    ASSERT_TRUE(sent) << at << " of " << data.size();
    auto stream32 = [&](uint32_t attr) -> int64_t {
        uint8_t b[4] = {};
        uint8_t type = 0;
        uint16_t len = 0;
        if (NW_OVObjReadAttribute(desk, stream, attr, 0, 4, &type, &len, b) != 0 || len != 4)
            return -1;
        return int64_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    };
    EXPECT_TRUE(eventually([&] { return stream32(1001) == 1; }));
    EXPECT_EQ(0, stream32(1002)) << "the job's result";
    NW_OVObjCloseObject(desk, stream);

    const std::string dir = state.path() + "/print/";
    EXPECT_EQ(printtest::CheckPng(dir + "job0001-page001.png", pages[0], state.file("a.raw")),
              "OK");
    EXPECT_EQ(printtest::CheckPng(dir + "job0001-page002.png", pages[1], state.file("b.raw")),
              "OK");
    EXPECT_FALSE(std::filesystem::exists(dir + "job0001-page003.png"));
}
