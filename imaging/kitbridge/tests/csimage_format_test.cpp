// CSImage load and save for every format, judged by PIL; the BMP reader
// and writer in detail; FlashPix files PIL opens; the option word rules.
#include <gtest/gtest.h>

#include "imagekit/imagekit.h"
#include "kbtest.h"
#include "testsupport.h"

using namespace kbtest;

namespace {

struct FormatCase {
    const char* name;
    uint32_t cls, bits;
    uint32_t format;
    const char* pil_mode; // PIL's mode of the file we write
    bool lossless;
};

} // namespace

// Each class written in each format the class fits: PIL sees the size,
// mode, resolution and pixels; the image loads back with the same pixels.
TEST(CSImageFormats, SavedFilesAsPilSeesThemAndLoadedBack) {
    orvltest::TempDir dir;
    const FormatCase cases[] = {
        {"rgb.bmp", CSImage::CLASS_RGB, 24, 1, "RGB", true},
        {"grey.bmp", CSImage::CLASS_GREY, 8, 1, "L", true},
        {"bw.bmp", CSImage::CLASS_BILEVEL, 1, 1, "1", true},
        {"pal8.bmp", CSImage::CLASS_PALETTE, 8, 1, "P", true},
        {"pal4.bmp", CSImage::CLASS_PALETTE, 4, 1, "P", true},
        {"rgb.pcx", CSImage::CLASS_RGB, 24, 4, "RGB", true},
        {"grey.pcx", CSImage::CLASS_GREY, 8, 4, "L", true},
        {"bw.pcx", CSImage::CLASS_BILEVEL, 1, 4, "1", true},
        {"pal.pcx", CSImage::CLASS_PALETTE, 8, 4, "P", true},
        {"rgb.tif", CSImage::CLASS_RGB, 24, 5, "RGB", true},
        {"grey.tif", CSImage::CLASS_GREY, 8, 5, "L", true},
        {"bw.tif", CSImage::CLASS_BILEVEL, 1, 5, "1", true},
        {"pal.tif", CSImage::CLASS_PALETTE, 8, 5, "P", true},
        {"rgb.jpg", CSImage::CLASS_RGB, 24, 3, "RGB", false},
        {"grey.jpg", CSImage::CLASS_GREY, 8, 3, "L", false},
        {"rgb.fpx", CSImage::CLASS_RGB, 24, 2, "RGB", true},
        {"byname.tif", CSImage::CLASS_GREY, 8, 0, "L", true},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSImage img;
        // FlashPix: PIL reads uncompressed tiles as if edge tiles were cut,
        // so a whole number of 64-pixel tiles wide.
        const uint32_t w = c.format == 2 ? 128 : 61, h = 37;
        make_image(img, c.cls, w, h, 150, c.bits);
        const std::string f = dir.file(c.name);
        ASSERT_EQ(img.Save(f.c_str(), c.format, 1), IsrDefs::OK_STATUS);
        const Pil p = pil(f, "RGB");
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.w, w);
        EXPECT_EQ(p.h, h);
        EXPECT_EQ(p.mode, c.pil_mode);
        if (c.format != 2) { // FlashPix keeps its resolution in its own units
            EXPECT_EQ(p.dpi, "150 150");
        }
        const std::string want = rgb_of(img);
        if (c.lossless) {
            EXPECT_EQ(max_diff(p.pixels, want), 0);
        }

        CSImage back;
        ASSERT_EQ(back.Load(f.c_str(), 0, 1), IsrDefs::OK_STATUS);
        EXPECT_EQ(back.GetWidth(), w);
        EXPECT_EQ(back.GetHeight(), h);
        EXPECT_EQ(back.GetXResolution(), 150u);
        EXPECT_EQ(back.GetYResolution(), 150u);
        if (c.lossless) {
            EXPECT_EQ(max_diff(rgb_of(back), want), 0);
        } else {
            // Both decoders agree; the pattern's colour detail is lost to
            // the chroma subsampling.
            EXPECT_LE(max_diff(rgb_of(back), p.pixels), 2);
            EXPECT_LE(mean_diff(rgb_of(back), want), 30.0);
        }
        EXPECT_EQ(back.GetSourceFormat(), c.format ? c.format : 5u);
    }
}

// Files PIL writes, loaded: the class and depth the system expects and
// PIL's pixels.
TEST(CSImageFormats, FilesMadeByPilLoad) {
    orvltest::TempDir dir;
    const std::string rgb = pattern(CSImage::CLASS_RGB, 70, 150);
    const std::string grey = pattern(CSImage::CLASS_GREY, 70, 150);
    struct Case {
        const char* name;
        const char* mode;
        const std::string* px;
        const char* extra;
        uint32_t cls, bits;
        int tolerance;
    } cases[] = {
        {"a.jpg", "RGB", &rgb, "quality=95", CSImage::CLASS_RGB, 24, 0},
        {"g.jpg", "L", &grey, "quality=95", CSImage::CLASS_GREY, 8, 0},
        {"a.pcx", "RGB", &rgb, "", CSImage::CLASS_RGB, 24, 0},
        {"a.tif", "RGB", &rgb, "compression='tiff_lzw'", CSImage::CLASS_RGB, 24, 0},
        {"g.tif", "L", &grey, "compression='tiff_deflate'", CSImage::CLASS_GREY, 8, 0},
        {"a.bmp", "RGB", &rgb, "", CSImage::CLASS_RGB, 24, 0},
        {"g.bmp", "L", &grey, "", CSImage::CLASS_PALETTE, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = dir.file(c.name);
        ASSERT_TRUE(pil_write(f, c.mode, 70, 150, *c.px, 200, c.extra));
        const Pil p = pil(f, "RGB");
        ASSERT_TRUE(p.ok) << p.error;
        CSImage img;
        ASSERT_EQ(img.Load(f.c_str(), 0, 1), IsrDefs::OK_STATUS);
        EXPECT_EQ(img.GetClass(), c.cls);
        EXPECT_EQ(img.GetBits(), c.bits);
        EXPECT_EQ(img.GetWidth(), 70u);
        EXPECT_EQ(img.GetHeight(), 150u);
        // PIL writes PCX files at 100 dpi whatever it is asked.
        EXPECT_EQ(img.GetXResolution(), std::string(c.name).ends_with(".pcx") ? 100u : 200u);
        // JPEG is read in strips of 128 lines; 150 lines need two.
        EXPECT_LE(max_diff(rgb_of(img), p.pixels), c.tolerance);
    }
}

// Without the pixel flag: the description only.
TEST(CSImageFormats, HeaderOnlyLoadGivesSizeClassAndResolution) {
    orvltest::TempDir dir;
    const std::string f = dir.file("h.jpg");
    ASSERT_TRUE(pil_write(f, "L", 40, 30, pattern(CSImage::CLASS_GREY, 40, 30), 300));
    for (const char* name : {"h.jpg"}) {
        CSImage img;
        ASSERT_EQ(img.Load(dir.file(name).c_str(), 3, 0), IsrDefs::OK_STATUS);
        EXPECT_EQ(img.GetWidth(), 40u);
        EXPECT_EQ(img.GetHeight(), 30u);
        EXPECT_EQ(img.GetClass(), CSImage::CLASS_GREY);
        EXPECT_EQ(img.GetXResolution(), 300u);
    }
    CSImage src;
    make_image(src, CSImage::CLASS_RGB, 64, 20, 120); // 4724 pixels per metre in a BMP
    const std::string b = dir.file("h.bmp"), x = dir.file("h.fpx");
    ASSERT_EQ(src.Save(b.c_str(), 1, 1), IsrDefs::OK_STATUS);
    ASSERT_EQ(src.Save(x.c_str(), 2, 1), IsrDefs::OK_STATUS);
    for (const std::string& f2 : {b, x}) {
        CSImage img;
        ASSERT_EQ(img.Load(f2.c_str(), 0, 0), IsrDefs::OK_STATUS);
        EXPECT_EQ(img.GetWidth(), 64u);
        EXPECT_EQ(img.GetClass(), CSImage::CLASS_RGB);
        EXPECT_EQ(img.GetXResolution(), 120u);
        EXPECT_EQ(img.GetHandle(), -1) << "no pixels were asked for";
    }
}

TEST(CSImageBmp, OneBitFileLoadsAsEightBitPaletteWithIndexesZeroAndOne) {
    orvltest::TempDir dir;
    const std::string f = dir.file("bw.bmp");
    const std::string px = pattern(CSImage::CLASS_BILEVEL, 30, 9);
    ASSERT_TRUE(pil_write(f, "1", 30, 9, px, 0));
    CSImage img;
    ASSERT_EQ(img.Load(f.c_str(), 1, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(img.GetClass(), CSImage::CLASS_PALETTE);
    EXPECT_EQ(img.GetBits(), 8u);
    const std::string lines = lines_of(img);
    ASSERT_EQ(lines.size(), px.size());
    for (size_t i = 0; i < px.size(); ++i)
        ASSERT_EQ(uint8_t(lines[i]), px[i] ? 1 : 0) << i;
    const Pil p = pil(f, "RGB");
    EXPECT_EQ(rgb_of(img), p.pixels);
}

// A BMP with no pixels per metre loads at 96 dpi; 1000 per metre (25 dpi)
// is stored as 36, as is any resolution set below 36.
TEST(CSImageBmp, ResolutionFromPixelsPerMetre) {
    orvltest::TempDir dir;
    CSImage src;
    make_image(src, CSImage::CLASS_RGB, 4, 2, 100);
    const std::string f = dir.file("r.bmp");
    ASSERT_EQ(src.Save(f.c_str(), 1, 1), IsrDefs::OK_STATUS);
    std::string bytes = read_bytes(f);
    ASSERT_GE(bytes.size(), 54u);
    // 100 dpi: ceil(100 * 39.3701 - 0.5) = 3937 pixels per metre.
    EXPECT_EQ(uint8_t(bytes[38]) | uint8_t(bytes[39]) << 8, 3937);
    for (uint32_t ppm : {0u, 1000u, 7874u}) {
        for (int i = 0; i < 4; ++i)
            bytes[38 + i] = bytes[42 + i] = char(ppm >> (8 * i));
        orvltest::write_file(f, bytes);
        CSImage img;
        ASSERT_EQ(img.Load(f.c_str(), 0, 1), IsrDefs::OK_STATUS);
        EXPECT_EQ(img.GetXResolution(), ppm == 0 ? 96u : ppm == 1000 ? 36u : 200u) << ppm;
    }
    CSImage img;
    img.SetXResolution(10);
    EXPECT_EQ(img.GetXResolution(), 36u);
}

// 24-bit rows: blue, green, red, padded to 4 bytes (5 pixels: 16 bytes).
TEST(CSImageBmp, RgbRowsAreSwappedAndPadded) {
    orvltest::TempDir dir;
    CSImage img;
    make_image(img, CSImage::CLASS_RGB, 5, 2, 96);
    const std::string f = dir.file("pad.bmp");
    ASSERT_EQ(img.Save(f.c_str(), 1, 1), IsrDefs::OK_STATUS);
    const std::string bytes = read_bytes(f);
    ASSERT_EQ(bytes.size(), 54u + 2 * 16);
    const std::string lines = lines_of(img);
    // The first row in the file is the bottom line.
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(bytes[54 + 3 * x], lines[15 + 3 * x + 2]);
        EXPECT_EQ(bytes[54 + 3 * x + 2], lines[15 + 3 * x]);
    }
    EXPECT_EQ(bytes[54 + 15], 0);
    EXPECT_EQ(pil(f, "RGB").pixels, lines);
}

// The path keeps its case; ".BMP" chooses the BMP reader.
TEST(CSImageBmp, UpperCaseExtensionChoosesTheReaderAndThePathStays) {
    orvltest::TempDir dir;
    CSImage src;
    make_image(src, CSImage::CLASS_GREY, 9, 9, 72);
    std::string f = dir.file("Page.BMP");
    ASSERT_EQ(src.Save(f.c_str(), 0, 1), IsrDefs::OK_STATUS);
    EXPECT_TRUE(pil(f).ok);
    const std::string before = f;
    CSImage img;
    ASSERT_EQ(img.Load(f.c_str(), 0, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(f, before);
    EXPECT_EQ(img.GetSourceFormat(), 1u);
    EXPECT_EQ(img.GetClass(), CSImage::CLASS_PALETTE);
}

TEST(CSImageFlashPix, PilOpensOurFilesAndGreyLoadsAsRgb) {
    orvltest::TempDir dir;
    for (uint32_t cls : {CSImage::CLASS_RGB, CSImage::CLASS_GREY, CSImage::CLASS_BILEVEL}) {
        SCOPED_TRACE(cls);
        CSImage img;
        make_image(img, cls, 128, 70, 200);
        const std::string f = dir.file("p.fpx");
        ASSERT_EQ(img.Save(f.c_str(), 0, 1), IsrDefs::OK_STATUS);
        const Pil p = pil(f, "RGB");
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.mode, "RGB") << "always written as RGB";
        EXPECT_EQ(p.pixels, rgb_of(img));
        CSImage back;
        ASSERT_EQ(back.Load(f.c_str(), 2, 1), IsrDefs::OK_STATUS);
        EXPECT_EQ(back.GetClass(), CSImage::CLASS_RGB);
        EXPECT_EQ(back.GetBits(), 24u);
        EXPECT_EQ(back.GetXResolution(), 200u);
        EXPECT_EQ(rgb_of(back), p.pixels);
    }
}

// Saving in the format the image came from with option 1 keeps the file's
// option word, except for TIFF through the line writer.
TEST(CSImageFormats, SourceOptionWordRules) {
    orvltest::TempDir dir;
    const std::string lzw = dir.file("lzw.tif"), g4 = dir.file("g4.tif");
    ASSERT_TRUE(pil_write(lzw, "RGB", 40, 20, pattern(CSImage::CLASS_RGB, 40, 20), 100,
                          "compression='tiff_lzw'"));
    ASSERT_TRUE(pil_write(g4, "1", 40, 20, pattern(CSImage::CLASS_BILEVEL, 40, 20), 100,
                          "compression='group4'"));
    CSImage a, b;
    ASSERT_EQ(a.Load(lzw.c_str(), 5, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(a.GetSourceOption(), 5u);
    ASSERT_EQ(b.Load(g4.c_str(), 5, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(b.GetSourceOption(), 4u);
    const std::string a2 = dir.file("a2.tif"), b2 = dir.file("b2.tif"), b3 = dir.file("b3.tif");
    ASSERT_EQ(a.Save(a2.c_str(), 5, 1), IsrDefs::OK_STATUS);
    ASSERT_EQ(b.Save(b2.c_str(), 5, 1), IsrDefs::OK_STATUS);
    ASSERT_EQ(b.Save(b3.c_str(), 5, 4), IsrDefs::OK_STATUS);
    EXPECT_NE(orvltest::run({"tiffinfo", a2}).out.find("LZW"), std::string::npos);
    EXPECT_NE(orvltest::run({"tiffinfo", b2}).out.find("Compression Scheme: None"),
              std::string::npos);
    EXPECT_NE(orvltest::run({"tiffinfo", b3}).out.find("CCITT Group 4"), std::string::npos);
    EXPECT_EQ(pil(b2, "L").pixels, pil(g4, "L").pixels);
    EXPECT_EQ(pil(b3, "L").pixels, pil(g4, "L").pixels);
    // SaveRGB: uncompressed TIFF; SaveBWTiff: a bilevel TIFF of any image.
    const std::string rgb = dir.file("rgb.tif"), bw = dir.file("bw.tif");
    ASSERT_EQ(a.SaveRGB(rgb.c_str()), IsrDefs::OK_STATUS);
    EXPECT_EQ(pil(rgb, "RGB").pixels, pil(lzw, "RGB").pixels);
    ASSERT_EQ(a.SaveBWTiff(bw.c_str()), IsrDefs::OK_STATUS);
    const Pil p = pil(bw, "L");
    EXPECT_EQ(p.mode, "1");
    EXPECT_EQ(p.summary(), "40 20 1 100 100");
}

// Raw line reading without a kit image: PIL's lines, top first.
TEST(CSImageFormats, RawLinesOfAnOpenedFile) {
    orvltest::TempDir dir;
    const std::string f = dir.file("raw.jpg");
    ASSERT_TRUE(pil_write(f, "RGB", 33, 21, pattern(CSImage::CLASS_RGB, 33, 21), 0));
    const Pil p = pil(f, "RGB");
    CSImage img;
    ASSERT_EQ(img.Open(f.c_str(), 3), IsrDefs::OK_STATUS);
    EXPECT_EQ(img.GetWidth(), 33u);
    EXPECT_EQ(img.GetHeight(), 21u);
    EXPECT_EQ(img.GetLineSize(), 99u);
    std::string got(99 * 21, '\0');
    ASSERT_EQ(img.ReadLinesRaw(got.data(), 1), IsrDefs::OK_STATUS);
    ASSERT_EQ(img.ReadLinesRaw(got.data() + 99, 20), IsrDefs::OK_STATUS);
    EXPECT_EQ(img.ReadLinesRaw(got.data(), 1), IsrDefs::DATA_READ_ERROR) << "past the end";
    EXPECT_EQ(img.ReadLinesRaw(nullptr, 1), IsrDefs::MEMORY_ALLOCATION_ERROR);
    EXPECT_EQ(img.Close(), IsrDefs::OK_STATUS);
    EXPECT_LE(max_diff(got, p.pixels), 0);
}
