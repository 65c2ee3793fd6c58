// Awkward and bad input to the facades: widths of 0, 1727 and 65535,
// resolutions of 0, requested heights around the computed one, unknown
// encodings and bit orders. Each gives its code and nothing crashes.
#include "facadetest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace orvl::pagecodec::codectest;
using namespace orvl::pagecodec::facadetest;

namespace {

// A container that is open for the whole life of the object. The members are built in order, so
// dir comes before the path made from it. The destructor closes the file before the members are
// destroyed, and the tests need no Close of their own.
struct File {
    orvltest::TempDir dir;
    std::string path = dir.file("bad.tif");
    ImgXFile f;
    File() {
        int error = 0;
        // EXPECT is used because ASSERT returns from its function and can not be used in a
        // constructor.
        EXPECT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    }
    ~File() {
        int error = 0;
        f.Close(1, error);
    }
};

// The data handed in is coded as in and the file keeps it as stored; where they differ the page is
// converted. A code of 0 means that the write is accepted.
struct WriteCase {
    const char* name;
    IMG_ENCODING in;
    IMG_ENCODING stored;
    uint32_t width;
    uint32_t lines;
    int code;
};

struct ReadCase {
    const char* name;
    IMG_ENCODING enc;
    uint32_t width;
    uint32_t height;
    IMG_RES_UNITS unit;
    // Used for both directions. 0 in x, width or height means that nothing is asked for there.
    uint32_t x;
    int code;      // of InitializePageRead
    uint32_t outW; // expected output width when read
    uint32_t outH; // expected output height when read
};

} // namespace

TEST(FacadeBadInput, WriteWidths) {
    // Width 0 is refused for each encoding with pixels, whether the data is converted or not, but
    // accepted for opaque data. The wide case is one pixel over the limit.
    const WriteCase cases[] = {
        {"raw width 0", IMG_ENC_BILEVEL, IMG_ENC_BILEVEL, 0, 0, IMG_ERR_RANGE},
        {"coded width 0", IMG_ENC_MMR, IMG_ENC_MMR, 0, 10, IMG_ERR_RANGE},
        {"converted width 0", IMG_ENC_BILEVEL, IMG_ENC_MMR, 0, 0, IMG_ERR_RANGE},
        {"grey width 0", IMG_ENC_GRAY8, IMG_ENC_GRAY8, 0, 0, IMG_ERR_RANGE},
        {"too wide", IMG_ENC_MH, IMG_ENC_MMR, IMG_MAX_LINE_WIDTH + 1, 0, IMG_ERR_RANGE},
        {"opaque width 0", IMG_ENC_OPAQUE, IMG_ENC_OPAQUE, 0, 0, 0},
    };
    for (const WriteCase& c : cases) {
        File file;
        int error = 0;
        const int ok =
            file.f.InitializePageWrite(1, c.in, c.stored, c.width, c.lines, 200, 200, 1, 1, error);
        EXPECT_EQ(ok, c.code == 0 ? 1 : 0) << c.name;
        EXPECT_EQ(error, c.code) << c.name;
        if (ok) {
            EXPECT_TRUE(file.f.WritePageData("abc", 3, error));
            EXPECT_TRUE(file.f.EndPage(error));
        }
        uint32_t count = 0;
        file.f.GetPageCount(count);
        // A refused write must not leave an empty page behind.
        EXPECT_EQ(count, c.code == 0 ? 1u : 0u) << c.name;
    }
}

// Odd and very wide lines go through every path.
TEST(FacadeBadInput, OddAndWideLines) {
    // 1727 is 215 bytes and 7 bits, so rows do not end on a byte; 1 is the narrowest line there
    // is.
    for (uint32_t width : {1727u, 65535u, 1u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        File file;
        const Raster page = MixedPage(width, width > 10000 ? 9 : 30, width);
        const std::vector<uint8_t> mmr = Encode(page, IMG_ENC_MMR, 1);
        // The line count is given as 0, yet the stored height below must match, so it has to come
        // from counting the coded lines.
        ASSERT_EQ(WritePage(file.f, 1, {IMG_ENC_MMR, IMG_ENC_MH, width, 0}, mmr), 0);
        int error = 0;
        ASSERT_TRUE(file.f.SelectPage(1, error));
        uint32_t w = 0;
        uint32_t h = 0;
        file.f.GetPageDimensions(w, h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, page.height);
        ASSERT_TRUE(file.f.InitializePageRead(IMG_ENC_MMR, 1, error));
        const ReadResult same = ReadAll(file.f);
        ASSERT_TRUE(same.ok);
        file.f.EndPageRead(error);
        // The page went from MMR to MH and back to MMR. Neither step may change a pixel.
        EXPECT_TRUE(DecodePage(same.data, IMG_ENC_MMR, width, 1) == page);
        // Rescaled to a fax width and to half the resolution.
        ASSERT_TRUE(file.f.InitializePageRead(IMG_ENC_MMR, 1, 1728, 0, 2, 0, 0, error)) << error;
        const ReadResult fax = ReadAll(file.f);
        ASSERT_TRUE(fax.ok) << fax.error;
        file.f.EndPageRead(error);
        const Raster cut = DecodePage(fax.data, IMG_ENC_MMR, 1728, 1);
        // Only the width was asked for, so the number of lines stays.
        EXPECT_EQ(cut.height, page.height);
        const int ok =
            file.f.InitializePageRead(IMG_ENC_MH, 2, 0, 0, IMG_RES_INCH, 100000, 100000, error);
        if (width == 1) {
            // Half of one pixel is none: nothing to code.
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(error, IMG_ERR_RANGE);
        } else {
            ASSERT_EQ(ok, 1) << error;
            const ReadResult half = ReadAll(file.f);
            ASSERT_TRUE(half.ok) << half.error;
            // Halves are cut down: 1727 gives 863 pixels and 30 lines give 15, 65535 gives 32767
            // pixels and 9 lines give 4.
            const Raster r = DecodePage(half.data, IMG_ENC_MH, width / 2, 2);
            EXPECT_EQ(r.height, page.height / 2);
        }
        file.f.EndPageRead(error);
    }
}

// A page stored without a resolution can be read as it is, but not
// rescaled; a request without a resolution asks for no change.
TEST(FacadeBadInput, ResolutionZero) {
    File file;
    const Raster page = MixedPage(1728, 20, 71);
    ASSERT_EQ(WritePage(file.f, 1, {IMG_ENC_BILEVEL, IMG_ENC_MMR, 1728, 20, IMG_RES_INCH, 0, 0},
                        Packed(page)),
              0);
    int error = 0;
    ASSERT_TRUE(file.f.SelectPage(1, error));
    IMG_RES_UNITS unit = 0;
    uint32_t x = 9;
    uint32_t y = 9;
    file.f.GetPageResolution(unit, x, y);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 0u);
    // Both resolutions are 0, the stored and the requested one. No ratio is needed, so the page is
    // only recoded.
    ASSERT_TRUE(file.f.InitializePageRead(IMG_ENC_MH, 1, 0, 0, IMG_RES_INCH, 0, 0, error));
    const ReadResult r = ReadAll(file.f);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(DecodePage(r.data, IMG_ENC_MH, 1728, 1) == page);
    file.f.EndPageRead(error);
    // A target resolution needs the stored one to work out the scale, and that is 0 here. The
    // width of 1000 in the next request is refused with the same code.
    EXPECT_EQ(file.f.InitializePageRead(IMG_ENC_MH, 1, 0, 0, IMG_RES_INCH, 100000, 100000, error),
              0);
    EXPECT_EQ(error, IMG_ERR_RANGE);
    EXPECT_EQ(file.f.InitializePageRead(IMG_ENC_MH, 1, 1000, 0, IMG_RES_INCH, 0, 0, error), 0);
    EXPECT_EQ(error, IMG_ERR_RANGE);
    // A grey page without a resolution can not go through the converter.
    ASSERT_EQ(WritePage(file.f, 2, {IMG_ENC_GRAY8, IMG_ENC_GRAY8, 10, 0, IMG_RES_INCH, 0, 0},
                        std::vector<uint8_t>(100, 200)),
              0);
    ASSERT_TRUE(file.f.SelectPage(2, error));
    // No change of size is asked for, but turning grey into bilevel goes through the converter,
    // which needs a resolution even then.
    EXPECT_EQ(file.f.InitializePageRead(IMG_ENC_MH, 1, 0, 0, IMG_RES_INCH, 0, 0, error), 0);
    EXPECT_EQ(error, IMG_ERR_RANGE);
}

TEST(FacadeBadInput, ReadRequests) {
    File file;
    const Raster page = MixedPage(1728, 100, 72);
    ASSERT_EQ(WritePage(file.f, 1, {IMG_ENC_BILEVEL, IMG_ENC_MR, 1728, 100}, Packed(page)), 0);
    // Asking for 100000 halves the page to 864 by 50. A requested height then cuts it to 20 lines
    // or fills it up to 300. A height without a width or resolution is ignored, so 100 lines
    // remain. 0xFFFFFFFF is named 4095 after its low 12 bits, and 0x5104 still reads as 260.
    const ReadCase cases[] = {
        {"unknown 264", 264, 0, 0, IMG_RES_INCH, 0, IMG_ERR_RANGE, 0, 0},
        {"unknown 0", 0, 0, 0, IMG_RES_INCH, 0, IMG_ERR_RANGE, 0, 0},
        {"unknown 4095", 0xFFFFFFFF, 0, 0, IMG_RES_INCH, 0, IMG_ERR_RANGE, 0, 0},
        {"unknown rescaled", 300, 1000, 0, IMG_RES_INCH, 0, IMG_ERR_RANGE, 0, 0},
        {"grey of bilevel", IMG_ENC_GRAY8, 0, 0, IMG_RES_INCH, 0, IMG_ERR_RANGE, 0, 0},
        {"opaque of bilevel", IMG_ENC_OPAQUE, 0, 0, IMG_RES_INCH, 0, IMG_ERR_RANGE, 0, 0},
        {"unit 7", IMG_ENC_MH, 0, 0, 7, 100000, IMG_ERR_RANGE, 0, 0},
        {"height 1", IMG_ENC_MH, 1000, 1, IMG_RES_INCH, 0, 0, 1000, 1},
        {"height below", IMG_ENC_MH, 0, 20, IMG_RES_INCH, 100000, 0, 864, 20},
        {"height above", IMG_ENC_MH, 0, 300, IMG_RES_INCH, 100000, 0, 864, 300},
        {"height only", IMG_ENC_MH, 0, 300, IMG_RES_INCH, 0, 0, 1728, 100},
        {"width 65535", IMG_ENC_MMR, 65535, 0, IMG_RES_INCH, 0, 0, 65535, 100},
        {"width 1727", IMG_ENC_BILEVEL, 1727, 0, IMG_RES_INCH, 0, 0, 1727, 100},
        {"selector 5", 0x5104, 0, 0, IMG_RES_INCH, 400000, 0, 3456, 200},
    };
    for (const ReadCase& c : cases) {
        int error = 0;
        ASSERT_TRUE(file.f.SelectPage(1, error));
        const int ok =
            file.f.InitializePageRead(c.enc, 1, c.width, c.height, c.unit, c.x, c.x, error);
        EXPECT_EQ(ok, c.code == 0 ? 1 : 0) << c.name;
        EXPECT_EQ(error, c.code) << c.name;
        if (!ok)
            continue;
        const ReadResult r = ReadAll(file.f);
        ASSERT_TRUE(r.ok) << c.name << " " << r.error;
        file.f.EndPageRead(error);
        if (c.enc == IMG_ENC_BILEVEL) {
            // Uncompressed rows of 1727 pixels follow each other bit by bit.
            EXPECT_EQ(r.data.size(), (size_t(c.outW) * c.outH + 15) / 16 * 2) << c.name;
            continue;
        }
        IMG_PROCESS_STS last = 0;
        const Raster back = DecodePage(r.data, c.enc, c.outW, 1, &last);
        // The decoder must meet a proper end of page, not merely run out of data.
        EXPECT_EQ(last, IMG_STS_PAGE_END) << c.name;
        EXPECT_EQ(back.height, c.outH) << c.name;
    }
    // The short form refuses unknown encodings as well.
    int error = 0;
    ASSERT_TRUE(file.f.SelectPage(1, error));
    for (IMG_ENCODING enc : {264u, 0u, 1u, 0xFFFFFFFFu}) {
        EXPECT_EQ(file.f.InitializePageRead(enc, 1, error), 0) << enc;
        EXPECT_EQ(error, IMG_ERR_RANGE) << enc;
    }
}

// Bit orders other than 1 and 2 are taken as 1, so that the stored fill
// order and the stored bytes agree.
TEST(FacadeBadInput, OtherBitOrdersAreMsbFirst) {
    File file;
    const Raster page = MixedPage(1728, 12, 73);
    const std::vector<uint8_t> msb = Encode(page, IMG_ENC_MH, IMG_BO_MSB_FIRST);
    for (IMG_BIT_ORDER odd : {0u, 3u, 0xFFFFFFFFu}) {
        // Each round inserts at position 1, so the newest page is the current one and the reads
        // below need no selection.
        ASSERT_EQ(WritePage(file.f, 1,
                            {IMG_ENC_BILEVEL, IMG_ENC_MH, 1728, 12, IMG_RES_INCH, 200000, 200000,
                             IMG_BO_MSB_FIRST, odd},
                            Packed(page)),
                  0);
        IMG_BIT_ORDER order = 0;
        file.f.GetPageBitOrder(order);
        EXPECT_EQ(order, IMG_BO_MSB_FIRST);
        int error = 0;
        // Read as stored, the bytes show what the file really holds; the bit order above only
        // shows what its tag says. The second read passes the odd order in the request and must
        // give the same bytes.
        ASSERT_TRUE(file.f.InitializePageRead(IMG_ENC_AS_STORED, 0, error));
        EXPECT_EQ(ReadAll(file.f).data, msb);
        file.f.EndPageRead(error);
        ASSERT_TRUE(file.f.InitializePageRead(IMG_ENC_MH, odd, error));
        EXPECT_EQ(ReadAll(file.f).data, msb);
        file.f.EndPageRead(error);
    }
}
