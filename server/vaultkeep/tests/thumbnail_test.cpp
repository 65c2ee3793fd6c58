// Thumbnails of bilevel pages scaled from their packed lines against the
// general path (the page loaded a byte per pixel and scaled by the kit):
// the same BMP header and size, each pixel within 4 grey levels, on text,
// halftone and edge-case pages written by libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "halftone_pattern.h"
#include "testsupport.h"
#include "vaultkeep/datactx.h"

namespace {

// One byte per pixel, 0 black.
struct Page {
    uint32_t width, height;
    std::vector<uint8_t> pix;
    void set(int64_t x, int64_t y) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            pix[size_t(y) * width + size_t(x)] = 0;
    }
};

Page blank(uint32_t w, uint32_t h, uint8_t v) {
    return {w, h, std::vector<uint8_t>(size_t(w) * h, v)};
}

// Lines of glyph-like strokes with word gaps and a ruled box.
Page text_page(uint32_t w, uint32_t h) {
    Page p = blank(w, h, 255);
    std::mt19937 gen(5);
    for (int64_t base = 60; base + 40 < int64_t(h); base += 40)
        for (int64_t gx = 80; gx + 100 < int64_t(w); gx += 16) {
            if (gen() % 6 == 0)
                continue;
            for (int s = 0; s < 3; ++s) {
                const int64_t sx = gx + gen() % 10, sy = base + gen() % 12;
                const int64_t len = 6 + gen() % 16, thick = 2 + gen() % 2;
                const bool vertical = gen() % 2;
                for (int64_t a = 0; a < len; ++a)
                    for (int64_t t = 0; t < thick; ++t)
                        vertical ? p.set(sx + t, sy + a) : p.set(sx + a, sy + t);
            }
        }
    for (int64_t x = 40; x + 40 < int64_t(w); ++x)
        for (int64_t t = 0; t < 3; ++t) {
            p.set(x, 30 + t);
            p.set(x, int64_t(h) - 30 + t);
        }
    return p;
}

// The halftone page.
Page halftone_page(uint32_t w, uint32_t h) {
    Page p = blank(w, h, 255);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (vktest::halftone_black(x, y, w, h))
                p.set(x, y);
    return p;
}

// Writes the page as a TIFF: G4 (min-is-white) or uncompressed
// (min-is-black), with a resolution.
void write_tiff(const std::string& path, const Page& p, bool g4, float xres, float yres) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(nullptr, t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, g4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE);
    const uint16_t photo = g4 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photo);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, xres);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, yres);
    std::vector<uint8_t> line((p.width + 7) / 8);
    for (uint32_t y = 0; y < p.height; ++y) {
        std::fill(line.begin(), line.end(), 0);
        for (uint32_t x = 0; x < p.width; ++x) {
            const bool black = p.pix[size_t(y) * p.width + x] == 0;
            const bool one = photo == PHOTOMETRIC_MINISWHITE ? black : !black;
            if (one)
                line[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
        ASSERT_EQ(1, TIFFWriteScanline(t, line.data(), y, 0));
    }
    TIFFClose(t);
}

struct Case {
    const char* name;
    Page page;
    bool g4;
    float xres, yres;
};

} // namespace

TEST(Thumbnail, PackedPathWithinFourGreyLevelsOfTheGeneralPath) {
    orvltest::TempDir tmp;
    const Case cases[] = {
        {"text A4 fine", text_page(1728, 2292), true, 204, 196},
        {"halftone A4 fine", halftone_page(1728, 2292), true, 204, 196},
        {"text landscape odd width", text_page(2339, 1653), false, 200, 200},
        {"halftone 300 dpi", halftone_page(2481, 3508), true, 300, 300},
        {"one pixel wide, 65535 high, black", blank(1, 65535, 0), true, 200, 200},
        {"all white", blank(1728, 1143, 255), true, 204, 98},
        {"all black", blank(1728, 1143, 0), false, 204, 98},
        {"3 x 2", text_page(3, 2), false, 200, 200},
        {"no y resolution given as x", halftone_page(1000, 700), true, 150, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = tmp.path() + "/page.tif";
        write_tiff(page, c.page, c.g4, c.xres, c.yres);
        if (c.yres == 0) { // drop the y resolution tag
            TIFF* t = TIFFOpen(page.c_str(), "r+");
            ASSERT_NE(nullptr, t);
            TIFFUnsetField(t, TIFFTAG_YRESOLUTION);
            TIFFRewriteDirectory(t);
            TIFFClose(t);
        }
        const std::string fast = tmp.path() + "/fast.bmp", plain = tmp.path() + "/plain.bmp";
        // Type 8: a page image, read from page 1 of the working container.
        ASSERT_EQ(SM_OK, orvl::vaultkeep::build_thumbnail(page, 8, fast, true));
        ASSERT_EQ(SM_OK, orvl::vaultkeep::build_thumbnail(page, 8, plain, false));
        const std::string a = orvltest::read_file(fast), b = orvltest::read_file(plain);
        ASSERT_EQ(b.size(), a.size());
        ASSERT_GT(b.size(), 54u);
        EXPECT_EQ(b.substr(0, 54), a.substr(0, 54)) << "BMP headers differ";
        int most = 0;
        for (size_t i = 54; i < a.size(); ++i)
            most = std::max(most, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
        EXPECT_LE(most, 4);
    }
}

// The page codec's lines, which the thumbnail is scaled from, are libtiff's
// lines of the same file (1 = white, bits past the width aside), for G4
// and uncompressed pages of either photometric.
TEST(Thumbnail, CodecLinesAreLibtiffLines) {
    orvltest::TempDir tmp;
    // Pages whose width is not a multiple of 8, and some short ones, are
    // left to the kit's reader (the test above covers them).
    const struct {
        Case c;
        bool taken;
    } cases[] = {
        {{"text A4 fine G4", text_page(1728, 2292), true, 204, 196}, true},
        {{"halftone uncompressed", halftone_page(2336, 700), false, 200, 200}, true},
        {{"halftone 64 x 10", halftone_page(64, 10), true, 200, 200}, true},
        {{"all white", blank(1728, 1143, 255), true, 204, 98}, true},
        {{"all black", blank(1728, 1143, 0), false, 204, 98}, true},
        {{"odd width", text_page(2339, 700), false, 200, 200}, false},
        {{"white 100 x 2", blank(100, 2, 255), true, 200, 200}, false},
        {{"one pixel wide, 65535 high, black", blank(1, 65535, 0), true, 200, 200}, false},
    };
    for (const auto& [c, taken] : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = tmp.path() + "/page.tif";
        write_tiff(page, c.page, c.g4, c.xres, c.yres);
        const uint32_t stride = (c.page.width + 7) / 8;
        std::vector<uint8_t> want(size_t(stride) * c.page.height);
        {
            TIFF* t = TIFFOpen(page.c_str(), "r");
            ASSERT_NE(nullptr, t);
            uint16_t photo = 0;
            TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
            for (uint32_t y = 0; y < c.page.height; ++y)
                ASSERT_EQ(1, TIFFReadScanline(t, &want[size_t(y) * stride], y, 0));
            TIFFClose(t);
            if (photo == PHOTOMETRIC_MINISWHITE)
                for (uint8_t& b : want)
                    b = uint8_t(~b);
        }
        std::vector<uint8_t> got(want.size() + 8, 0x5A);
        ASSERT_EQ(taken, orvl::vaultkeep::codec_packed_lines(page, c.page.width, c.page.height,
                                                             stride, got.data()));
        if (!taken)
            continue;
        size_t differ = 0;
        for (size_t i = 0; i < want.size(); ++i)
            differ += want[i] != got[i];
        EXPECT_EQ(0u, differ);
        EXPECT_EQ(0x5A, got[want.size()]) << "written past the page";
        // A size other than the file's is refused.
        EXPECT_FALSE(orvl::vaultkeep::codec_packed_lines(page, c.page.width + 8, c.page.height,
                                                         stride + 1, got.data()));
    }
}
