// Line access, handles, and CSKitInterface's conversion, dithering and
// scaling, with the results judged by PIL.
#include <gtest/gtest.h>

#include <set>

#include "imagekit/imagekit.h"
#include "kbtest.h"
#include "testsupport.h"

using namespace kbtest;

// Checks line reads and writes, size figures, handle ownership, conversion, dithering and scaling
// on small images. Filled images come from make_image, whose pattern is computed, so the expected
// bytes are known without an input file. The kit tests save an image, let PIL read it or redo the
// work, and compare the pixels within a tolerance. Convert and Dither replace the image they are
// given, so whatever a later check needs from the earlier state is saved or copied first; Scale
// leaves its source alone and returns a new image.
TEST(CSImageLines, PackedAndByteLinesWithAStride) {
    CSImage img;
    make_image(img, CSImage::CLASS_BILEVEL, 20, 6, 200);
    const std::string px = pattern(CSImage::CLASS_BILEVEL, 20, 6);
    // One byte a pixel, lines 32 bytes apart.
    std::string wide(32 * 3, 'x');
    ASSERT_EQ(img.GetLineData(2, 3, wide.data(), 32, CSImage::LINE_BYTES), IsrDefs::OK_STATUS);
    for (int l = 0; l < 3; ++l) {
        EXPECT_EQ(wide.substr(32 * l, 20), px.substr(20 * (2 + l), 20));
        EXPECT_EQ(wide.substr(32 * l + 20, 12), std::string(12, 'x')) << "gap untouched";
    }
    // Packed: 3 bytes a line, most significant bit first, 1 white.
    uint8_t packed[3];
    ASSERT_EQ(img.GetLineData(5, 1, packed, 0, CSImage::LINE_PACKED), IsrDefs::OK_STATUS);
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ((packed[x / 8] >> (7 - x % 8)) & 1, px[100 + x] ? 1 : 0) << x;
    // Written back shifted by one line.
    ASSERT_EQ(img.PutLineData(0, 1, packed, 0, CSImage::LINE_PACKED), IsrDefs::OK_STATUS);
    EXPECT_EQ(lines_of(img).substr(0, 20), px.substr(100, 20));

    // Six lines are numbered 0 to 5: two lines from 5 run past the end, and 6 is already outside.
    // A stride of 10 is refused because a line needs 20 bytes, while 0 means lines without a gap.
    EXPECT_EQ(img.GetLineData(5, 2, wide.data(), 0, 1), IsrDefs::MEMORY_ALLOCATION_ERROR);
    EXPECT_EQ(img.GetLineData(6, 1, wide.data(), 0, 1), IsrDefs::MEMORY_ALLOCATION_ERROR);
    EXPECT_EQ(img.GetLineData(0, 2, wide.data(), 10, 1), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(img.PutLineData(0, 1, nullptr, 0, 1), IsrDefs::MEMORY_ALLOCATION_ERROR);
    CSImage empty;
    EXPECT_EQ(empty.GetLineData(0, 1, wide.data(), 0, 1), IsrDefs::MEMORY_ALLOCATION_ERROR);
}

TEST(CSImageLines, SizesAndHandles) {
    CSImage img;
    EXPECT_EQ(img.GetClass(), CSImage::CLASS_RGB);
    EXPECT_EQ(img.GetBits(), 24u);
    EXPECT_EQ(img.GetHandle(), -1);
    EXPECT_EQ(img.GetXResolution(), 0u);
    make_image(img, CSImage::CLASS_BILEVEL, 100, 10, 200);
    // 1000 one-bit pixels fill 125 bytes with no rounding per line (10 lines of 13 bytes would be
    // 130), whereas GetLineSize counts a byte for each pixel.
    EXPECT_EQ(img.GetSize(), 125u);
    EXPECT_EQ(img.GetLineSize(), 100u);
    make_image(img, CSImage::CLASS_RGB, 10, 4, 200);
    EXPECT_EQ(img.GetSize(), 120u);
    // The argument is a width in pixels used in place of the image's own: 7 x 3 bytes.
    EXPECT_EQ(img.GetLineSize(7), 21u);

    // A detached handle belongs to the caller; the image is empty.
    const int32_t h = img.DetachHandle();
    ASSERT_GE(h, 0);
    EXPECT_EQ(img.GetHandle(), -1);
    EXPECT_EQ(img.GetWidth(), 0u);
    orvl::imagekit::Image* k = orvl::imagekit::image_of(h);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->width(), 10u);
    // Adopted by another image: the size from the kit image, and the
    // resolution it carries.
    CSImage other;
    ASSERT_EQ(other.SetHandle(h), IsrDefs::OK_STATUS);
    EXPECT_EQ(other.GetWidth(), 10u);
    EXPECT_EQ(other.GetXResolution(), 200u);
    // The release checked below happens although the new handle is refused, so a caller can't
    // count on keeping the previous picture after a failed SetHandle.
    EXPECT_EQ(other.SetHandle(99999), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(orvl::imagekit::image_of(h), nullptr) << "the old kit image is released";
}

TEST(CSKitInterfaceOps, ConvertAndDitherAsPilJudges) {
    orvltest::TempDir dir;
    CSKitInterface kit;
    CSImage img;
    make_image(img, CSImage::CLASS_RGB, 80, 40, 150);
    const std::string rgb_file = dir.file("rgb.tif");
    ASSERT_EQ(img.Save(rgb_file.c_str(), 5, 1), IsrDefs::OK_STATUS);

    ASSERT_EQ(kit.Convert(&img, CSImage::CLASS_GREY), IsrDefs::OK_STATUS);
    EXPECT_EQ(img.GetClass(), CSImage::CLASS_GREY);
    EXPECT_EQ(img.GetBits(), 8u);
    EXPECT_EQ(img.GetXResolution(), 150u);
    const std::string grey_file = dir.file("grey.tif");
    ASSERT_EQ(img.Save(grey_file.c_str(), 5, 1), IsrDefs::OK_STATUS);
    // PIL's own luminance of the colour file, within rounding.
    EXPECT_LE(max_diff(pil(grey_file).pixels, pil(rgb_file, "L").pixels), 1);

    // Error diffusion keeps the mean brightness.
    const std::string grey = lines_of(img);
    ASSERT_EQ(kit.Dither(&img, 5), IsrDefs::OK_STATUS);
    EXPECT_EQ(img.GetClass(), CSImage::CLASS_BILEVEL);
    const std::string bw_file = dir.file("bw.tif");
    ASSERT_EQ(img.Save(bw_file.c_str(), 5, 4), IsrDefs::OK_STATUS);
    const Pil bw = pil(bw_file, "L");
    // The summary shows the file's own mode, 1, even though the pixels were fetched as L. Black
    // and white thus arrive as 0 and 255 and can be averaged against the grey levels.
    EXPECT_EQ(bw.summary(), "80 40 1 150 150");
    double a = 0, b = 0;
    for (size_t i = 0; i < grey.size(); ++i) {
        a += uint8_t(grey[i]);
        b += uint8_t(bw.pixels[i]);
    }
    EXPECT_NEAR(a / grey.size(), b / grey.size(), 10.0);

    // To a palette of at most 236 colours.
    CSImage pal;
    make_image(pal, CSImage::CLASS_RGB, 255, 6, 100);
    const std::string px = rgb_of(pal);
    std::set<std::string> distinct;
    for (size_t i = 0; i < px.size(); i += 3)
        distinct.insert(px.substr(i, 3));
    ASSERT_GT(distinct.size(), 236u);
    ASSERT_EQ(kit.Convert(&pal, CSImage::CLASS_PALETTE), IsrDefs::OK_STATUS);
    EXPECT_EQ(pal.GetClass(), CSImage::CLASS_PALETTE);
    EXPECT_EQ(pal.GetBits(), 8u);
    const std::string pal_file = dir.file("pal.pcx");
    ASSERT_EQ(pal.Save(pal_file.c_str(), 0, 1), IsrDefs::OK_STATUS);
    EXPECT_EQ(pil(pal_file).mode, "P");
    const auto colours = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys\nfrom PIL import Image\nprint(len(Image.open(sys.argv[1]).getcolors()))",
         pal_file});
    ASSERT_EQ(colours.exit_code, 0) << colours.err;
    EXPECT_LE(std::stoi(colours.out), 236);
    // The lower bound catches a conversion that meets the limit by collapsing the picture to a few
    // colours.
    EXPECT_GT(std::stoi(colours.out), 50);

    EXPECT_EQ(kit.Convert(nullptr, 1), IsrDefs::PARAMETER_ERROR);
    CSImage empty;
    EXPECT_EQ(kit.Convert(&empty, 1), IsrDefs::MEMORY_ALLOCATION_ERROR);
    EXPECT_EQ(kit.Dither(&pal, 77), IsrDefs::ERROR_STATUS);
}

TEST(CSKitInterfaceOps, ScaleAsPilJudgesAndClampsTheRectangle) {
    orvltest::TempDir dir;
    CSKitInterface kit;
    CSImage img;
    make_image(img, CSImage::CLASS_GREY, 100, 60, 300);
    const std::string src = dir.file("src.tif");
    ASSERT_EQ(img.Save(src.c_str(), 5, 1), IsrDefs::OK_STATUS);

    CSImage* half = nullptr;
    // A null rectangle takes the whole image. The result belongs to the caller until ReleaseImg,
    // which also nulls the pointer.
    ASSERT_EQ(kit.Scale(&img, nullptr, &half, 50, 30, 0), IsrDefs::OK_STATUS);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->GetWidth(), 50u);
    EXPECT_EQ(half->GetXResolution(), 300u);
    const std::string out = dir.file("half.tif");
    ASSERT_EQ(half->Save(out.c_str(), 5, 1), IsrDefs::OK_STATUS);
    const auto r =
        orvltest::run({orvltest::kPython, "-c",
                       "import sys\nfrom PIL import Image\n"
                       "a = Image.open(sys.argv[1]).resize((50, 30), Image.BOX)\n"
                       "b = Image.open(sys.argv[2])\n"
                       "print(max(abs(x - y) for x, y in zip(a.tobytes(), b.tobytes())))\n",
                       src, out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LE(std::stoi(r.out), 2) << "box average of 2 x 2 pixels";
    kit.ReleaseImg(&half);
    EXPECT_EQ(half, nullptr);

    // A rectangle reaching past the image ends at its last column and line.
    const CSRect past{50, 20, 1000, 1000}, inside{50, 20, 100, 60};
    CSImage *a = nullptr, *b = nullptr;
    // The image is 100 x 60, so clamping turns the first rectangle into the second and the two
    // results must agree byte for byte.
    ASSERT_EQ(kit.Scale(&img, &past, &a, 25, 20, 0), IsrDefs::OK_STATUS);
    ASSERT_EQ(kit.Scale(&img, &inside, &b, 25, 20, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(lines_of(*a), lines_of(*b));
    kit.ReleaseImg(&a);
    kit.ReleaseImg(&b);

    // Starting from a non-null value proves that a refused call resets the output, so the caller
    // is not left holding a stale pointer.
    CSImage* none = reinterpret_cast<CSImage*>(1);
    EXPECT_EQ(kit.Scale(&img, nullptr, &none, 0, 10, 0), IsrDefs::ERROR_STATUS);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(kit.Scale(&img, nullptr, nullptr, 10, 10, 0), IsrDefs::PARAMETER_ERROR);
    kit.ReleaseImg(nullptr);
}
