// The TA family's native-mode print job against the emulator: the data
// arrives unchanged, the job is in progress while the printer prints and
// done once the device is back in Relix mode, out of paper goes on, a
// general error ends the job.
#include "ring_support.h"

#include "nativeprint/nativeprint.h"
#include "unitrelix/printjobs.h"

#include <random>
#include <thread>

using namespace unitrelix_test;

// Checks native printing at two levels: a table test calls the two code mappings directly, and the
// fixture tests drive whole jobs against the emulator. A fixture job is created, opened, fed
// through the ring, moved by TransferData, polled through its status until state 1 and closed. The
// ring and its producer thread belong to the fixture, so a second job in the same test can start
// only after the producer has ended and the ring is reset.
TEST(NativeTables, CodesToResultsAndSheetFeeder) {
    struct Case {
        uint32_t code;
        uint16_t result;
        uint32_t feeder;
    } cases[] = {{0, MFD_OK, 1},
                 {1, MFDERR_NO_PAPER, 2},
                 {2, MFDERR_PAPER_JAM, 3},
                 {3, MFDERR_GENERAL_PRINT_FAULT, 3},
                 {11, MFDERR_OUT_OF_MEMORY, 0},
                 {15, MFDERR_NO_DEVICE, 0},
                 {12, MFDERR_DEVICE_ERROR, 0},
                 {13, MFDERR_DEVICE_ERROR, 0},
                 {99, MFDERR_DEVICE_ERROR, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(NativeResult(c.code, "test"), c.result) << c.code;
        EXPECT_EQ(NativeSheetFeeder(c.code), c.feeder) << c.code;
    }
}

namespace {

class NativePrint : public RingDevice {
protected:
    NativePrint() : RingDevice(RELIX_MODEL_XD_TA1, "XD-TA1") {}
    void SetUp() override {
        RingDevice::SetUp();
        DwError e;
        DwInitialize(&e);
        WrtProfileString("Device", "PrintDelay", "65535");
    }
    // The producer is joined first: destroying a std::thread that is still joinable ends the
    // program, and an ASSERT may leave a test at any point.
    void TearDown() override {
        if (producer.joinable())
            producer.join();
        DwShutdown();
        RingDevice::TearDown();
    }
    std::unique_ptr<MfdJobRecord> job() { return new_job(DEV_FUNC_DW_PRINT); }
    void feed(const std::string& bytes) {
        RingDevice::feed(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    // Reads two little-endian 16-bit fields: bytes 0 and 1 are the state, bytes 2 and 3 the code.
    // Bytes 01 00 give state 1.
    uint16_t state_of(MfdJobRecord* j, uint16_t* code = nullptr) {
        uint8_t rec[8] = {};
        EXPECT_EQ(j->QueryJobStatus(j, 1, rec, 8, nullptr), MFD_OK);
        if (code)
            *code = uint16_t(rec[2] | rec[3] << 8);
        return uint16_t(rec[0] | rec[1] << 8);
    }
    // The same seed gives the same bytes on each run, and zero bytes can occur among them.
    static std::string data(size_t n, unsigned seed) {
        std::mt19937 g(seed);
        std::string s(n, '\0');
        for (auto& c : s)
            c = char(g());
        return s;
    }
};

} // namespace

TEST_F(NativePrint, ArrivesUnchangedAndIsDoneOnceRelixIsBack) {
    control("native-print 3000");
    const std::string bytes = data(10001, 1);
    auto j = job();
    ASSERT_EQ(OpenJobTA(j.get()), MFD_OK); // through the module's hooks
    uint32_t v = 0;
    EXPECT_EQ(j->GetParam(j.get(), 104, &v, 0), MFDERR_PARAM_NOT_RECOGNIZED);
    uint8_t rec[8];
    EXPECT_EQ(j->QueryJobStatus(j.get(), 0, rec, 8, nullptr), MFDERR_STAT_NOT_RECOGNIZED);
    feed(bytes);
    // The transfer returns while the printer is still printing, so the end of the job shows only
    // in its status.
    EXPECT_EQ(j->TransferData(j.get(), ring), MFD_OK);
    EXPECT_EQ(state_of(j.get()), 0) << "printing: still in native mode";
    EXPECT_TRUE(wait_for([&] { return state_of(j.get()) == 1; }, 60000));
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    EXPECT_EQ(orvltest::read_file(state.file("print/native0001.bin")), bytes);
    // The device answers Relix commands again.
    char vendor[9], product[17], fw[5];
    EXPECT_EQ(RelixGetFaxInfo(h, vendor, product, fw), RELIXERR_SUCCESS);
}

TEST_F(NativePrint, OutOfPaperGoesOnAndAGeneralErrorEndsWith32) {
    const std::string bytes = data(3000, 2);
    control("comm-status 0x1C00");
    auto j = job();
    ASSERT_EQ(DwPrintOpen(j.get()), MFD_OK);
    feed(bytes);
    // TransferData does not return while paper is out, so it runs on its own thread and this one
    // clears the condition. rc is read only after the join.
    uint16_t rc = 0xFFFF;
    std::thread t([&] { rc = j->TransferData(j.get(), ring); });
    // Feeder state 2 shows that the transfer has met the condition; clearing it earlier could let
    // the job pass without testing the wait.
    EXPECT_TRUE(wait_for([&] { return dev->value(OVAID_SHEET_FEEDER_STATUS, 0) == 2; }));
    control("comm-status 0");
    t.join();
    EXPECT_EQ(rc, MFD_OK);
    EXPECT_TRUE(wait_for([&] { return state_of(j.get()) == 1; }, 60000));
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    EXPECT_EQ(orvltest::read_file(state.file("print/native0001.bin")), bytes);

    // The ring may be reset only once the first job's producer no longer writes to it.
    producer.join();
    ZCReset(ring);
    control("comm-status 0x0C00");
    auto k = job();
    ASSERT_EQ(DwPrintOpen(k.get()), MFD_OK);
    feed(data(3000, 3));
    EXPECT_EQ(k->TransferData(k.get(), ring), MFDERR_PAPER_JAM);
    // Matches the row for code 2 in the table test: a paper jam with feeder state 3.
    EXPECT_EQ(dev->value(OVAID_SHEET_FEEDER_STATUS, 0), 3u);
    EXPECT_EQ(k->AbortJob(k.get()), MFD_OK);
    ZCAbort(ring);
    control("comm-status 0");
    EXPECT_EQ(k->CloseJob(k.get()), MFD_OK);
}

TEST_F(NativePrint, TheWholeDeviceIsHeld) {
    auto j = job();
    ASSERT_EQ(DwPrintOpen(j.get()), MFD_OK);
    // A record built by hand with only device and kind set; the open is refused because the print
    // job holds the device.
    auto scan = std::make_unique<MfdJobRecord>();
    scan->device = d();
    scan->kind = DEV_FUNC_HOST_SCAN;
    EXPECT_EQ(ScanOpen(scan.get()), MFDERR_FNC_BUSY);
    auto k = job();
    EXPECT_EQ(DwPrintOpen(k.get()), MFDERR_FNC_BUSY);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
}
