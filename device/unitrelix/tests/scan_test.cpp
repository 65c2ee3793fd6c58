// The scan job: the window checks, the scanning window block, the pause
// table, and scans against the emulator's scanner (JPEG judged by djpeg and
// PIL, raw grey, feeder states, a scanner that never ejects).
#include "ring_support.h"
#include "scan_check.h"

#include "corekit/zcbuffer.h"
#include "unitrelix/printjobs.h"

#include <filesystem>
#include <thread>

using namespace unitrelix_test;

namespace {

// Checks the scan job from its helper functions up to whole transfers. The ScanTables tests pass
// plain ScanRequest values from req() to the window check, the block builder and the pause lookup.
// The Scan tests write the same settings into a job record, open it, transfer into the ring, read
// the ring back and close. Results are judged by the return code, the job status and the device
// attributes. Nothing empties the ring while a transfer runs on the test's own thread, so the raw
// pages are kept below its 32768 bytes.
ScanRequest req(uint32_t dpi, uint32_t colour, uint32_t width, uint32_t length = 100) {
    ScanRequest r;
    r.xres_code = r.yres_code = CvtDpi2Res(dpi);
    r.colour = colour;
    r.width = width;
    r.length = length;
    r.brightness = 128;
    r.contrast = 1;
    r.brightness_levels = 256;
    r.contrast_levels = 3;
    return r;
}

} // namespace

// Rows mostly change one setting of an accepted request, so a failure points at one rule. Limits
// are tested from both sides: length 11811 at 300 dpi (39.37 inches, about a metre) passes and
// 11812 fails. Black and white has a tighter width limit than grey, as 2552 passes for colour 2
// but not for colour 1.
TEST(ScanTables, WindowCheck) {
    struct Case {
        const char* what;
        ScanRequest r;
        bool colour_scan;
        bool ok;
    };
    std::vector<Case> cases = {
        {"grey 2552 at 300", req(300, 2, 2552), true, true},
        {"grey 2554 at 300", req(300, 2, 2554), true, false},
        {"B&W 2544 at 300", req(300, 1, 2544), true, true},
        {"B&W 2552 at 300", req(300, 1, 2552), true, false},
        {"B&W 2528 at 300", req(300, 1, 2528), true, true},
        {"odd width", req(300, 2, 101), true, false},
        {"width 0", req(300, 2, 0), true, false},
        {"length 0", req(300, 2, 100, 0), true, false},
        {"length 11811 at 300", req(300, 2, 100, 11811), true, true},
        {"length 11812 at 300", req(300, 2, 100, 11812), true, false},
        {"600 dpi", req(600, 2, 100), true, true},
        {"above the maximum", req(600, 2, 100), true, false},
        {"29 dpi", req(29, 2, 10), true, false},
        {"colour", req(300, 4, 100), true, true},
        {"JPEG colour", req(300, 8, 100), true, true},
        {"colour without colour scanning", req(300, 8, 100), false, false},
        {"JPEG grey", req(300, 32, 100), false, true},
        {"unknown colour type", req(300, 0x40, 100), true, false},
        {"colour type 16", req(300, 16, 100), true, false},
    };
    // Per-case changes the table above cannot say inline.
    cases[11].r.xres_code = cases[11].r.yres_code = CvtDpi2Res(600);
    // req() gives both axes one resolution and leaves the origin at its default, so cases that
    // need anything else are built by hand from here on.
    ScanRequest unequal = req(300, 2, 100);
    unequal.yres_code = CvtDpi2Res(200);
    cases.push_back({"unequal resolutions", unequal, true, false});
    // The origin counts towards the width limit: 53 + 2500 = 2553 is one pixel past the 2552 that
    // grey allows at 300 dpi, while 52 + 2500 lands exactly on it.
    ScanRequest right = req(300, 2, 2500);
    right.origin_x = 53;
    cases.push_back({"origin + width beyond", right, true, false});
    right.origin_x = 52;
    cases.push_back({"origin + width at the edge", right, true, true});
    // One below and one above the accepted 256, so the number of levels must match exactly and is
    // not just an upper bound.
    for (uint32_t levels : {255u, 257u}) {
        ScanRequest b = req(300, 2, 100);
        b.brightness_levels = levels;
        cases.push_back({"brightness levels", b, true, false});
    }
    // With 256 levels the values run from 0 to 255, so 256 is the first one outside. Contrast 3
    // below is the same edge for 3 levels.
    ScanRequest b = req(300, 2, 100);
    b.brightness = 256;
    cases.push_back({"brightness 256", b, true, false});
    ScanRequest c = req(300, 2, 100);
    c.contrast_levels = 2;
    cases.push_back({"contrast levels 2", c, true, false});
    c = req(300, 2, 100);
    c.contrast = 3;
    cases.push_back({"contrast 3", c, true, false});
    for (const Case& k : cases) {
        // The row's label picks the maximum. The same 600 dpi request passes under 600 and fails
        // under 400, so renaming the "above the maximum" row would give it the wrong limit.
        const uint32_t max = std::string(k.what) == "above the maximum" ? 400 : 600;
        EXPECT_EQ(CheckScanWindow(k.r, max, k.colour_scan), k.ok) << k.what;
    }
}

// Fixes the block byte by byte for one grey request, then checks only the bytes that vary with the
// colour type and halftone.
TEST(ScanTables, WindowBlockGoldenBytes) {
    ScanRequest r = req(300, 2, 1000, 1200);
    r.origin_x = 16;
    r.origin_y = 32;
    uint8_t p[46];
    BuildScanWindow(r, p);
    // Numbers are stored high byte first: width 1000 is 03 E8 in bytes 16 to 19 and length 1200 is
    // 04 B0 in bytes 20 to 23. Each resolution is the dpi with 0x1000 added, so 300 (0x12C)
    // becomes 11 2C. The last byte makes the total a multiple of 256: the others add up to 1239,
    // and 0x29 (41) brings that to 1280, which is 5 * 256.
    const uint8_t want[46] = {0,    0, 0, 0,    0x11, 0x2C, 0x11, 0x2C, 0,    0,   0,    0x10,
                              0,    0, 0, 0x20, 0,    0,    0x03, 0xE8, 0,    0,   0x04, 0xB0,
                              4,    8, 0, 0,    0,    0,    0x80, 0x80, 0xFF, 0,   0,    0x81,
                              0x00, 0, 2, 0,    0,    0,    0,    0,    0,    0x29};
    EXPECT_EQ(std::vector<uint8_t>(p, p + 46), std::vector<uint8_t>(want, want + 46));

    // Halftone changes the mode byte of colour 1 from 1 to 2 and nothing else listed here. Types
    // 16 and 0x40, which the window check refuses, still produce a block, so the builder does not
    // validate and the check has to come first.
    struct Case {
        uint32_t colour, halftone;
        uint8_t mode, bpp, curve, fmt_hi, fmt_lo, read, order;
    } cases[] = {
        {1, 0, 1, 1, 1, 0x10, 0x00, 2, 0},    {1, 1, 2, 1, 1, 0x10, 0x00, 2, 0},
        {4, 0, 8, 24, 255, 0x81, 0x00, 1, 1}, {8, 0, 8, 24, 255, 0x05, 0x02, 1, 1},
        {32, 0, 4, 8, 255, 0x05, 0x02, 2, 0}, {16, 0, 1, 24, 0, 0x05, 0x01, 0, 0},
        {0x40, 0, 1, 1, 0, 0x00, 0x00, 0, 0},
    };
    for (const Case& c : cases) {
        r = req(600, c.colour, 16);
        r.halftone = c.halftone;
        BuildScanWindow(r, p);
        // 600 is 0x258, and with 0x1000 added it is 0x1258.
        EXPECT_EQ(p[4] << 8 | p[5], 0x1258);
        EXPECT_EQ(p[24], c.mode) << c.colour;
        EXPECT_EQ(p[25], c.bpp) << c.colour;
        EXPECT_EQ(p[32], c.curve) << c.colour;
        EXPECT_EQ(p[35], c.fmt_hi) << c.colour;
        EXPECT_EQ(p[36], c.fmt_lo) << c.colour;
        EXPECT_EQ(p[38], c.read) << c.colour;
        EXPECT_EQ(p[39], c.order) << c.colour;
        // The sum runs over all 46 bytes including the last, so it must come out as 0 modulo 256
        // for each colour type, not just for the golden block.
        unsigned sum = 0;
        for (uint8_t v : p)
            sum += v;
        EXPECT_EQ(sum % 256, 0u);
    }
}

// Within a model and colour the pause never grows with the resolution: model 11 with colour 2
// waits 80, 40 and 30 ms at 150, 300 and 600 dpi. Models 16, 18 and 19 give 500 ms here, as do
// colours 8 and 32 on model 11.
TEST(ScanTables, PauseBetweenEmptyRequests) {
    struct Case {
        uint16_t model;
        uint32_t colour, dpi, ms;
    } cases[] = {
        {13, 2, 150, 80},  {13, 2, 204, 40},  {13, 1, 200, 400},  {13, 1, 300, 200},
        {13, 4, 150, 500}, {11, 1, 150, 400}, {11, 1, 300, 200},  {12, 1, 600, 100},
        {11, 2, 150, 80},  {11, 2, 300, 40},  {11, 2, 600, 30},   {11, 4, 150, 20},
        {12, 4, 300, 10},  {11, 8, 300, 500}, {11, 32, 300, 500}, {14, 1, 150, 400},
        {14, 2, 600, 30},  {14, 4, 150, 500}, {15, 1, 300, 200},  {17, 4, 600, 200},
        {16, 1, 300, 500}, {18, 2, 300, 500}, {19, 4, 300, 500},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanPauseMs(c.model, c.colour, c.dpi), c.ms)
            << c.model << " " << c.colour << " " << c.dpi;
}

namespace {

class Scan : public RingDevice {
protected:
    Scan() : RingDevice(RELIX_MODEL_XD_SV1, "XD-SV1") {}
    // The base class links the device first, because the tail fields and the state directory are
    // used right after. The 600 dpi maximum and the colour flag set here are what the bad-window
    // tests run against. Source pages go into the scanner directory, so it must exist before
    // source_page() saves to it.
    void SetUp() override {
        RingDevice::SetUp();
        Tail(d())->max_scan_dpi = 600;
        Tail(d())->colour_scan = 1;
        std::filesystem::create_directories(state.file("scanner"));
    }
    // Copies the value in as bytes because a slot is only a byte offset inside text105, which need
    // not be aligned for a 32-bit write.
    static void set_slot(MfdJobRecord* j, int n, uint32_t v) {
        std::memcpy(j->text105 + kMfdOverlayOffset[n], &v, 4);
    }
    // Spreads the settings of req() over the job record: resolution, size and colour go into the
    // numbered parameters, and the rest into overlay slots. Slots 1 and 3 hold brightness 128 and
    // contrast 1, slots 4 and 5 the origin, and slots 6 and 7 the level counts 256 and 3.
    std::unique_ptr<MfdJobRecord> job(uint32_t dpi, uint32_t colour, uint32_t w, uint32_t l,
                                      uint32_t ox = 0, uint32_t oy = 0) {
        auto j = new_job(DEV_FUNC_HOST_SCAN);
        j->p100[0] = j->p100[1] = CvtDpi2Res(dpi);
        j->p101[0] = w;
        j->p101[1] = l;
        j->p102[0] = colour;
        set_slot(j.get(), 1, 128);
        set_slot(j.get(), 3, 1);
        set_slot(j.get(), 4, ox);
        set_slot(j.get(), 5, oy);
        set_slot(j.get(), 6, 256);
        set_slot(j.get(), 7, 3);
        return j;
    }
    // A source page (300 dpi) drawn by PIL: colour blocks and a ramp.
    void source_page(const std::string& name) {
        // Stripe i is 100 pixels wide with red i * 20 and green 255 - i * 20, so the expected
        // colour follows from x alone. That holds only outside the block, which covers rows 300 to
        // 900, so a test that computes its colours must stay above row 300.
        const std::string script =
            "import sys\n"
            "from PIL import Image, ImageDraw\n"
            "im = Image.new('RGB', (1200, 1500), 'white')\n"
            "d = ImageDraw.Draw(im)\n"
            "for i in range(12):\n"
            "    d.rectangle([i * 100, 0, i * 100 + 99, 1499], fill=(i * 20, 255 - i * 20, 128))\n"
            "d.rectangle([200, 300, 700, 900], fill=(20, 40, 220))\n"
            "im.save(sys.argv[1])\n";
        ASSERT_EQ(orvltest::run({orvltest::kPython, "-c", script, state.file("scanner/" + name)})
                      .exit_code,
                  0);
    }
    // Sizes the buffer from the count and reads once, so it gives the whole output only after
    // TransferData has returned and nothing more is being put into the ring.
    std::vector<uint8_t> drain() {
        std::vector<uint8_t> out(ZCCount(ring));
        uint32_t got = 0;
        ZCGet(ring, out.data(), uint32_t(out.size()), &got, nullptr);
        out.resize(got);
        return out;
    }
    struct Status {
        uint16_t state, code;
    };
    // Decodes two 16-bit fields, low byte first: the state in bytes 0 and 1, the error code in
    // bytes 2 and 3. The tests see state 0 before a transfer, 1 after a good one and 2 after a
    // failed one.
    Status status(MfdJobRecord* j) {
        uint8_t rec[8] = {};
        EXPECT_EQ(j->QueryJobStatus(j, 1, rec, 8, nullptr), MFD_OK);
        return {uint16_t(rec[0] | rec[1] << 8), uint16_t(rec[2] | rec[3] << 8)};
    }
};

} // namespace

TEST_F(Scan, ColourAt150DpiGivesAJpegOfTheWindow) {
    source_page("a.png");
    // On the 300 dpi source this window covers x 100 to 500 and y 200 to 500, so it holds both
    // plain stripes and a corner of the blue block.
    const uint32_t W = 200, L = 150, OX = 50, OY = 100; // pixels at 150 dpi
    auto j = job(150, DEV_COLORTYPE_JPEG_YCBCR, W, L, OX, OY);
    ASSERT_EQ(OpenJobSV(j.get()), MFD_OK); // through the module's hooks
    uint32_t v = 0;
    // The answer to 103 depends on the colour type: 0x10000 for this JPEG job, 0x400 for the grey
    // job further down.
    EXPECT_EQ(j->GetParam(j.get(), 103, &v, 0), MFD_OK);
    EXPECT_EQ(v, 0x10000u);
    EXPECT_EQ(j->GetParam(j.get(), 104, &v, 0), MFD_OK);
    EXPECT_EQ(v, 0x8000u);
    EXPECT_EQ(j->GetParam(j.get(), 2, &v, 0), MFD_OK);
    EXPECT_EQ(v, 256u);
    EXPECT_EQ(j->GetParam(j.get(), 999, &v, 0), MFDERR_PARAM_NOT_RECOGNIZED);
    uint8_t rec[8];
    EXPECT_EQ(j->QueryJobStatus(j.get(), 0, rec, 8, nullptr), MFDERR_STAT_NOT_RECOGNIZED);
    EXPECT_EQ(status(j.get()).state, 0);
    EXPECT_EQ(j->TransferData(j.get(), ring), MFD_OK);
    EXPECT_EQ(status(j.get()).state, 1);
    EXPECT_EQ(dev->value(OVAID_ADF_STATUS), 1u) << "one page: the feeder is empty";
    EXPECT_EQ(dev->value(OVAID_SCAN_JOB_PAGE_COUNT), 1u);
    // The feeder is empty by now, so a second real scan would fail as in the empty feeder test.
    // Success shows that the finished job does not scan again, and the ring still holds one JPEG
    // only.
    EXPECT_EQ(j->TransferData(j.get(), ring), MFD_OK) << "a second transfer returns at once";
    const std::vector<uint8_t> jpeg = drain();
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    EXPECT_EQ(dev->value(OVAID_SCAN_JOB_PAGE_COUNT), 0u);
    // Close to the source's window: the source at 300 dpi, every second pixel.
    ASSERT_NO_FATAL_FAILURE(
        ExpectScanOfWindow(state, jpeg, state.file("scanner/done/a.png"), OX, OY, W, L));
}

// Raw colour (data format 0x8100) comes as three planes a line, as the job
// declares it to the server: a line's red samples, then its green ones,
// then its blue ones, each the source's pixel (300 dpi, every second one).
TEST_F(Scan, RawColourGivesThreePlanesALine) {
    source_page("a.png");
    // The whole source width at 150 dpi; the page fits in the ring.
    const uint32_t W = 600, L = 10;
    // Three planes of 600 samples for 10 lines make 18000 bytes. The 10 lines reach source row 18
    // at most, well above the blue block.
    auto j = job(150, DEV_COLORTYPE_COLOR, W, L);
    ASSERT_EQ(ScanOpen(j.get()), MFD_OK);
    EXPECT_EQ(j->TransferData(j.get(), ring), MFD_OK);
    const std::vector<uint8_t> lines = drain();
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    ASSERT_EQ(lines.size(), size_t(3) * W * L);
    // Counts mismatches and asserts once, so a wrong plane order gives one failure and not
    // thousands of messages.
    size_t wrong = 0;
    for (uint32_t y = 0; y < L; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            // The integer division finds the stripe: x = 75 is source column 150, stripe 1, so red
            // is 20 and green 235.
            const uint8_t red = uint8_t(2 * x / 100 * 20);
            const uint8_t want[3] = {red, uint8_t(255 - red), 128};
            // Sample x of plane c in line y sits at (y * 3 + c) * W + x. For y = 1, c = 2, x = 5
            // that is 5 * 600 + 5 = 3005.
            for (uint32_t c = 0; c < 3; ++c)
                wrong += lines[(size_t(y) * 3 + c) * W + x] != want[c];
        }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(Scan, GreyGivesRawBytesAndPagesLeftKeepTheScannerWaiting) {
    // Two pages are loaded but one transfer takes a single page, so the feeder status ends as 2
    // and not 1, and the page count survives CloseJob.
    source_page("a.png");
    source_page("b.png");
    const uint32_t W = 300, L = 40;
    auto j = job(300, DEV_COLORTYPE_GRAY, W, L, 0, 600);
    ASSERT_EQ(ScanOpen(j.get()), MFD_OK);
    uint32_t v = 0;
    EXPECT_EQ(j->GetParam(j.get(), 103, &v, 0), MFD_OK);
    EXPECT_EQ(v, 0x400u);
    // Cleared after the open, so an ef20 found in the history later was sent by the transfer.
    control("history clear");
    EXPECT_EQ(j->TransferData(j.get(), ring), MFD_OK);
    const std::vector<uint8_t> grey = drain();
    ASSERT_EQ(grey.size(), size_t(W) * L);
    // Rows 600..640 of the source at full resolution: the blue block from
    // x 200 to 700 is darker than the stripes around it.
    EXPECT_LT(grey[10 * W + 250], grey[10 * W + 50]);
    EXPECT_EQ(dev->value(OVAID_ADF_STATUS), 2u) << "a page is left in the feeder";
    EXPECT_NE(control("history").find(" ef20"), std::string::npos) << "the scanner was stopped";
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    EXPECT_EQ(dev->value(OVAID_SCAN_JOB_PAGE_COUNT), 1u) << "kept while pages wait";
}

TEST_F(Scan, BadWindowsAndColourTypesFailWith5) {
    // Puts a document in the feeder, so the failures below come from the window and not from an
    // empty scanner.
    control("scanner 0 1");
    struct Case {
        uint32_t dpi, colour, w, l;
    } cases[] = {{300, 1, 2552, 100},
                 {300, 2, 2554, 100},
                 {300, 0x40, 100, 100},
                 {700, 2, 100, 100},
                 {300, 2, 100, 0}};
    for (const Case& c : cases) {
        auto j = job(c.dpi, c.colour, c.w, c.l);
        // Opening accepts a bad window; it is refused only when the transfer starts.
        ASSERT_EQ(ScanOpen(j.get()), MFD_OK);
        EXPECT_EQ(j->TransferData(j.get(), ring), MFDERR_INVALID_PARAMETER) << c.colour;
        EXPECT_EQ(dev->value(OVAID_ADF_STATUS), 6u);
        const auto s = status(j.get());
        EXPECT_EQ(s.state, 2);
        EXPECT_EQ(s.code, MFDERR_INVALID_PARAMETER);
        // Closing in each round matters: a job left open holds the scanner, and the next ScanOpen
        // would report busy.
        EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
    }
    auto j = job(300, 2, 100, 100);
    set_slot(j.get(), 6, 255);
    ASSERT_EQ(ScanOpen(j.get()), MFD_OK);
    EXPECT_EQ(j->TransferData(j.get(), ring), MFDERR_INVALID_PARAMETER) << "brightness levels";
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
}

TEST_F(Scan, EmptyFeederAndAScannerThatNeverEjects) {
    auto j = job(300, DEV_COLORTYPE_GRAY, 64, 4);
    ASSERT_EQ(ScanOpen(j.get()), MFD_OK);
    EXPECT_NE(j->TransferData(j.get(), ring), MFD_OK);
    EXPECT_EQ(dev->value(OVAID_ADF_STATUS), 1u) << "no document: ready";
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);

    control("scanner 0 1");
    // The scan cannot finish its page, and the transfer must give up with a device error and not
    // wait for ever. Aborting and closing the failed job must still succeed.
    control("scanner-eject off");
    auto k = job(300, DEV_COLORTYPE_GRAY, 64, 4);
    ASSERT_EQ(ScanOpen(k.get()), MFD_OK);
    EXPECT_EQ(k->TransferData(k.get(), ring), MFDERR_DEVICE_ERROR);
    EXPECT_EQ(dev->value(OVAID_ADF_STATUS), 6u);
    EXPECT_EQ(status(k.get()).state, 2);
    EXPECT_EQ(k->AbortJob(k.get()), MFD_OK);
    EXPECT_EQ(k->CloseJob(k.get()), MFD_OK);
}

TEST_F(Scan, ShutDownMidTransferGives44) {
    control("scanner 0 1");
    auto j = job(300, DEV_COLORTYPE_GRAY, 64, 4);
    ASSERT_EQ(ScanOpen(j.get()), MFD_OK);
    // The flag is already set when the transfer starts, so this covers a transfer that finds the
    // device shutting down. It is cleared again before the close and the teardown.
    Tail(d())->shutting_down = 1;
    EXPECT_EQ(j->TransferData(j.get(), ring), MFDERR_DEVICE_REBOOTED);
    Tail(d())->shutting_down = 0;
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
}

TEST_F(Scan, SecondScanFindsTheScannerBusy) {
    auto j = job(300, DEV_COLORTYPE_GRAY, 64, 4);
    ASSERT_EQ(ScanOpen(j.get()), MFD_OK);
    auto k = job(300, DEV_COLORTYPE_GRAY, 64, 4);
    // The refused job never gets the scanner, so only the first one is closed.
    EXPECT_EQ(ScanOpen(k.get()), MFDERR_FNC_BUSY);
    EXPECT_EQ(dev->value(OVAID_ADF_STATUS), 6u);
    EXPECT_EQ(j->CloseJob(j.get()), MFD_OK);
}

TEST_F(Scan, ScannerStatesAndTheirAttributes) {
    // The rows run in order on one device, and the values follow from the state reached, not only
    // from the one asked for. State 2 gives 0x80000002 and bit 0x10 in row 3, where the jam of row
    // 2 still holds, but 0x80000001 and no bits in the last row.
    struct Case {
        uint32_t state, sts, q, bits;
    } cases[] = {{1, 0x80000001, 1, 0x00}, {3, 2, 6, 0x00},          {4, 0x80000002, 2, 0x10},
                 {2, 0x80000002, 2, 0x10}, {5, 0x80000002, 7, 0x30}, {1, 0x80000001, 1, 0x00},
                 {6, 0x80000002, 3, 0x00}, {2, 0x80000001, 6, 0x00}};
    // While 6503 holds 4 (jam), every state but 1 and 5 stays 4.
    const uint32_t shown[] = {1, 3, 4, 4, 5, 1, 6, 2};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SetScannerState(d(), cases[i].state);
        EXPECT_EQ(dev->value(OVAID_ADF_STATUS), shown[i]) << i;
        EXPECT_EQ(dev->value(6501), cases[i].sts) << i;
        EXPECT_EQ(dev->value(6502), cases[i].q) << i;
        EXPECT_EQ(dev->value(OVAID_DEVICE_ERROR_FLAGS, 0) & 0x30, cases[i].bits) << i;
    }
    EXPECT_EQ(ScannerStateOfRelixError(22), 5u);
    EXPECT_EQ(ScannerStateOfRelixError(28), 1u);
    EXPECT_EQ(ScannerStateOfRelixError(39), 2u);
    EXPECT_EQ(ScannerStateOfRelixError(48), 4u);
    EXPECT_EQ(ScannerStateOfRelixError(9), 6u);
    uint32_t s = 0;
    control("scanner 4 0");
    EXPECT_TRUE(QueryScannerState(d(), &s));
    EXPECT_EQ(s, 5u);
    control("scanner 2 0");
    EXPECT_TRUE(QueryScannerState(d(), &s));
    EXPECT_EQ(s, 4u);
    // With the first number 0, the second decides between state 1 (no document) and state 2
    // (documents waiting).
    control("scanner 0 0");
    EXPECT_TRUE(QueryScannerState(d(), &s));
    EXPECT_EQ(s, 1u) << "no document";
    control("scanner 0 3");
    EXPECT_TRUE(QueryScannerState(d(), &s));
    EXPECT_EQ(s, 2u);
    // A failed query also resets the output to 0, so the 2 from the query before does not linger.
    control("offline 1");
    EXPECT_FALSE(QueryScannerState(d(), &s));
    EXPECT_EQ(s, 0u);
}
