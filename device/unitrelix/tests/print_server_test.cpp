// End to end through the real server and the job executor: print jobs filed
// as stream jobs on the server reach the emulated device through the device
// module: a 2-page raster on an XD-RM comes out as two PNGs with the input
// pixels, a queue job on an XD-SV1 arrives as its bytes, a native job on an
// XD-TA1 arrives unchanged and is done only once the device is back in
// Relix mode; a colour scan on an XD-SV1 gives a JPEG of the window.
#include "print_support.h"
#include "scan_check.h"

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
#include "serverhost.h"
#include "serverobjects.h"

// The device module's open routine (its header clashes with the client's ids).
extern "C" uint16_t MfdRelixDeviceOpen(MfdDeviceRecord* device, uint32_t device_number);

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using orvltest::eventually;
using orvltest::le32;

class PrintThroughServer : public ::testing::Test {
protected:
    // The emulated model and its installation letter; the server, the
    // executor and the device module on top.
    void start(const std::string& mdl, const char* letter) {
        WrtProfileString("setup", "Device ID", ("MFG:Vantor;MDL:" + mdl + ";").c_str());
        WrtProfileString("Common", "Model ID", letter);
        WrtProfileString("Device", "PrintDelay", "65535");
        WrtProfileInt("Job Execution", "Server Poll Interval", 5000);
        WrtProfileInt("Job Execution", "MFD Poll Interval", 1000);
        orvl::emulator::Config cfg;
        cfg.state_dir = state.path();
        cfg.device_id = mdl;
        auto dev = orvl::emulator::create(cfg);
        device = dev.get();
        ASSERT_EQ(
            orvl::portapi::install_backend(orvl::portapi::make_emulator_backend(std::move(dev))),
            PRB_SUCCESS);
        ASSERT_NE(orvltest::start_server_host(server), 0u) << "the server did not start";
        ASSERT_EQ(AS_OK, ASInitialize());
        ASSERT_EQ(JOBEXEC_OK, JobExecInitialize());
        ASSERT_EQ(MFD_OK, MfdRegisterDevice(MfdRelixDeviceOpen, 0));
        ASSERT_NO_FATAL_FAILURE(orvltest::connect_desk(&desk));
        ASSERT_EQ(JOBEXEC_OK, JobExecRun());
    }
    void TearDown() override {
        if (!device)
            return;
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
    orvl::emulator::Device* device = nullptr;

    // Files a stream job of kind DW_PRINT and writes the data into it.
    ObjectHandle file_stream(const std::vector<uint8_t>& data) {
        ObjectHandle stream = 0;
        EXPECT_NO_FATAL_FAILURE(orvltest::file_stream_job(desk, DEV_FUNC_DW_PRINT, &stream));
        const size_t at = orvltest::write_stream(desk, stream, data);
        EXPECT_EQ(at, data.size()) << at << " of " << data.size();
        return stream;
    }
    int64_t stream32(ObjectHandle stream, uint32_t attr) {
        return orvltest::handle_u32(desk, stream, attr);
    }
};

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

} // namespace

TEST_F(PrintThroughServer, ATwoPageRasterOnAnXdRmGivesTwoPngs) {
    start("XD-RM", "H");
    const std::vector<printtest::RasterPage> pages = {printtest::Pattern(2544, 330, 11),
                                                      printtest::Pattern(2544, 330, 12)};
    ObjectHandle stream = file_stream(printtest::Stream(pages, 300));
    EXPECT_TRUE(eventually([&] { return stream32(stream, 1001) == 1; }));
    EXPECT_EQ(0, stream32(stream, 1002)) << "the job's result";
    NW_OVObjCloseObject(desk, stream);
    const std::string dir = state.path() + "/print/";
    EXPECT_EQ(printtest::CheckPng(dir + "job0001-page001.png", pages[0], state.file("a.raw")),
              "OK");
    EXPECT_EQ(printtest::CheckPng(dir + "job0001-page002.png", pages[1], state.file("b.raw")),
              "OK");
    EXPECT_FALSE(std::filesystem::exists(dir + "job0001-page003.png"));
}

TEST_F(PrintThroughServer, AQueueJobOnAnXdSv1ArrivesAsItsBytes) {
    start("XD-SV1", "L");
    const std::vector<uint8_t> data = random_bytes(70001, 5);
    ObjectHandle stream = file_stream(data);
    EXPECT_TRUE(eventually([&] { return stream32(stream, 1001) == 1; }));
    EXPECT_EQ(0, stream32(stream, 1002));
    NW_OVObjCloseObject(desk, stream);
    orvltest::write_file(state.file("sent.bin"),
                         std::string(reinterpret_cast<const char*>(data.data()), data.size()));
    EXPECT_EQ(
        orvltest::run({"cmp", state.file("sent.bin"), state.file("print/queue0001.bin")}).exit_code,
        0);
}

TEST_F(PrintThroughServer, ANativeJobOnAnXdTa1IsDoneOnceRelixIsBack) {
    start("XD-TA1", "G");
    ASSERT_EQ(device->control("native-print 40000"), "OK"); // 2 s at this scale
    const std::vector<uint8_t> data = random_bytes(30001, 6);
    ObjectHandle stream = file_stream(data);
    // All bytes reach the printer while the job is still printing.
    const std::string file = state.file("print/native0001.bin");
    EXPECT_TRUE(eventually([&] {
        return orvltest::read_file(file).size() == data.size() &&
               device->control("state").find("cmdset=0") == std::string::npos;
    }));
    EXPECT_NE(1, stream32(stream, 1001)) << "in progress while the printer prints";
    EXPECT_TRUE(eventually([&] { return stream32(stream, 1001) == 1; }));
    EXPECT_EQ(0, stream32(stream, 1002));
    NW_OVObjCloseObject(desk, stream);
    EXPECT_EQ(orvltest::read_file(file),
              std::string(reinterpret_cast<const char*>(data.data()), data.size()));
}

TEST_F(PrintThroughServer, AColourScanOnAnXdSv1GivesAJpegOfTheWindow) {
    // The page in the feeder, drawn at 300 dpi.
    std::filesystem::create_directories(state.file("scanner"));
    const std::string draw = "import sys\n"
                             "from PIL import Image, ImageDraw\n"
                             "im = Image.new('RGB', (1000, 1400), 'white')\n"
                             "d = ImageDraw.Draw(im)\n"
                             "for i in range(10):\n"
                             "    d.rectangle([i * 100, 0, i * 100 + 99, 1399], "
                             "fill=(i * 25, 200 - i * 15, 60 + i * 10))\n"
                             "im.save(sys.argv[1])\n";
    ASSERT_EQ(
        orvltest::run({orvltest::kPython, "-c", draw, state.file("scanner/p1.png")}).exit_code, 0);
    start("XD-SV1", "L");
    const uint32_t W = 240, L = 180;
    ObjectHandle scan = 0;
    ASSERT_EQ(0, NW_OVObjOpenObject(desk, &scan, 1, OBJ_CLASS_STREAM_JOB, 0, 0, 3, 0));
    auto w32 = [&](uint32_t attr, uint32_t v) {
        auto b = le32(v);
        return NW_OVObjWriteAttribute(desk, scan, 1, OV_TYPE_DWORD, attr, 0, 4, b.data());
    };
    std::vector<uint8_t> rec;
    const uint32_t res150 = 0x80000000u | 150;
    for (uint32_t f : {res150, res150, W, L, 8u, 0u}) {
        auto b = le32(f);
        rec.insert(rec.end(), b.begin(), b.end());
    }
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, scan, 1, OV_TYPE_STRUCT, 1012, 0, 24, rec.data()));
    ASSERT_EQ(0, w32(1000, DEV_FUNC_HOST_SCAN));
    ASSERT_EQ(0, w32(1401, 128)); // brightness
    ASSERT_EQ(0, w32(1404, 1));   // contrast
    ASSERT_EQ(0, w32(1405, 20));  // origin x
    ASSERT_EQ(0, w32(1406, 30));  // origin y
    ASSERT_EQ(0, w32(1407, 256));
    ASSERT_EQ(0, w32(1408, 3));
    ASSERT_EQ(0, w32(1601, 6)); // read as the job writes it (JPEG): no conversion
    ASSERT_EQ(0, NW_OVObjSignalEvent(desk, scan, 6500, 0));
    std::vector<uint8_t> got;
    bool ended = false;
    uint16_t last_rc = 0;
    ASSERT_TRUE(eventually([&] {
        uint8_t buf[4096];
        uint16_t n = 0, flags = 0;
        if ((last_rc = NW_OVObjReadData(desk, scan, sizeof buf, buf, &n, &flags)) == 0) {
            got.insert(got.end(), buf, buf + n);
            ended = flags & 1;
        }
        return ended;
    })) << "read "
        << got.size() << " bytes (" << last_rc << "); job state " << stream32(scan, 1001)
        << " result " << stream32(scan, 1002);
    NW_OVObjCloseObject(desk, scan);
    ASSERT_NO_FATAL_FAILURE(unitrelix_test::ExpectScanOfWindow(
        state, got, state.file("scanner/done/p1.png"), 20, 30, W, L));
    // The feeder is empty: the scanner state is 1.
    ASHandle dev = nullptr;
    ASSERT_EQ(AS_OK, ASOpenObject("Device", &dev));
    uint32_t adf = 0;
    uint16_t len = 0;
    EXPECT_EQ(AS_OK, ASReadAttribute(dev, 6503, 0, 4, nullptr, &len, &adf));
    EXPECT_EQ(adf, 1u);
    ASCloseObject(dev);
}
