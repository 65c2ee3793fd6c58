// The CUPS filter: run by cupsfilter with our PPD on a raster job (offline,
// no daemon), and run directly with job options; the print stream it writes
// is parsed and its coded data decoded back to the page's pixels.
#include "spoolkit.h"

#include "testsupport.h"

#include "inkspool/jobheader.h"

#include <cups/ppd.h>
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

struct RasterPage {
    unsigned width, height, dpi;
    double pointsW, pointsL;
    std::vector<uint8_t> rows; // 1 = black
};

RasterPage MakePage(unsigned width, unsigned height, unsigned dpi, double w, double l,
                    uint32_t seed) {
    RasterPage p{width, height, dpi, w, l, {}};
    const unsigned bpl = (width + 7) / 8;
    p.rows = spooltest::Page(bpl, height, seed);
    // Bits past the width are padding: keep them white.
    if (width % 8)
        for (unsigned y = 0; y < height; ++y)
            p.rows[size_t(y) * bpl + bpl - 1] &= uint8_t(0xFF << (8 - width % 8));
    return p;
}

void WriteRaster(const std::string& path, const std::vector<RasterPage>& pages) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    for (const RasterPage& p : pages) {
        cups_page_header2_t h;
        std::memset(&h, 0, sizeof h);
        h.HWResolution[0] = h.HWResolution[1] = p.dpi;
        h.PageSize[0] = unsigned(p.pointsW);
        h.PageSize[1] = unsigned(p.pointsL);
        h.cupsWidth = p.width;
        h.cupsHeight = p.height;
        h.cupsBitsPerColor = 1;
        h.cupsBitsPerPixel = 1;
        h.cupsBytesPerLine = (p.width + 7) / 8;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.cupsColorSpace = CUPS_CSPACE_K;
        h.NumCopies = 1;
        ASSERT_TRUE(cupsRasterWriteHeader2(ras, &h));
        ASSERT_EQ(cupsRasterWritePixels(ras, const_cast<uint8_t*>(p.rows.data()),
                                        unsigned(p.rows.size())),
                  p.rows.size());
    }
    cupsRasterClose(ras);
    close(fd);
}

std::string Ppd() {
    return std::string(ORVL_PPD_DIR) + "/orvella-mono.ppd";
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

} // namespace

// cupsfilter, offline, finds our filter through its own ServerBin and runs
// it with our PPD on a Letter page at 600 dpi.
TEST(RasterToOrvl, CupsfilterRunsOurFilter) {
    ASSERT_TRUE(orvltest::have_program("cupsfilter")) << "cupsfilter missing (package cups)";
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    std::filesystem::create_directories(dir.file("serverbin/filter"));
    std::filesystem::create_symlink(RASTERTOORVL_PATH, dir.file("serverbin/filter/rastertoorvl"));
    orvltest::write_file(dir.file("cups-files.conf"), "ServerBin " + dir.file("serverbin") +
                                                          "\nServerRoot /etc/cups\n"
                                                          "DataDir /usr/share/cups\n");
    const RasterPage page = MakePage(5100, 6600, 600, 612, 792, 11);
    const std::string in = dir.file("page.ras");
    WriteRaster(in, {page});
    const orvltest::RunResult r =
        orvltest::run({"cupsfilter", "-c", dir.file("cups-files.conf"), "-p", Ppd(), "-i",
                       "application/vnd.cups-raster", "-m", "printer/orvella", "-e", in});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const spooltest::Parsed p = spooltest::ParseStream(Bytes(r.out));
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.controls.size(), 4u);
    const QRNSetting& sj = p.controls[0].second;
    EXPECT_EQ(sj.value[0], 14u);
    EXPECT_EQ(sj.value[2], 600u);
    EXPECT_EQ(sj.value[4], 5104u);
    EXPECT_EQ(sj.value[5], 6600u);
    EXPECT_EQ(sj.value[6], 0x4104u);
    EXPECT_EQ(sj.value[7], 2u); // sheet feeder
    EXPECT_EQ(sj.value[8], 1u);
    ASSERT_EQ(p.pages.size(), 1u);
    // Letter rows are as wide as the device's: every pixel comes back where
    // CUPS put it (decoded with 1 = white), except the bytes left of the
    // imageable area, which the device can not print.
    std::vector<uint8_t> want = spooltest::Inverted(page.rows);
    for (size_t y = 0; y < 6600; ++y)
        std::fill_n(want.begin() + y * 638, 15, 0xFF);
    EXPECT_EQ(spooltest::Decode(p.pages[0], 0x4104, 5104), want);
}

// Run directly: two pages, options from the command line, a page width that
// needs re-padding, and a raster that is not 1-bit is refused.
TEST(RasterToOrvl, OptionsAndPadding) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    // A4 at 300 dpi: 2480 pixels, 310-byte rows, left-aligned; the 8 bytes
    // of the margin are cut and the rest stays in place.
    const RasterPage a = MakePage(2480, 400, 300, 595, 842, 12);
    const RasterPage b = MakePage(2480, 400, 300, 595, 842, 13);
    const std::string in = dir.file("two.ras");
    WriteRaster(in, {a, b});
    const std::string env = "PPD=" + Ppd();
    const orvltest::RunResult r =
        orvltest::run({"env", env, RASTERTOORVL_PATH, "12", "user", "title", "1",
                       "InputSlot=Cassette TonerSave=True", in});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const spooltest::Parsed p = spooltest::ParseStream(Bytes(r.out));
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.pages.size(), 2u);
    const QRNSetting& sj = p.controls[0].second;
    EXPECT_EQ(sj.value[4], 2544u);
    EXPECT_EQ(sj.value[7], 3u); // cassette
    EXPECT_EQ(sj.value[8], 2u); // toner saving
    const RasterPage* src[2] = {&a, &b};
    // The device page is the whole paper: 3508 rows, white below the raster.
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> want(size_t(318) * 3508, 0xFF);
        for (size_t y = 0; y < 400; ++y)
            for (size_t x = 8; x < 310; ++x)
                want[y * 318 + x] = uint8_t(~src[i]->rows[y * 310 + x]);
        EXPECT_EQ(spooltest::Decode(p.pages[i], 0x4104, 2544), want) << i;
    }

    // Not a raster at all, and no pages.
    orvltest::write_file(dir.file("junk.ras"), "not a raster");
    const orvltest::RunResult bad = orvltest::run(
        {"env", env, RASTERTOORVL_PATH, "1", "u", "t", "1", "", dir.file("junk.ras")});
    EXPECT_NE(bad.exit_code, 0);
    // Usage.
    EXPECT_NE(orvltest::run({RASTERTOORVL_PATH}).exit_code, 0);
}

// A rasterizer that gives only the imageable area (as pdftoraster and
// gstoraster do with this PPD: 4822 x 6300 pixels from 15.36 pt, 18 pt) and
// one that gives the whole Letter paper with the same pixels: the filter
// puts both on the same 6600-row device page.
TEST(RasterToOrvl, ImageableAreaRasterLandsWhereThePaperRasterDoes) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    const unsigned left = 128, top = 150, w = 4822, h = 6300;
    std::vector<uint8_t> paper = spooltest::Page(638, 6600, 41);
    for (unsigned y = 0; y < 6600; ++y)
        for (unsigned x = 0; x < 5104; ++x)
            if (y < top || y >= top + h || x < left || x >= left + w)
                paper[size_t(y) * 638 + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
    std::vector<uint8_t> area(size_t(603) * h);
    for (unsigned y = 0; y < h; ++y)
        std::memcpy(&area[size_t(y) * 603], &paper[size_t(y + top) * 638 + left / 8], 603);
    auto write = [&](const std::string& path, bool imageable) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
        cups_page_header2_t hd;
        std::memset(&hd, 0, sizeof hd);
        hd.HWResolution[0] = hd.HWResolution[1] = 600;
        hd.PageSize[0] = 612;
        hd.PageSize[1] = 792;
        hd.cupsPageSize[0] = 612;
        hd.cupsPageSize[1] = 792;
        hd.cupsBitsPerColor = hd.cupsBitsPerPixel = 1;
        hd.cupsColorSpace = CUPS_CSPACE_K;
        if (imageable) {
            hd.cupsWidth = w;
            hd.cupsHeight = h;
            hd.cupsBytesPerLine = 603;
            const float box[4] = {15.36f, 18, 594, 774};
            std::copy(box, box + 4, hd.cupsImagingBBox);
            const unsigned ibox[4] = {15, 18, 594, 774};
            std::copy(ibox, ibox + 4, hd.ImagingBoundingBox);
            hd.Margins[0] = 15;
            hd.Margins[1] = 18;
        } else {
            hd.cupsWidth = 5100;
            hd.cupsHeight = 6600;
            hd.cupsBytesPerLine = 638;
        }
        ASSERT_TRUE(cupsRasterWriteHeader2(ras, &hd));
        std::vector<uint8_t>& rows = imageable ? area : paper;
        ASSERT_EQ(cupsRasterWritePixels(ras, rows.data(), unsigned(rows.size())), rows.size());
        cupsRasterClose(ras);
        close(fd);
    };
    std::vector<uint8_t> decoded[2];
    for (int i = 0; i < 2; ++i) {
        const std::string in = dir.file("page" + std::to_string(i) + ".ras");
        write(in, i == 1);
        const orvltest::RunResult r =
            orvltest::run({"env", "PPD=" + Ppd(), RASTERTOORVL_PATH, "1", "u", "t", "1", "", in});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const spooltest::Parsed p = spooltest::ParseStream(Bytes(r.out));
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.pages.size(), 1u);
        EXPECT_EQ(p.controls[1].second.value[5], 6600u) << i;
        decoded[i] = spooltest::Decode(p.pages[0], 0x4104, 5104);
    }
    EXPECT_EQ(decoded[0], spooltest::Inverted(paper));
    EXPECT_EQ(decoded[1], decoded[0]);
}

// Headers that the PPD can not produce are refused before any of their
// values is used: nothing is written, the reason goes to CUPS.
TEST(RasterToOrvl, RefusesHeadersThePpdCanNotProduce) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    struct Case {
        const char* name;
        void (*mutate)(cups_page_header2_t&);
        const char* reason;
    };
    const Case cases[] = {
        // A 2 KB file announcing 128 MB lines.
        {"huge line",
         [](cups_page_header2_t& h) {
             h.cupsWidth = 1u << 30;
             h.cupsBytesPerLine = (1u << 30) / 8;
         },
         "larger than the largest paper"},
        {"huge page", [](cups_page_header2_t& h) { h.cupsHeight = 1000000000u; },
         "larger than the largest paper"},
        // Would wrap to 4464 in the job's 16-bit field.
        {"70000 dpi", [](cups_page_header2_t& h) { h.HWResolution[0] = h.HWResolution[1] = 70000; },
         "not one the device prints"},
        {"1200 dpi", [](cups_page_header2_t& h) { h.HWResolution[0] = h.HWResolution[1] = 1200; },
         "not one the device prints"},
        {"unequal dpi", [](cups_page_header2_t& h) { h.HWResolution[1] = 300; },
         "not one the device prints"},
        {"8-bit", [](cups_page_header2_t& h) { h.cupsBitsPerColor = h.cupsBitsPerPixel = 8; },
         "Only 1-bit"},
        {"tabloid",
         [](cups_page_header2_t& h) {
             h.PageSize[0] = 792;
             h.PageSize[1] = 1224;
         },
         "larger than the largest paper"},
    };
    for (const Case& c : cases) {
        cups_page_header2_t h;
        std::memset(&h, 0, sizeof h);
        h.HWResolution[0] = h.HWResolution[1] = 600;
        h.PageSize[0] = 612;
        h.PageSize[1] = 792;
        h.cupsWidth = 5100;
        h.cupsHeight = 8;
        h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
        h.cupsBytesPerLine = 638;
        h.cupsColorSpace = CUPS_CSPACE_K;
        c.mutate(h);
        const std::string in = dir.file("bad.ras");
        const int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
        ASSERT_TRUE(cupsRasterWriteHeader2(ras, &h)) << c.name;
        std::vector<uint8_t> row(2048, 0x55); // a little data, far from the announced size
        cupsRasterWritePixels(ras, row.data(), unsigned(row.size()));
        cupsRasterClose(ras);
        close(fd);
        const orvltest::RunResult r =
            orvltest::run({"env", "PPD=" + Ppd(), RASTERTOORVL_PATH, "1", "u", "t", "1", "", in});
        EXPECT_NE(r.exit_code, 0) << c.name;
        EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out.size() << " bytes written";
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
    }
}

// One source for the imageable area and the library's margin: the PPD's left
// edge is the margin at every resolution, and the bytes the filter cuts lie
// wholly left of it.
TEST(RasterToOrvl, PpdImageableAreaIsTheLibraryMargin) {
    ppd_file_t* ppd = ppdOpenFile(Ppd().c_str());
    ASSERT_NE(ppd, nullptr);
    const double left = orvl::inkspool::ImageableLeftCentipoints() / 100.0;
    for (const char* name : {"Letter", "Legal", "A4"}) {
        ppd_size_t* size = ppdPageSize(ppd, name);
        ASSERT_NE(size, nullptr) << name;
        EXPECT_NEAR(size->left, left, 0.005) << name;
        for (int dpi : orvl::inkspool::kResolutions) {
            const double marginPoints = orvl::inkspool::LeftMarginBytes(dpi) * 8 * 72.0 / dpi;
            EXPECT_LE(marginPoints, size->left + 1e-3) << name << " " << dpi;
            // Less than one byte of the imageable area is left unprinted.
            EXPECT_GT(marginPoints + 8 * 72.0 / dpi, size->left) << name << " " << dpi;
        }
    }
    ppdClose(ppd);
}

// The PPD passes cupstestppd (the filter is not installed system-wide, so
// filter checks are left to the test above).
TEST(RasterToOrvl, PpdIsValid) {
    ASSERT_TRUE(orvltest::have_program("cupstestppd")) << "cupstestppd missing (package cups)";
    const orvltest::RunResult r = orvltest::run({"cupstestppd", "-I", "filters", Ppd()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}
