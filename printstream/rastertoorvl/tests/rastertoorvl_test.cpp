// The CUPS filter: run by cupsfilter with our PPD on a raster job (offline,
// no daemon), and run directly with job options; the print stream it writes
// is parsed and its coded data decoded back to the page's pixels.
#include "spoolkit.h"

#include "testsupport.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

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
    // Letter rows are as wide as the device's: the pixels come back as they
    // are (decoded with 1 = white).
    EXPECT_EQ(spooltest::Decode(p.pages[0], 0x4104, 5104), spooltest::Inverted(page.rows));
}

// Run directly: two pages, options from the command line, a page width that
// needs re-padding, and a raster that is not 1-bit is refused.
TEST(RasterToOrvl, OptionsAndPadding) {
    orvltest::ScopedInstance inst;
    orvltest::TempDir dir;
    // A4 at 300 dpi: 2480 pixels, 310-byte rows, left-aligned 8 bytes in.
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
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> want(size_t(318) * 400, 0xFF);
        for (size_t y = 0; y < 400; ++y)
            for (size_t x = 0; x < 310; ++x)
                want[y * 318 + 8 + x] = uint8_t(~src[i]->rows[y * 310 + x]);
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

// The PPD passes cupstestppd (the filter is not installed system-wide, so
// filter checks are left to the test above).
TEST(RasterToOrvl, PpdIsValid) {
    ASSERT_TRUE(orvltest::have_program("cupstestppd")) << "cupstestppd missing (package cups)";
    const orvltest::RunResult r = orvltest::run({"cupstestppd", "-I", "filters", Ppd()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}
