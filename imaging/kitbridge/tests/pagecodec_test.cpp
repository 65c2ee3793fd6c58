// CSImage written into the page-image container: libtiff's tiffinfo reads
// the container, and its pixels after tiffcp -c none, read by PIL, are the
// image's.
#include <gtest/gtest.h>

#include "kbtest.h"
#include "pagecodec/imgxfile.h"
#include "testsupport.h"

using namespace kbtest;

namespace {

// The first page of a container as PIL sees it after tiffcp makes it
// uncompressed.
Pil pil_of_container(const orvltest::TempDir& dir, const std::string& file, const std::string& as) {
    // The name is fixed, so a second call in the same folder overwrites this file; pil() must have
    // read it before then.
    const std::string plain = dir.file("plain.tif");
    const auto r = orvltest::run({"tiffcp", "-c", "none", file, plain});
    // When tiffcp fails, its error output travels in the result, so the caller's ASSERT_TRUE(p.ok)
    // can print the reason.
    if (r.exit_code != 0) {
        Pil p;
        p.error = r.err;
        return p;
    }
    return pil(plain, as);
}

} // namespace

TEST(SaveTiffToPagecodec, EachClassAsTiffinfoAndPilSeeIt) {
    orvltest::TempDir dir;
    // A row holds the image class and page kind to save, the scheme tiffinfo must print, the mode
    // PIL must report and the encoding number the container must hold.
    struct Case {
        uint32_t cls;
        uint32_t kind;
        const char* scheme;
        const char* mode;
        uint32_t encoding;
    } cases[] = {
        {CSImage::CLASS_BILEVEL, CSImage::PAGE_OWN, "CCITT Group 4", "1", 259},
        {CSImage::CLASS_BILEVEL, CSImage::PAGE_MMR, "CCITT Group 4", "1", 259},
        {CSImage::CLASS_GREY, CSImage::PAGE_OWN, "None", "L", 263},
        {CSImage::CLASS_GREY, CSImage::PAGE_GREY, "None", "L", 263},
        {CSImage::CLASS_RGB, CSImage::PAGE_OWN, "None", "RGB", 266},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cls) + " kind " + std::to_string(c.kind));
        CSImage img;
        // 203 is no multiple of 8: a packed bilevel line takes 25 full bytes and 3 bits, so
        // padding at the line end is covered too.
        make_image(img, c.cls, 203, 77, 200);
        // The cases share one file name, so each save must also replace the page left by the case
        // before; a leftover Group 4 page would fail the grey case.
        const std::string f = dir.file("page.tif");
        ASSERT_EQ(img.SaveTiffToPagecodecFormat(f.c_str(), c.kind), IsrDefs::OK_STATUS);
        const auto info = orvltest::run({"tiffinfo", f});
        EXPECT_EQ(info.exit_code, 0) << info.err;
        EXPECT_NE(info.out.find("Compression Scheme: " + std::string(c.scheme)), std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find("Image Width: 203 Image Length: 77"), std::string::npos);
        EXPECT_NE(info.out.find("200, 200 pixels/inch"), std::string::npos);
        // Bilevel pages are read as "L" to get one byte per pixel, the form lines_of gives. The
        // mode check below still expects "1", so the reported mode is the file's own and not the
        // converted one.
        const Pil p = pil_of_container(dir, f, c.cls == CSImage::CLASS_RGB ? "RGB" : "L");
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.mode, c.mode);
        EXPECT_EQ(p.pixels, lines_of(img));
        EXPECT_EQ(container_page(f, 1).encoding, c.encoding);
    }
}

// 1700 pixels into a 1728-pixel page: 14 white pixels on the left, 14 on
// the right; a black last column stays black.
TEST(SaveTiffToPagecodec, NarrowImageIsCentredInTheWiderPage) {
    orvltest::TempDir dir;
    CSImage img;
    make_image(img, CSImage::CLASS_BILEVEL, 1700, 40, 200);
    // One byte per pixel, 0 black and 0xFF white. Black first and last columns mark exactly where
    // the image begins and ends inside the wider page.
    std::string col(1700, '\xff');
    col[0] = col[1699] = 0;
    // All 40 lines are replaced, so nothing of make_image's own pattern is left to disturb the
    // comparison.
    for (uint32_t y = 0; y < 40; ++y)
        ASSERT_EQ(img.PutLineData(y, 1, col.data(), 0, 1), IsrDefs::OK_STATUS);
    const std::string f = dir.file("wide.tif");
    ImgXFile file;
    int err = 0;
    ASSERT_TRUE(file.Open(f.c_str(), 4098, err));
    ASSERT_EQ(img.SaveTiffToPagecodec(&file, 1, 1728, CSImage::PAGE_OWN), IsrDefs::OK_STATUS);
    // A second page: grey, centred with zero margins.
    CSImage grey;
    // 104 - 100 leaves 4 spare pixels, 2 on each side.
    make_image(grey, CSImage::CLASS_GREY, 100, 10, 200);
    ASSERT_EQ(grey.SaveTiffToPagecodec(&file, 2, 104, CSImage::PAGE_OWN), IsrDefs::OK_STATUS);
    // The container is closed before the outside tools open it by name.
    ASSERT_TRUE(file.Close(1, err));

    const Pil p = pil_of_container(dir, f, "L");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.w, 1728u);
    for (uint32_t y = 0; y < 40; ++y) {
        // In "L" a pixel is one byte, so line y starts at byte y * 1728.
        const std::string line = p.pixels.substr(size_t(y) * 1728, 1728);
        std::string want(1728, '\xff');
        // The image's column 0 lands at 14 and its column 1699 at 1713, which leaves 1714 to 1727,
        // again 14 pixels, white.
        want[14] = want[14 + 1699] = 0;
        ASSERT_EQ(line, want) << y;
    }
    // pil_of_container reads the first page, so the second needs its own copy. PIL counts frames
    // from 0: frame 1 is the container's page 2.
    const auto r = orvltest::run({"tiffcp", "-c", "none", f, dir.file("both.tif")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Pil g = pil(dir.file("both.tif"), "L", 1);
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.w, 104u);
    const std::string src = lines_of(grey);
    // A line is 2 zero bytes, 100 image bytes and 2 zero bytes, 104 in all. Zero is black in grey,
    // unlike the white margins of the bilevel page.
    for (uint32_t y = 0; y < 10; ++y)
        EXPECT_EQ(g.pixels.substr(size_t(y) * 104, 104),
                  std::string(2, '\0') + src.substr(size_t(y) * 100, 100) + std::string(2, '\0'));
}

// Device raster coding (kind 4) holds the same lines.
TEST(SaveTiffToPagecodec, DeviceRasterCodingHoldsTheSameLines) {
    orvltest::TempDir dir;
    CSImage img;
    // 96 pixels fill 12 whole bytes, so the packed lines compare without padding bits.
    make_image(img, CSImage::CLASS_BILEVEL, 96, 30, 200);
    const std::string f = dir.file("dev.tif");
    ASSERT_EQ(img.SaveTiffToPagecodecFormat(f.c_str(), CSImage::PAGE_RASTER), IsrDefs::OK_STATUS);
    ImgXFile file;
    int err = 0;
    ASSERT_TRUE(file.Open(f.c_str(), 0, err));
    ASSERT_TRUE(file.SelectPage(1, err));
    // The stored encoding is asked for before the read starts, since the read below requests a
    // different one.
    IMG_ENCODING enc = 0;
    file.GetPageEncoding(enc);
    EXPECT_EQ(enc, IMG_ENC_RASTER);
    // The read asks for plain packed lines rather than the stored coding, so the bytes can be
    // compared with LINE_PACKED output directly.
    ASSERT_TRUE(file.InitializePageRead(IMG_ENC_BILEVEL_W1, IMG_BO_MSB_FIRST, err));
    std::string bits;
    char buf[512];
    uint32_t got = 0;
    // A failed read ends the loop just as the end of the data does; the lines would then come up
    // short and the final comparison fails.
    while (file.ReadPageData(buf, sizeof buf, got, err) && got > 0)
        bits.append(buf, got);
    file.EndPageRead(err);
    file.Close(1, err);
    // 12 bytes a line for 30 lines, 360 bytes.
    std::string want(12 * 30, '\0');
    ASSERT_EQ(img.GetLineData(0, 30, want.data(), 12, CSImage::LINE_PACKED), IsrDefs::OK_STATUS);
    EXPECT_EQ(bits, want);
}

// All the refusals but the last two run against one open container, which then takes a good page.
// The final count of 1 shows that the refused requests left no page behind.
TEST(SaveTiffToPagecodec, RefusedRequests) {
    orvltest::TempDir dir;
    CSImage pal, bw, grey;
    make_image(pal, CSImage::CLASS_PALETTE, 10, 10, 100);
    make_image(bw, CSImage::CLASS_BILEVEL, 10, 10, 100);
    make_image(grey, CSImage::CLASS_GREY, 10, 10, 100);
    ImgXFile file;
    int err = 0;
    const std::string f = dir.file("c.tif");
    ASSERT_TRUE(file.Open(f.c_str(), 4098, err));
    EXPECT_EQ(pal.SaveTiffToPagecodec(&file, 1, 0, 5), IsrDefs::ERROR_STATUS);
    EXPECT_EQ(bw.SaveTiffToPagecodec(&file, 1, 0, 2), IsrDefs::PARAMETER_ERROR);
    // Page numbers start at 1, so 0 is refused.
    EXPECT_EQ(bw.SaveTiffToPagecodec(&file, 0, 0, 5), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(bw.SaveTiffToPagecodec(nullptr, 1, 0, 5), IsrDefs::PARAMETER_ERROR);
    // 8 is less than the image's 10 pixels. A width of 0 is not treated as too narrow: the
    // accepted save below passes it.
    EXPECT_EQ(bw.SaveTiffToPagecodec(&file, 1, 8, 5), IsrDefs::PARAMETER_ERROR)
        << "a page narrower than the image";
    // Grey data stored as T.6 is a conversion the container refuses.
    EXPECT_EQ(grey.SaveTiffToPagecodec(&file, 1, 0, CSImage::PAGE_MMR), IsrDefs::DATA_WRITE_ERROR);
    // Page 1 can still be written after the refused attempts at the same number, the failed grey
    // one included.
    EXPECT_EQ(bw.SaveTiffToPagecodec(&file, 1, 0, 5), IsrDefs::OK_STATUS);
    ASSERT_TRUE(file.Close(1, err));
    EXPECT_EQ(container_pages(f), 1u);
    // The two file-name failures differ: a folder that does not exist is a write error, a null
    // name a parameter error.
    EXPECT_EQ(bw.SaveTiffToPagecodecFormat(dir.file("no/such/dir.tif").c_str(), 5),
              IsrDefs::DATA_WRITE_ERROR);
    EXPECT_EQ(bw.SaveTiffToPagecodecFormat(nullptr, 5), IsrDefs::PARAMETER_ERROR);
}
