// Files written by the kit, judged by PIL; files written by PIL, read by the
// kit and compared with PIL's own reading of them.
#include <gtest/gtest.h>

#include "bmp_headers.h"
#include "kit_test_util.h"
#include "testsupport.h"

using namespace kittest;

namespace {

// One row of the table for files the kit writes: what to draw and save, and the mode PIL must then
// report. The option goes to save() unchanged, and lossy selects which comparison the pixels get.
struct Ours {
    Format format;
    const char* ext;
    ImageClass cls;
    uint32_t bits;
    uint32_t option;
    const char* pil_mode;
    bool lossy;
};

// Names the failing row in the test output. The option has to be part of it, because the three
// bilevel TIFF rows differ in nothing else.
std::string label(const Ours& c) {
    return std::string(format_name(c.format)) + " class " + std::to_string(uint32_t(c.cls)) +
           " bits " + std::to_string(c.bits) + " option " + std::to_string(c.option);
}

} // namespace

// Each row is drawn, saved and then read twice, once by PIL and once by the kit, so that an error
// made alike by the kit's writer and reader still shows against PIL. A failing ASSERT leaves the
// whole test, so the rows after it don't run.
TEST(KitInterop, PilOpensOurFilesWithSizeModePixelsAndResolution) {
    const Ours cases[] = {
        {Format::Bmp, "bmp", ImageClass::Bilevel, 1, 1, "1", false},
        {Format::Bmp, "bmp", ImageClass::Grey, 8, 1, "L", false},
        {Format::Bmp, "bmp", ImageClass::Palette, 4, 1, "P", false},
        {Format::Bmp, "bmp", ImageClass::Palette, 8, 1, "P", false},
        {Format::Bmp, "bmp", ImageClass::Rgb, 24, 1, "RGB", false},
        {Format::Pcx, "pcx", ImageClass::Bilevel, 1, 1, "1", false},
        {Format::Pcx, "pcx", ImageClass::Grey, 8, 1, "L", false},
        {Format::Pcx, "pcx", ImageClass::Palette, 4, 1, "P", false},
        {Format::Pcx, "pcx", ImageClass::Palette, 8, 1, "P", false},
        {Format::Pcx, "pcx", ImageClass::Rgb, 24, 1, "RGB", false},
        {Format::Tiff, "tif", ImageClass::Bilevel, 1, 1, "1", false},
        {Format::Tiff, "tif", ImageClass::Bilevel, 1, 4, "1", false},
        {Format::Tiff, "tif", ImageClass::Bilevel, 1, 3, "1", false},
        {Format::Tiff, "tif", ImageClass::Grey, 8, 5, "L", false},
        {Format::Tiff, "tif", ImageClass::Palette, 8, 32773, "P", false},
        {Format::Tiff, "tif", ImageClass::Palette, 4, 1, "P", false},
        {Format::Tiff, "tif", ImageClass::Rgb, 24, 8, "RGB", false},
        {Format::Jpeg, "jpg", ImageClass::Grey, 8, 90, "L", true},
        {Format::Jpeg, "jpg", ImageClass::Rgb, 24, 90, "RGB", true},
    };
    orvltest::TempDir dir;
    for (const Ours& c : cases) {
        SCOPED_TRACE(label(c));
        // 45 pixels: BMP rows need padding, PCX planes of 6 bytes (PIL
        // reads 4-plane PCX only when that is already even).
        Image img = pattern(c.cls, 45, 23, c.bits);
        // The two resolutions differ so that swapped axes are noticed.
        img.set_resolution_dpi(200, 300);
        const std::string f = dir.file("ours." + std::string(c.ext));
        ASSERT_EQ(save(img, f, c.format, c.option), kOk);
        const PilImage p = pil_info(f);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.width, 45u);
        EXPECT_EQ(p.height, 23u);
        EXPECT_EQ(p.mode, c.pil_mode);
        EXPECT_EQ(p.dpi_x, 200);
        EXPECT_EQ(p.dpi_y, 300);
        Image back;
        FileDescriptor d;
        // The format is left to detection, and the descriptor then tells which one was found.
        ASSERT_EQ(load(f, Format::Detect, &back, 0, &d), kOk);
        EXPECT_EQ(d.format, c.format);
        EXPECT_EQ(back.image_class(), c.cls);
        EXPECT_EQ(back.x_dpi(), 200u);
        EXPECT_EQ(back.y_dpi(), 300u);
        if (c.lossy) {
            // The same decoder on both sides: identical pixels, and close
            // to what was written.
            EXPECT_EQ(colours(back), colours(p));
            // The loop below runs over the length of a and indexes b with it, so both must hold
            // the same number of samples.
            const auto a = colours(back), b = colours(img);
            double err = 0;
            for (size_t i = 0; i < a.size(); ++i)
                err += std::abs(int(a[i]) - int(b[i]));
            // This bounds the mean difference, not the largest: single samples may be further off
            // than 12 as long as the average stays below it.
            EXPECT_LT(err / double(a.size()), 12.0);
        } else {
            // PIL's reading is compared as colours, the kit's own reading as stored pixels. For
            // palette images the pixels are indexes, so the indexes themselves must survive the
            // round trip, and a 4-bit image must not come back as 8-bit.
            EXPECT_EQ(colours(p), colours(img));
            EXPECT_EQ(back.pixels(), img.pixels());
            EXPECT_EQ(back.bits(), c.bits);
        }
    }
}

// PIL writes each file and reports its own reading of it, which is what the kit's result is held
// against.
TEST(KitInterop, KitOpensPilFilesAsPilReadsThem) {
    struct Case {
        const char* format;
        const char* mode;
        const char* file;
        std::vector<std::string> options;
        ImageClass cls;
        // Expected on both axes; -1 skips the check. The PCX rows expect 100 although they pass no
        // dpi option.
        int dpi;
        // Largest difference allowed for any one sample. It is 0 even for the JPEG files, since
        // two decodings of the same file are compared; only JPEG inside TIFF is given some room.
        int tolerance;
    } cases[] = {
        {"BMP", "1", "p1.bmp", {"dpi=300"}, ImageClass::Bilevel, 300, 0},
        {"BMP", "L", "pl.bmp", {"dpi=300"}, ImageClass::Grey, 300, 0},
        {"BMP", "P", "pp.bmp", {"dpi=300"}, ImageClass::Palette, 300, 0},
        {"BMP", "RGB", "prgb.bmp", {"dpi=300"}, ImageClass::Rgb, 300, 0},
        {"BMP", "RGBA", "prgba.bmp", {}, ImageClass::Rgb, -1, 0},
        {"PCX", "1", "p1.pcx", {}, ImageClass::Bilevel, 100, 0},
        {"PCX", "L", "pl.pcx", {}, ImageClass::Grey, 100, 0},
        {"PCX", "P", "pp.pcx", {}, ImageClass::Palette, 100, 0},
        {"PCX", "RGB", "prgb.pcx", {}, ImageClass::Rgb, 100, 0},
        {"JPEG", "L", "pl.jpg", {"dpi=150"}, ImageClass::Grey, 150, 0},
        {"JPEG", "RGB", "prgb.jpg", {"dpi=150", "quality=80"}, ImageClass::Rgb, 150, 0},
        {"TIFF", "1", "g4.tif", {"compression=group4", "dpi=204"}, ImageClass::Bilevel, 204, 0},
        {"TIFF", "1", "g3.tif", {"compression=group3"}, ImageClass::Bilevel, -1, 0},
        {"TIFF", "L", "lzw.tif", {"compression=tiff_lzw", "dpi=96"}, ImageClass::Grey, 96, 0},
        {"TIFF", "P", "p.tif", {}, ImageClass::Palette, -1, 0},
        {"TIFF", "RGB", "zip.tif", {"compression=tiff_deflate"}, ImageClass::Rgb, -1, 0},
        {"TIFF", "RGB", "jpeg.tif", {"compression=jpeg"}, ImageClass::Rgb, -1, 6},
    };
    orvltest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.mode + " " + c.file);
        const std::string f = dir.file(c.file);
        const PilImage p = pil_make(c.format, c.mode, 45, 31, f, c.options);
        ASSERT_TRUE(p.ok) << p.error;
        Image img;
        ASSERT_EQ(load(f, Format::Detect, &img), kOk);
        EXPECT_EQ(img.width(), p.width);
        EXPECT_EQ(img.height(), p.height);
        EXPECT_EQ(img.image_class(), c.cls);
        EXPECT_LE(max_diff(colours(img), colours(p)), c.tolerance);
        if (c.dpi > 0) {
            EXPECT_EQ(int(img.x_dpi()), c.dpi);
            EXPECT_EQ(int(img.y_dpi()), c.dpi);
        }
    }
}

// The page count, each page by number and the refusals are checked on one file of three pages.
TEST(KitInterop, EveryPageOfAMultiPageTiff) {
    orvltest::TempDir dir;
    const std::string f = dir.file("pages.tif");
    const PilImage first = pil_make("TIFF", "L", 40, 20, f, {"pages=3"});
    ASSERT_TRUE(first.ok) << first.error;
    FileDescriptor d;
    ASSERT_EQ(read_info(f, Format::Tiff, &d), kOk);
    EXPECT_EQ(d.page_count, 3u);
    for (int page = 0; page < 3; ++page) {
        const PilImage p = pil_info(f, page);
        ASSERT_TRUE(p.ok) << p.error;
        Image img;
        ASSERT_EQ(load(f, Format::Tiff, &img, uint32_t(page)), kOk);
        // Raw pixels can be compared here because the pages are grey, with no palette in between.
        EXPECT_EQ(img.pixels(), p.pixels) << page;
    }
    Image img;
    // Pages count from 0, so 3 is the first number past the end of three pages.
    EXPECT_EQ(load(f, Format::Tiff, &img, 3), kErrBadArgument);
    // A format named by the caller is not replaced by detection: TIFF bytes read as BMP are
    // refused as corrupt.
    EXPECT_EQ(load(f, Format::Bmp, &img), kErrCorrupt);
}

// BMP variants PIL does not write: made by hand here, judged by PIL's
// reader.
namespace {

// Puts a BMP together in file order: headers, masks, palette, data. The data is copied as given,
// so the caller supplies row padding and line order; a negative height marks the top line as
// first. With colours_used 0 a palette must have all the entries the bit depth allows.
std::vector<uint8_t> bmp(int32_t w, int32_t h, uint16_t bits, uint32_t compression,
                         const std::vector<uint8_t>& palette_bgrx, const std::vector<uint8_t>& data,
                         uint32_t colours_used = 0, const std::vector<uint32_t>& masks = {}) {
    const uint32_t header = 40 + uint32_t(masks.size()) * 4;
    // Pixel data starts after the 14-byte file header, the 40-byte info header, the masks and the
    // palette. With three masks and no palette that is 14 + 52 + 0 = 66; with 16 palette entries
    // and no masks, 14 + 40 + 64 = 118.
    const uint32_t offset = 14 + header + uint32_t(palette_bgrx.size());
    std::vector<uint8_t> v = bmp_headers({.width = w,
                                          .height = h,
                                          .bits = bits,
                                          .compression = compression,
                                          .colours = colours_used,
                                          .offset = offset,
                                          .file_size = offset + uint32_t(data.size()),
                                          .image_size = uint32_t(data.size()),
                                          .dpm = 3780});
    for (uint32_t m : masks)
        le32(v, m);
    v.insert(v.end(), palette_bgrx.begin(), palette_bgrx.end());
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

// Sixteen entries of blue, green, red and a spare byte, the full table for 4 bits. All entries
// differ, so a wrong index shows as a wrong colour; the last is 240, 135, 45 and nothing overflows
// a byte.
std::vector<uint8_t> palette16() {
    std::vector<uint8_t> p;
    for (int i = 0; i < 16; ++i)
        p.insert(p.end(), {uint8_t(i * 16), uint8_t(255 - i * 8), uint8_t(i * 3), 0});
    return p;
}

} // namespace

TEST(KitInterop, HandMadeBmpVariantsMatchPil) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ImageClass cls;
    };
    // 4 bits uncompressed, 5 x 3: rows of 3 bytes padded to 4.
    std::vector<uint8_t> four;
    // The first row holds 1 2 3 4 5 and the next 1 3 3 4 5, so lines read in the wrong order are
    // noticed. The low nibble of the third byte lies past the width and changes too, but must not
    // show.
    for (int y = 0; y < 3; ++y)
        four.insert(four.end(), {uint8_t(0x12 + y), 0x34, uint8_t(0x50 + y), 0});
    // RLE8, 6 x 4 (bottom line first): runs, an absolute run, ends of line,
    // the end of the bitmap.
    std::vector<uint8_t> rle8{3, 7, 0, 3, 1, 2, 3, 0, 0, 0, // line 0: 7 7 7 1 2 3
                              6, 9, 0, 0,                   // line 1: all 9
                              2, 4, 4, 5, 0, 0,             // line 2: 4 4 5 5 5 5
                              6, 0, 0, 1};                  // line 3: all 0, end
    std::vector<uint8_t> pal8;
    for (int i = 0; i < 16; ++i)
        pal8.insert(pal8.end(), {uint8_t(i * 10), uint8_t(i * 5), uint8_t(200 - i), 0});
    // RLE4, 7 x 2: runs of alternating nibbles, an absolute run of 4.
    std::vector<uint8_t> rle4{3, 0x1A, 0, 4, 0xBC, 0xDE, 0, 0, // line 0: 1 A 1 B C D E
                              7, 0x22, 0, 1};                  // line 1: all 2
    // 24 bits top-down, 2 x 2.
    std::vector<uint8_t> top{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    // 16 bits 5-6-5 by bit fields, 3 x 1.
    std::vector<uint8_t> b565{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0};
    // 32 bits default layout, 2 x 1.
    std::vector<uint8_t> b32{10, 20, 30, 0, 40, 50, 60, 0};
    // The rle8 row must pass 16 as its colour count, since 8 bits would otherwise imply 256
    // entries and the data would be taken for palette.
    const Case cases[] = {
        {"four.bmp", bmp(5, 3, 4, 0, palette16(), four), ImageClass::Palette},
        {"rle8.bmp", bmp(6, 4, 8, 1, pal8, rle8, 16), ImageClass::Palette},
        {"rle4.bmp", bmp(7, 2, 4, 2, palette16(), rle4), ImageClass::Palette},
        {"top.bmp", bmp(2, -2, 24, 0, {}, top), ImageClass::Rgb},
        {"b565.bmp", bmp(3, 1, 16, 3, {}, b565, 0, {0xF800, 0x07E0, 0x001F}), ImageClass::Rgb},
        {"b32.bmp", bmp(2, 1, 32, 0, {}, b32), ImageClass::Rgb},
    };
    orvltest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = dir.file(c.name);
        write_bytes(f, c.bytes);
        const PilImage p = pil_info(f);
        ASSERT_TRUE(p.ok) << p.error;
        Image img;
        ASSERT_EQ(load(f, Format::Detect, &img), kOk);
        EXPECT_EQ(img.image_class(), c.cls);
        EXPECT_EQ(img.width(), p.width);
        EXPECT_EQ(img.height(), p.height);
        EXPECT_EQ(colours(img), colours(p));
        // The headers carry 3780 pixels per metre, and 3780 x 0.0254 = 96.01, which rounds to 96.
        EXPECT_EQ(img.x_dpi(), 96u);
    }
}

// What PIL's run-length reader gets wrong (it reads four bytes for a delta
// and drops the last nibble of an odd absolute run): checked against the
// indexes the format defines.
TEST(KitInterop, RunLengthDeltasAndOddAbsoluteRuns) {
    std::vector<uint8_t> pal8;
    for (int i = 0; i < 16; ++i)
        pal8.insert(pal8.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    // After two pixels the position is x 2 on the bottom line; the delta moves it to x 5, two
    // lines up, where the single 2 lands. Pixels passed over are expected to be 0.
    const std::vector<uint8_t> rle8{2, 1, 0, 2, 3, 2, 1, 2, 0, 1};          // 1 1, delta (3, 2), 2
    // Five nibbles fill two and a half bytes, so the low half of 0x50 is unused and one more byte
    // makes the run even. The second line gets no data and is expected to be 0.
    const std::vector<uint8_t> rle4{0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 1}; // 1 2 3 4 5
    orvltest::TempDir dir;
    write_bytes(dir.file("d8.bmp"), bmp(6, 3, 8, 1, pal8, rle8, 16));
    write_bytes(dir.file("d4.bmp"), bmp(5, 2, 4, 2, pal8, rle4, 16));
    Image a, b;
    ASSERT_EQ(load(dir.file("d8.bmp"), Format::Bmp, &a), kOk);
    ASSERT_EQ(load(dir.file("d4.bmp"), Format::Bmp, &b), kOk);
    // pixels() has the top line first, whereas the file starts with the bottom one, so the first
    // run written appears in the last row.
    EXPECT_EQ(a.pixels(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 2, //
                                                0, 0, 0, 0, 0, 0, //
                                                1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(b.pixels(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 2, 3, 4, 5}));
}
