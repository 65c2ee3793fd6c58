// Rescaled reads of bilevel pages (read mode 2): the converter between the
// page's decoder and the requested coder gives what the converter alone
// gives; requested heights, widths, damaged pages and the case where the
// converter would wait for input that never comes.
#include "facadetest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace orvl::pagecodec::codectest;
using namespace orvl::pagecodec::facadetest;

namespace {

struct Stored {
    orvltest::TempDir dir;
    std::string path = dir.file("rescale.tif");
    ImgXFile f;
    Raster page;
    uint32_t xRes;
    uint32_t yRes;

    Stored(const Raster& p, uint32_t x, uint32_t y, IMG_ENCODING enc = IMG_ENC_MMR)
        : page(p), xRes(x), yRes(y) {
        int error = 0;
        EXPECT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
        EXPECT_EQ(WritePage(f, 1,
                            {IMG_ENC_BILEVEL, enc, p.width, p.height, IMG_RES_INCH, x, y,
                             IMG_BO_MSB_FIRST, IMG_BO_MSB_FIRST},
                            Packed(p)),
                  0);
    }
    ~Stored() {
        int error = 0;
        f.Close(1, error);
    }

    // Reads page 1 converted; the output is decoded at `outWidth`.
    Raster Read(IMG_ENCODING enc, uint32_t width, uint32_t height, IMG_RES_UNITS unit, uint32_t x,
                uint32_t y, uint32_t outWidth, int* code = nullptr) {
        int error = 0;
        EXPECT_TRUE(f.SelectPage(1, error));
        if (!f.InitializePageRead(enc, IMG_BO_MSB_FIRST, width, height, unit, x, y, error)) {
            if (code)
                *code = error;
            return {};
        }
        const ReadResult r = ReadAll(f, 1000);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(f.GetCompletionSts(), r.ok ? 1 : 0);
        EXPECT_EQ(f.EndPageRead(error), 1);
        if (code)
            *code = r.ok ? 0 : r.error;
        IMG_PROCESS_STS last = 0;
        Raster back = DecodePage(r.data, enc, outWidth, IMG_BO_MSB_FIRST, &last);
        EXPECT_EQ(last, IMG_STS_PAGE_END);
        return back;
    }

    ConverterRun Alone(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const {
        return ConvertAlone(1, page.height, page.width, IMG_RES_INCH, xRes, yRes, x, y, width,
                            height, ChangeLists(page), {});
    }
};

} // namespace

// 200 x 200 dpi read at 100 dpi: area averaging over 2 x 2 blocks, half the
// width and height, as the converter alone makes it.
TEST(FacadeRescale, HalfResolutionEqualsTheConverterAlone) {
    Stored s(MixedPage(1728, 200, 41), 200000, 200000);
    const ConverterRun alone = s.Alone(100000, 100000, 0, 0);
    ASSERT_EQ(alone.width, 864u);
    ASSERT_EQ(alone.lines.size(), 100u);
    const Raster expected = ToRaster(alone.lines, 864);
    for (IMG_ENCODING enc : {IMG_ENC_MH, IMG_ENC_MMR, IMG_ENC_BILEVEL}) {
        const Raster back = s.Read(enc, 0, 0, IMG_RES_INCH, 100000, 100000, 864);
        EXPECT_EQ(back.height, 100u);
        EXPECT_TRUE(back == expected) << enc;
    }
    // The same asked for with the width, or in centimetres (39.37 per cm).
    EXPECT_TRUE(s.Read(IMG_ENC_MMR, 864, 0, IMG_RES_INCH, 100000, 100000, 864) == expected);
    EXPECT_TRUE(s.Read(IMG_ENC_MMR, 0, 0, IMG_RES_CENTIMETER, 39370, 39370, 864) == expected);
    // Black pixels survive as black where a 2 x 2 block is at least half black.
    size_t black = 0;
    for (const auto& row : expected.rows)
        for (uint8_t b : row)
            black += __builtin_popcount(b);
    EXPECT_GT(black, 0u);
}

// 204 x 196 dpi read at 200 x 200: both round to 200 dpi, so the lines pass
// through unchanged; the read still goes through the converter.
TEST(FacadeRescale, FineFaxToSquare200) {
    Stored s(MixedPage(1728, 150, 42), 204000, 196000);
    const ConverterRun alone = s.Alone(200000, 200000, 0, 0);
    ASSERT_EQ(alone.lines.size(), 150u);
    const Raster expected = ToRaster(alone.lines, 1728);
    EXPECT_TRUE(expected == s.page);
    const Raster back = s.Read(IMG_ENC_MH, 0, 0, IMG_RES_INCH, 200000, 200000, 1728);
    EXPECT_TRUE(back == expected);
}

struct SizeCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t outWidth; // expected output width
    uint32_t outHeight;
};

// Width changes at the page's resolution cut or extend the lines; a
// requested height cuts the page or adds white lines.
TEST(FacadeRescale, RequestedWidthAndHeight) {
    Stored s(MixedPage(1728, 90, 43), 200000, 200000);
    const SizeCase cases[] = {
        {"wider", 2432, 0, 2432, 90},     {"narrower", 1024, 0, 1024, 90},
        {"odd width", 1727, 0, 1727, 90}, {"lower", 1720, 60, 1720, 60},
        {"taller", 1720, 130, 1720, 130},
    };
    for (const SizeCase& c : cases) {
        const ConverterRun alone = s.Alone(200000, 200000, c.width, c.height);
        ASSERT_EQ(alone.lines.size(), c.outHeight) << c.name;
        const Raster expected = ToRaster(alone.lines, c.outWidth);
        const Raster back = s.Read(IMG_ENC_MMR, c.width, c.height, IMG_RES_INCH, 0, 0, c.outWidth);
        EXPECT_EQ(back.height, c.outHeight) << c.name;
        EXPECT_TRUE(back == expected) << c.name;
        // The page's own pixels where both have them, white beyond.
        for (uint32_t y = 0; y < c.outHeight; ++y) {
            for (uint32_t x = 0; x < c.outWidth; ++x) {
                const bool got = (back.rows[y][x / 8] >> (7 - x % 8)) & 1;
                const bool want = y < s.page.height && x < s.page.width &&
                                  ((s.page.rows[y][x / 8] >> (7 - x % 8)) & 1);
                ASSERT_EQ(got, want) << c.name << " at " << x << "," << y;
            }
        }
    }
}

// Rows passed through into a taller page: the converter would wait for more
// rows than the page has; the read ends with the rows there are.
TEST(FacadeRescale, TallerOutputFromRowsPassedThrough) {
    Stored s(MixedPage(1728, 50, 44), 200000, 100000);
    // x unchanged (but a width change), y doubled: no scaler for the mix.
    const ConverterRun alone = s.Alone(200000, 200000, 1720, 0);
    EXPECT_EQ(alone.lastState, 2);
    const Raster expected = ToRaster(alone.lines, 1720);
    const Raster back = s.Read(IMG_ENC_MMR, 1720, 0, IMG_RES_INCH, 200000, 200000, 1720);
    EXPECT_EQ(back.height, alone.lines.size());
    EXPECT_TRUE(back == expected);

    // The same for a grey page (read mode 1).
    orvltest::TempDir dir;
    const std::string path = dir.file("grey.tif");
    const uint32_t w = 200;
    const uint32_t h = 40;
    const std::vector<uint8_t> grey = GreyPage(w, h, 5);
    ImgXFile f;
    int error = 0;
    ASSERT_EQ(CreateGreyFile(f, path, grey, w, 100000), 0);
    const std::vector<std::vector<uint8_t>> rows = GreyRows(grey, w);
    const ConverterRun greyAlone =
        ConvertAlone(0, h, w, 2, 200000, 100000, 200000, 200000, 0, 0, {}, rows);
    EXPECT_EQ(greyAlone.lastState, 2);
    ASSERT_TRUE(f.SelectPage(1, error));
    ASSERT_TRUE(f.InitializePageRead(IMG_ENC_MH, 1, 0, 0, IMG_RES_INCH, 200000, 200000, error));
    const ReadResult r = ReadAll(f);
    ASSERT_TRUE(r.ok) << r.error;
    f.EndPageRead(error);
    EXPECT_TRUE(DecodePage(r.data, IMG_ENC_MH, w, 1) == ToRaster(greyAlone.lines, w));
    f.Close(1, error);
}

// A damaged page read rescaled ends with 0 and 8 and releases the chain; the
// object reads other pages as before.
TEST(FacadeRescale, DamagedPageReleasesTheChain) {
    const Raster page = MixedPage(1728, 60, 45);
    Stored s(page, 200000, 200000);
    std::vector<uint8_t> mmr = Encode(page, IMG_ENC_MMR, IMG_BO_MSB_FIRST);
    for (size_t i = mmr.size() / 2; i < mmr.size() / 2 + 8; ++i)
        mmr[i] = 0x40;
    IMG_PROCESS_STS last = 0;
    DecodePage(mmr, IMG_ENC_MMR, 1728, IMG_BO_MSB_FIRST, &last);
    ASSERT_EQ(last, IMG_STS_DATA_ERROR);
    ASSERT_EQ(WritePage(s.f, 2, {IMG_ENC_MMR, IMG_ENC_MMR, 1728, 60}, mmr), 0);

    int error = 0;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(s.f.SelectPage(2, error));
        ASSERT_TRUE(
            s.f.InitializePageRead(IMG_ENC_MH, 1, 864, 0, IMG_RES_INCH, 100000, 100000, error));
        const ReadResult r = ReadAll(s.f, 500);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, IMG_ERR_READ);
        EXPECT_EQ(s.f.GetCompletionSts(), 0);
        // The read is over.
        uint8_t block[64];
        uint32_t got = 9;
        EXPECT_EQ(s.f.ReadPageData(block, sizeof block, got, error), 1);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(s.f.EndPageRead(error), 1);
        EXPECT_EQ(s.f.EndPageRead(error), 1);
    }
    const ConverterRun alone = s.Alone(100000, 100000, 0, 0);
    EXPECT_TRUE(s.Read(IMG_ENC_MMR, 0, 0, IMG_RES_INCH, 100000, 100000, 864) ==
                ToRaster(alone.lines, 864));
}

// Pages that can not be rescaled are refused before anything is read.
TEST(FacadeRescale, RefusedRequests) {
    orvltest::TempDir dir;
    const std::string path = dir.file("refused.tif");
    ImgXFile f;
    int error = 0;
    ASSERT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    ASSERT_EQ(WritePage(f, 1, {IMG_ENC_RGB24, IMG_ENC_RGB24, 10, 0}, std::vector<uint8_t>(300)), 0);
    ASSERT_EQ(WritePage(f, 2, {IMG_ENC_OPAQUE, IMG_ENC_OPAQUE, 0, 0}, {1, 2, 3}), 0);
    for (uint32_t page : {1u, 2u}) {
        ASSERT_TRUE(f.SelectPage(page, error));
        EXPECT_EQ(f.InitializePageRead(IMG_ENC_MH, 1, 20, 0, IMG_RES_INCH, 0, 0, error), 0);
        EXPECT_EQ(error, IMG_ERR_RANGE) << page;
        // Without a change ImgRFile refuses it.
        EXPECT_EQ(f.InitializePageRead(IMG_ENC_MH, 1, 0, 0, IMG_RES_INCH, 0, 0, error), 0);
        EXPECT_EQ(error, IMG_ERR_STATE) << page;
    }
    // The opaque page as it is.
    ASSERT_TRUE(f.InitializePageRead(IMG_ENC_OPAQUE, 0, 0, 0, IMG_RES_INCH, 0, 0, error));
    EXPECT_EQ(ReadAll(f).data, std::vector<uint8_t>({1, 2, 3}));
    f.Close(1, error);
}
