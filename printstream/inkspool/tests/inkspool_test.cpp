// The spooler-side library: mono jobs through spoolbridge (header, inverted
// and re-padded rows, page breaks) and the other queues (mode commands,
// banner and paper prompts).
#include "fakeprinter.h"
#include "spoolkit.h"

#include "testsupport.h"

#include <gtest/gtest.h>

using namespace orvl::inkspool;
using inktest::FakePrinter;

namespace {

std::vector<uint8_t> Header(int paper, int dpi, uint16_t lines, uint16_t rowBytes, int source = 7,
                            uint16_t regular = 1) {
    RasterJobHeader h;
    h.paperSize = int16_t(paper);
    h.xres = h.yres = int16_t(dpi);
    h.linesPerPage = lines;
    h.paperSource = int16_t(source);
    h.regular = regular;
    h.rowBytes = rowBytes;
    std::vector<uint8_t> b(kJobHeaderSize);
    PackJobHeader(h, b.data());
    return b;
}

// Driver rows: 1 = white, as the graphics driver writes them.
std::vector<uint8_t> Rows(uint32_t rowBytes, uint32_t rows, uint32_t seed) {
    return spooltest::Inverted(spooltest::Page(rowBytes, rows, seed));
}

// Runs one mono page: header, rows in writes of `chunk` bytes. Returns the
// decoded device rows (1 = white).
struct MonoRun {
    spooltest::Parsed parsed;
    std::vector<std::vector<uint8_t>> pages; // decoded, 1 = white
    std::vector<int32_t> results;
    int32_t close = 0;
};

MonoRun RunMono(FakePrinter& printer, const std::vector<uint8_t>& header,
                const std::vector<uint8_t>& rows, size_t chunk, int pagesStarted = 1) {
    MonoRun r;
    DrvSplJob* job = DrvSplStartDoc(&printer, 7);
    EXPECT_NE(job, nullptr);
    uint32_t written = 0;
    r.results.push_back(DrvSplWritePrinter(job, header.data(), uint32_t(header.size()), &written));
    EXPECT_EQ(written, header.size());
    for (int p = 0; p < pagesStarted; ++p)
        DrvSplStartPage(job);
    for (size_t at = 0; at < rows.size(); at += chunk) {
        const uint32_t n = uint32_t(std::min(chunk, rows.size() - at));
        r.results.push_back(DrvSplWritePrinter(job, rows.data() + at, n, &written));
        EXPECT_EQ(written, r.results.back() ? n : 0u);
    }
    DrvSplEndPage(job);
    DrvSplEndDoc(job);
    r.close = DrvSplClose(job);
    r.parsed = spooltest::ParseStream(printer.written);
    const RasterJobHeader h = UnpackJobHeader(header.data());
    for (const auto& data : r.parsed.pages)
        r.pages.push_back(spooltest::Decode(data, 0x4104, h.xres == 600 ? 5104 : 2544));
    return r;
}

std::vector<uint8_t> Padded(const std::vector<uint8_t>& rows, uint32_t rowBytes, uint32_t target,
                            uint32_t offset, uint32_t copy, uint32_t from = 0) {
    const size_t n = rows.size() / rowBytes;
    std::vector<uint8_t> out(n * target, 0xFF);
    for (size_t y = 0; y < n; ++y)
        std::copy_n(rows.begin() + y * rowBytes + from, copy, out.begin() + y * target + offset);
    return out;
}

} // namespace

// 600-byte rows at 600 dpi become 638-byte rows: 15 bytes in on Letter,
// centred (19 bytes in) on an envelope; 300 dpi rows of 300 bytes land 8
// bytes in. Rows split across writes anywhere give the same page.
TEST(InkSpool, RowsArePaddedAtTheDeviceOffsets) {
    orvltest::ScopedInstance inst;
    struct Case {
        int paper, dpi;
        uint32_t rowBytes, target, offset;
    };
    for (const Case& c : {Case{1, 600, 600, 638, 15}, Case{20, 600, 600, 638, 19},
                          Case{9, 300, 300, 318, 8}, Case{5, 300, 300, 318, 8}}) {
        const uint32_t lines = 90;
        const std::vector<uint8_t> rows = Rows(c.rowBytes, lines, c.paper);
        for (size_t chunk : {size_t(c.rowBytes) * 30, size_t(1001), size_t(c.rowBytes - 1)}) {
            FakePrinter printer;
            const MonoRun r =
                RunMono(printer, Header(c.paper, c.dpi, lines, c.rowBytes), rows, chunk);
            ASSERT_TRUE(r.parsed.ok);
            EXPECT_EQ(r.close, 1);
            ASSERT_EQ(r.pages.size(), 1u) << c.paper;
            EXPECT_EQ(r.pages[0], Padded(rows, c.rowBytes, c.target, c.offset, c.rowBytes))
                << "paper " << c.paper << " chunk " << chunk;
            EXPECT_EQ(r.parsed.controls[0].second.value[4], c.dpi == 600 ? 5104u : 2544u);
        }
    }
}

// Rows as wide as the device go as they are (inverted), split anywhere.
TEST(InkSpool, FullWidthRowsPassUnchanged) {
    orvltest::ScopedInstance inst;
    const std::vector<uint8_t> rows = Rows(638, 120, 3);
    for (size_t chunk : {size_t(638) * 120, size_t(1000), size_t(77)}) {
        FakePrinter printer;
        const MonoRun r = RunMono(printer, Header(1, 600, 120, 638), rows, chunk);
        ASSERT_EQ(r.pages.size(), 1u);
        EXPECT_EQ(r.pages[0], rows) << chunk;
    }
}

// A row wider than the room right of the margin is clipped; with centring
// on, a row wider than the device keeps its middle.
TEST(InkSpool, WideRowsAreClipped) {
    orvltest::ScopedInstance inst;
    const std::vector<uint8_t> rows = Rows(700, 20, 4);
    FakePrinter a;
    const MonoRun left = RunMono(a, Header(1, 600, 20, 700), rows, 1400);
    ASSERT_EQ(left.pages.size(), 1u);
    EXPECT_EQ(left.pages[0], Padded(rows, 700, 638, 15, 623));
    FakePrinter b;
    const MonoRun mid = RunMono(b, Header(20, 600, 20, 700), rows, 1400);
    ASSERT_EQ(mid.pages.size(), 1u);
    EXPECT_EQ(mid.pages[0], Padded(rows, 700, 638, 0, 638, 31));
}

// The header's settings reach the start-job packet; lines beyond the lines
// per page start a new page at the next write.
TEST(InkSpool, HeaderSettingsAndPageBreaks) {
    orvltest::ScopedInstance inst;
    const std::vector<uint8_t> rows = Rows(600, 30, 5);
    FakePrinter printer;
    const MonoRun r = RunMono(printer, Header(1, 600, 10, 600, 14, 0), rows, 6000);
    ASSERT_TRUE(r.parsed.ok);
    ASSERT_EQ(r.pages.size(), 3u);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(r.pages[p], Padded(std::vector<uint8_t>(rows.begin() + p * 6000,
                                                          rows.begin() + (p + 1) * 6000),
                                     600, 638, 15, 600));
    const QRNSetting& sj = r.parsed.controls[0].second;
    EXPECT_EQ(sj.value[0], 14u);
    EXPECT_EQ(sj.value[5], 10u); // lines per page
    EXPECT_EQ(sj.value[7], 3u);  // cassette
    EXPECT_EQ(sj.value[8], 2u);  // toner saving
    EXPECT_EQ(HandleDeviceDetails(nullptr, 1, 5, nullptr), 1);
    uint32_t v = 77;
    const std::vector<uint8_t> h = Header(1, 300, 10, 300);
    EXPECT_EQ(HandleDeviceDetails(const_cast<uint8_t*>(h.data()), 0, 5, &v), 0);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(HandleDeviceDetails(const_cast<uint8_t*>(h.data()), 1, 6, &v), 0);
    EXPECT_EQ(v, 2544u);
    EXPECT_EQ(HandleDeviceDetails(const_cast<uint8_t*>(h.data()), 1, 4, &v), 0);
    EXPECT_EQ(v, 1u);
}

// A first mono write that is not the 36-byte header refuses the job; a
// queue whose writes fail makes the row writes fail; short spooler writes
// are continued.
TEST(InkSpool, BadHeaderAndFailingQueue) {
    orvltest::ScopedInstance inst;
    for (size_t size : {35u, 37u, 600u}) {
        FakePrinter printer;
        DrvSplJob* job = DrvSplStartDoc(&printer, 1);
        std::vector<uint8_t> junk(size, 0x11);
        uint32_t written = 9;
        EXPECT_EQ(DrvSplWritePrinter(job, junk.data(), uint32_t(size), &written), 0);
        EXPECT_EQ(written, 0u);
        const std::vector<uint8_t> h = Header(1, 600, 10, 600);
        EXPECT_EQ(DrvSplWritePrinter(job, h.data(), 36, &written), 0);
        EXPECT_EQ(DrvSplClose(job), 1);
        EXPECT_TRUE(printer.written.empty());
    }
    const std::vector<uint8_t> rows = Rows(600, 200, 6);
    {
        FakePrinter printer;
        printer.script = [](uint32_t n, size_t call) { return call < 2 ? n : 0u; };
        const MonoRun r = RunMono(printer, Header(1, 600, 200, 600), rows, 600 * 200);
        EXPECT_EQ(r.results.back(), 0);
        EXPECT_EQ(r.close, 0);
    }
    {
        FakePrinter whole, shortw;
        shortw.script = [](uint32_t n, size_t) { return std::min(n, 3u); };
        RunMono(whole, Header(1, 600, 200, 600), rows, 6000);
        const MonoRun r = RunMono(shortw, Header(1, 600, 200, 600), rows, 6000);
        EXPECT_EQ(shortw.written, whole.written);
        for (int32_t res : r.results)
            EXPECT_EQ(res, 1);
    }
}

// Queues that are not mono: the two mode commands from the device mode.
TEST(InkSpool, ModeCommands) {
    struct Case {
        uint16_t photo;
        int16_t colour;
        uint16_t media;
        uint8_t x, y;
    };
    for (const Case& c : {Case{1, 1, 4, 6, 17}, Case{0, 1, 0, 3, 20}, Case{0, 2, 4, 5, 17}}) {
        FakePrinter printer;
        printer.dwords = {{"IsOrvella", 1}, {"IsOVDeviceMono", 0}};
        printer.devMode[kDevModePhoto] = uint8_t(c.photo);
        printer.devMode[kDevModeColor] = uint8_t(c.colour);
        printer.devMode[kDevModeMedia] = uint8_t(c.media);
        DrvSplJob* job = DrvSplStartDoc(&printer, 3);
        const std::vector<uint8_t> want = {0x1B, 0x28, 0x6D, 1, 0, c.x,
                                           0x1B, 0x28, 0x6C, 1, 0, c.y};
        EXPECT_EQ(printer.written, want);
        DrvSplClose(job);
    }
    FakePrinter printer;
    printer.dwords.clear();
    printer.haveDevMode = false;
    DrvSplJob* job = DrvSplStartDoc(&printer, 3);
    EXPECT_TRUE(printer.written.empty());
    DrvSplClose(job);

    // A multi-function queue whose mode commands could not be sent passes
    // its first write on whole (short writes continued); a write the queue
    // refuses is a failure, not a printed write.
    for (bool fails : {false, true}) {
        FakePrinter mf;
        mf.dwords = {{"IsOrvella", 1}, {"IsOVDeviceMono", 0}};
        mf.haveDevMode = false;
        mf.script = [fails](uint32_t n, size_t) { return fails ? 0u : std::min(n, 4u); };
        DrvSplJob* j = DrvSplStartDoc(&mf, 4);
        const std::vector<uint8_t> data(300, 0x5A);
        uint32_t written = 0;
        EXPECT_EQ(DrvSplWritePrinter(j, data.data(), 300, &written), fails ? 0 : 1);
        EXPECT_EQ(written, fails ? 0u : 300u);
        EXPECT_EQ(mf.written, fails ? std::vector<uint8_t>{} : data);
        DrvSplClose(j);
    }
}

// The banner prompt once per job, the paper prompt (mono kind only) with the
// command changed, and the cases that are never scanned.
TEST(InkSpool, BannerAndPaperPrompts) {
    const std::vector<uint8_t> cmd = {0x1B, 0x28, 0x6C, 0x02, 0x00, 0x10, 0xD0};
    {
        FakePrinter printer;
        printer.dwords = {}; // a family printer that is not multi-function
        printer.info.driverName = "Vantor DWC-Q14 Series";
        DrvSplJob* job = DrvSplStartDoc(&printer, 1);
        printer.written.clear();
        uint32_t written = 0;
        std::vector<uint8_t> data = cmd;
        data.insert(data.end(), {0x41, 0x1B, 0x28, 0x65, 0x01});
        EXPECT_EQ(DrvSplWritePrinter(job, data.data(), uint32_t(data.size()), &written), 1);
        EXPECT_EQ(written, data.size());
        ASSERT_EQ(printer.prompts.shown.size(), 1u);
        EXPECT_EQ(printer.prompts.shown[0].id, kMsgBanner);
        EXPECT_EQ(printer.prompts.shown[0].caption, "Office MFD");
        EXPECT_NE(printer.prompts.shown[0].text.find(
                      "paper support, move paper thickness lever to right and load"),
                  std::string::npos);
        EXPECT_EQ(printer.prompts.shown[0].bytesBefore, 8u); // split before ESC ( e
        EXPECT_EQ(printer.written, data);
        // Later in the job: no prompt on this queue, and 0x10 becomes 0x11.
        printer.written.clear();
        EXPECT_EQ(DrvSplWritePrinter(job, cmd.data(), 7, &written), 1);
        EXPECT_EQ(printer.prompts.shown.size(), 1u);
        EXPECT_EQ(printer.written,
                  (std::vector<uint8_t>{0x1B, 0x28, 0x6C, 0x02, 0x00, 0x11, 0xD0}));
        DrvSplClose(job);
    }
    {
        // A mono queue in pass-through (its spoolbridge open failed) shows
        // the paper prompt; a plain driver name gets no lever text.
        FakePrinter printer;
        printer.script = [](uint32_t n, size_t call) { return call == 0 ? 0u : n; };
        DrvSplJob* job = DrvSplStartDoc(&printer, 1);
        uint32_t written = 0;
        const std::vector<uint8_t> h = Header(1, 600, 10, 600);
        EXPECT_EQ(DrvSplWritePrinter(job, h.data(), 36, &written), 1);
        const std::vector<uint8_t> banner = {0x1B, 0x28, 0x6C, 0x02, 0x00, 0x30, 0x0B};
        EXPECT_EQ(DrvSplWritePrinter(job, banner.data(), 7, &written), 1);
        ASSERT_EQ(printer.prompts.shown.size(), 1u);
        EXPECT_NE(printer.prompts.shown[0].text.find("paper support and load"), std::string::npos);
        EXPECT_EQ(DrvSplWritePrinter(job, banner.data(), 7, &written), 1);
        ASSERT_EQ(printer.prompts.shown.size(), 2u);
        EXPECT_EQ(printer.prompts.shown[1].id, kMsgInsertPaper);
        EXPECT_EQ(printer.prompts.shown[1].text, "Please insert paper.");
        EXPECT_EQ(printer.written.back(), 0x0B);
        EXPECT_EQ(printer.written[printer.written.size() - 2], 0x31);
        DrvSplClose(job);
    }
    // Never scanned: 128 bytes, a remote printer, the FILE: port, and a
    // command cut at the very end of the data.
    struct Case {
        const char* name;
        std::string server, port;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> big(128, 0);
    std::copy(cmd.begin(), cmd.end(), big.begin());
    std::vector<uint8_t> cut = {0x20, 0x20, 0x1B, 0x28, 0x6C, 0x02, 0x00, 0x10};
    for (const Case& c :
         {Case{"128 bytes", "", "USB001:", big}, Case{"remote", "srv", "USB001:", cmd},
          Case{"file port", "", "FILE:", cmd}, Case{"cut", "", "USB001:", cut}}) {
        FakePrinter printer;
        printer.dwords = {};
        printer.info.serverName = c.server;
        printer.info.portName = c.port;
        DrvSplJob* job = DrvSplStartDoc(&printer, 1);
        printer.written.clear();
        uint32_t written = 0;
        EXPECT_EQ(DrvSplWritePrinter(job, c.data.data(), uint32_t(c.data.size()), &written), 1);
        EXPECT_TRUE(printer.prompts.shown.empty()) << c.name;
        EXPECT_EQ(printer.written, c.data) << c.name;
        DrvSplClose(job);
    }
    // A failing queue is reported.
    FakePrinter printer;
    printer.dwords = {};
    printer.script = [](uint32_t, size_t) { return 0u; };
    DrvSplJob* job = DrvSplStartDoc(&printer, 1);
    uint32_t written = 5;
    EXPECT_EQ(DrvSplWritePrinter(job, cmd.data(), 7, &written), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(DrvSplAbort(job), 1);
    EXPECT_EQ(DrvSplClose(job), 1);
    EXPECT_EQ(DrvSplWritePrinter(nullptr, cmd.data(), 7, &written), 0);
}
