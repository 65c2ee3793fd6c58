// The image type, line access, handles and the result codes.
#include <gtest/gtest.h>

#include <cstring>

#include "kit_test_util.h"

using namespace kittest;

// Depth 0 lets the class choose its own depth. A side may not reach 65536; 65535x65535 passes that
// limit but would need about 12.9 billion bytes in RGB, which is a different error.
TEST(KitImage, CreateChecksSizeClassAndDepth) {
    struct Case {
        uint32_t w, h;
        ImageClass cls;
        uint32_t bits;
        int32_t rc;
    } cases[] = {
        {10, 10, ImageClass::Bilevel, 0, kOk},
        {10, 10, ImageClass::Bilevel, 8, kErrBadClass},
        {10, 10, ImageClass::Grey, 8, kOk},
        {10, 10, ImageClass::Grey, 4, kErrBadClass},
        {10, 10, ImageClass::Palette, 4, kOk},
        {10, 10, ImageClass::Palette, 2, kErrBadClass},
        {10, 10, ImageClass::Rgb, 24, kOk},
        {10, 10, ImageClass::Rgb, 32, kErrBadClass},
        {0, 10, ImageClass::Grey, 8, kErrBadSize},
        {10, 0, ImageClass::Grey, 8, kErrBadSize},
        {65536, 1, ImageClass::Grey, 8, kErrBadSize},
        {65535, 65535, ImageClass::Rgb, 24, kErrTooLarge},
        {10, 10, ImageClass(7), 8, kErrBadClass},
    };
    for (const Case& c : cases) {
        Image img;
        EXPECT_EQ(Image::create(c.w, c.h, c.cls, c.bits, &img), c.rc)
            << c.w << "x" << c.h << " class " << uint32_t(c.cls) << " bits " << c.bits;
        // A refused create must leave the image empty, not half set up.
        EXPECT_EQ(img.empty(), c.rc != kOk);
    }
}

// Packed lines hold eight pixels a byte with the leftmost in the top bit, and byte lines hold one
// pixel a byte. Ten pixels therefore need two packed bytes, the second using its top two bits.
TEST(KitImage, BilevelLinesPackMostSignificantBitFirstWithOneWhite) {
    Image img;
    ASSERT_EQ(Image::create(10, 2, ImageClass::Bilevel, 1, &img), kOk);
    // New bilevel images are white.
    uint8_t packed[2];
    ASSERT_EQ(img.get_line(0, packed, LineFlag::Packed), kOk);
    EXPECT_EQ(packed[0], 0xFF);
    // Pixels 8 and 9 are white, giving 1100 0000; the six unused bits read as zero.
    EXPECT_EQ(packed[1], 0xC0);
    const uint8_t in[10] = {0, 255, 0, 0, 255, 255, 255, 255, 0, 7};
    ASSERT_EQ(img.put_line(1, in, LineFlag::Bytes), kOk);
    ASSERT_EQ(img.get_line(1, packed, LineFlag::Packed), kOk);
    // The first eight bytes, 0 255 0 0 255 255 255 255, become 0100 1111, which is 0x4F.
    EXPECT_EQ(packed[0], 0x4F);
    EXPECT_EQ(packed[1], 0x40); // any nonzero byte is white
    uint8_t bytes[10];
    ASSERT_EQ(img.get_line(1, bytes, LineFlag::Bytes), kOk);
    // The 7 that was put in comes back as 255, since a bilevel pixel keeps no other nonzero value.
    EXPECT_EQ(bytes[9], 255);
    // 0x80 sets pixel 0, and 0x40 in the second byte sets pixel 8 + 1 = 9.
    const uint8_t p2[2] = {0x80, 0x40};
    ASSERT_EQ(img.put_line(0, p2, LineFlag::Packed), kOk);
    ASSERT_EQ(img.get_line(0, bytes, LineFlag::Bytes), kOk);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 10),
              (std::vector<uint8_t>{255, 0, 0, 0, 0, 0, 0, 0, 0, 255}));
}

TEST(KitImage, LineRangesAndStridesAreHonoured) {
    Image img = pattern(ImageClass::Rgb, 5, 4);
    std::vector<uint8_t> buf(4 * 20, 0xEE);
    ASSERT_EQ(img.get_lines(1, 3, buf.data(), 20, LineFlag::Bytes), kOk);
    EXPECT_EQ(0, std::memcmp(buf.data(), img.line(1), 15));
    EXPECT_EQ(buf[15], 0xEE); // the gap between lines is left alone
    EXPECT_EQ(0, std::memcmp(buf.data() + 40, img.line(3), 15));
    EXPECT_EQ(img.get_lines(2, 3, buf.data(), 0, LineFlag::Bytes), kErrBadLine);
    EXPECT_EQ(img.get_lines(4, 1, buf.data(), 0, LineFlag::Bytes), kErrBadLine);
    EXPECT_EQ(img.put_lines(0, 1, nullptr, 0, LineFlag::Bytes), kErrBadArgument);
    Image empty;
    EXPECT_EQ(empty.get_line(0, buf.data(), LineFlag::Bytes), kErrWrongState);
}

// 300 dpi is 300 / 0.0254 = 11811.02, kept as 11811. Going back gives 299.9995, so the conversion
// must round; cutting off the fraction would give 299.
TEST(KitImage, ResolutionIsKeptInDotsPerMetre) {
    Image img = pattern(ImageClass::Grey, 4, 4);
    img.set_resolution_dpi(300, 200);
    EXPECT_EQ(img.x_dpm(), 11811u);
    EXPECT_EQ(img.y_dpm(), 7874u);
    EXPECT_EQ(img.x_dpi(), 300u);
    EXPECT_EQ(img.y_dpi(), 200u);
    for (uint32_t dpi : {36u, 72u, 96u, 150u, 204u, 600u, 1200u})
        EXPECT_EQ(dpm_to_dpi(dpi_to_dpm(dpi)), dpi);
}

// Four bits allow 2^4 = 16 entries, so 17 are refused, and so is an empty palette. A shorter one
// is accepted, and indexes past its end read as black.
TEST(KitImage, PaletteIsBoundByTheDepth) {
    Image img;
    ASSERT_EQ(Image::create(3, 3, ImageClass::Palette, 4, &img), kOk);
    EXPECT_EQ(img.palette().size(), 16u);
    EXPECT_EQ(img.set_palette(std::vector<Rgb>(17)), kErrBadArgument);
    EXPECT_EQ(img.set_palette({}), kErrBadArgument);
    EXPECT_EQ(img.set_palette({Rgb{1, 2, 3}, Rgb{4, 5, 6}}), kOk);
    EXPECT_EQ(img.colour_of(1), (Rgb{4, 5, 6}));
    EXPECT_EQ(img.colour_of(9), (Rgb{0, 0, 0})); // past the palette
    Image grey = pattern(ImageClass::Grey, 2, 2);
    EXPECT_EQ(grey.set_palette({Rgb{}}), kErrBadClass);
}

TEST(KitHandles, AdoptLookUpDetachAndRelease) {
    // A handle is zero or more; a negative value in its place is an error code, as the last check
    // of this test shows.
    const KitHandle h = create_image(8, 8, ImageClass::Grey, 8);
    ASSERT_GE(h, 0);
    Image* img = image_of(h);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width(), 8u);
    const KitHandle h2 = adopt_image(pattern(ImageClass::Rgb, 3, 2));
    ASSERT_GE(h2, 0);
    EXPECT_NE(h, h2);
    Image out;
    // Detaching moves the image out to the caller and ends the handle, so looking it up afterwards
    // gives null.
    EXPECT_EQ(detach_image(h2, &out), kOk);
    EXPECT_EQ(out.width(), 3u);
    EXPECT_EQ(image_of(h2), nullptr);
    EXPECT_EQ(release_image(h), kOk);
    // A second release of the same handle is reported as an error.
    EXPECT_EQ(release_image(h), kErrBadHandle);
    EXPECT_EQ(release_image(kNoHandle), kErrBadHandle);
    EXPECT_EQ(image_of(12345), nullptr);
    EXPECT_LT(create_image(0, 1, ImageClass::Grey, 8), 0);
}

TEST(KitErrors, StatusesFollowTheKitTable) {
    // Pairs of result code and expected status. Several codes share one status, and the codes are
    // written as numbers so that the test also pins their values.
    const std::pair<int32_t, int32_t> table[] = {
        {0, 0},    {-999, 11}, {-995, 11}, {-998, 7}, {-997, 7}, {-996, 10}, {-994, 4},
        {-993, 4}, {-989, 4},  {-987, 4},  {-985, 4}, {-992, 9}, {-991, 13}, {-990, 14},
        {-980, 5}, {-984, 3},  {-982, 3},  {-1, 3},   {-1000, 3}};
    for (auto [code, status] : table)
        EXPECT_EQ(isr_status(code), status) << code;
    EXPECT_STREQ(error_text(kErrRead), "read failed or file truncated");
}
