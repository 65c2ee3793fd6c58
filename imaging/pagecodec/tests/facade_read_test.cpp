// Reading pages through ImgXFile without a change of size: as stored, in
// another encoding or bit order (ImgRFile), grey pages as bilevel codings
// (the converter), and the choice between reading as stored and rescaling.
#include "facadetest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace orvl::pagecodec::codectest;
using namespace orvl::pagecodec::facadetest;

namespace {

struct Fixture {
    orvltest::TempDir dir;
    std::string path = dir.file("read.tif");
    ImgXFile f;
    Raster page = MixedPage(1728, 64, 31);
    std::vector<uint8_t> stored; // page 1: MMR, bit order 2, with a tail behind the codes

    Fixture() {
        int error = 0;
        EXPECT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
        stored = Encode(page, IMG_ENC_MMR, IMG_BO_LSB_FIRST);
        // Two bytes behind the end of the page: only a read as stored gives
        // them back.
        stored.push_back(0x5A);
        stored.push_back(0xA5);
        EXPECT_EQ(WritePage(f, 1,
                            {IMG_ENC_MMR, IMG_ENC_MMR, 1728, 64, IMG_RES_INCH, 200000, 200000,
                             IMG_BO_LSB_FIRST, IMG_BO_LSB_FIRST},
                            stored),
                  0);
    }
    ~Fixture() {
        int error = 0;
        f.Close(1, error);
    }
    ReadResult Read(IMG_ENCODING enc, IMG_BIT_ORDER order, uint32_t chunk = 4096) {
        int error = 0;
        EXPECT_TRUE(f.SelectPage(1, error));
        if (!f.InitializePageRead(enc, order, error)) {
            ReadResult r;
            r.error = error;
            return r;
        }
        ReadResult r = ReadAll(f, chunk);
        EXPECT_EQ(f.GetCompletionSts(), r.ok ? 1 : 0);
        EXPECT_EQ(f.EndPageRead(error), 1);
        return r;
    }
    ReadResult ReadAt(IMG_ENCODING enc, uint32_t width, uint32_t height, IMG_RES_UNITS unit,
                      uint32_t x, uint32_t y, int* initError = nullptr) {
        int error = 0;
        EXPECT_TRUE(f.SelectPage(1, error));
        ReadResult r;
        if (!f.InitializePageRead(enc, IMG_BO_LSB_FIRST, width, height, unit, x, y, error)) {
            r.error = error;
            if (initError)
                *initError = error;
            return r;
        }
        r = ReadAll(f);
        f.EndPageRead(error);
        return r;
    }
};

} // namespace

TEST(FacadeRead, AsStoredAndInEitherBitOrder) {
    Fixture fx;
    EXPECT_EQ(fx.Read(IMG_ENC_AS_STORED, 0).data, fx.stored);
    EXPECT_EQ(fx.Read(IMG_ENC_MMR, IMG_BO_LSB_FIRST, 2).data, fx.stored);
    EXPECT_EQ(fx.Read(IMG_ENC_MMR, IMG_BO_MSB_FIRST, 333).data, Reversed(fx.stored));
    EXPECT_EQ(fx.Read(IMG_ENC_AS_STORED, IMG_BO_MSB_FIRST).data, Reversed(fx.stored));
}

TEST(FacadeRead, InAnotherEncodingGivesTheSameLines) {
    Fixture fx;
    for (IMG_ENCODING enc : {IMG_ENC_MH, IMG_ENC_MR, IMG_ENC_RASTER_L4, IMG_ENC_RASTER,
                             IMG_ENC_RASTER_VRES, IMG_ENC_BILEVEL, IMG_ENC_BILEVEL_W1}) {
        for (IMG_BIT_ORDER order : {IMG_BO_MSB_FIRST, IMG_BO_LSB_FIRST}) {
            for (uint32_t chunk : {2u, 4096u}) {
                const ReadResult r = fx.Read(enc, order, chunk);
                ASSERT_TRUE(r.ok) << enc << " code " << r.error;
                IMG_PROCESS_STS last = 0;
                const Raster back = DecodePage(r.data, enc, 1728, order, &last);
                EXPECT_EQ(last, IMG_STS_PAGE_END) << enc;
                EXPECT_TRUE(back == fx.page) << "encoding " << enc << " order " << order;
                // The coder's own output for the same lines, byte for byte.
                EXPECT_EQ(r.data, Encode(fx.page, enc, order)) << enc;
            }
        }
    }
}

TEST(FacadeRead, CompletionStatus) {
    Fixture fx;
    int error = 0;
    ASSERT_TRUE(fx.f.SelectPage(1, error));
    for (IMG_ENCODING enc : {IMG_ENC_AS_STORED, IMG_ENC_MH}) {
        ASSERT_TRUE(fx.f.InitializePageRead(enc, 0, error));
        uint8_t block[64];
        uint32_t got = 0;
        ASSERT_TRUE(fx.f.ReadPageData(block, sizeof block, got, error));
        EXPECT_EQ(got, 64u);
        EXPECT_EQ(fx.f.GetCompletionSts(), 0) << enc;
        const ReadResult rest = ReadAll(fx.f);
        ASSERT_TRUE(rest.ok);
        EXPECT_EQ(fx.f.GetCompletionSts(), 1) << enc;
        // After the end the read gives nothing more.
        ASSERT_TRUE(fx.f.ReadPageData(block, sizeof block, got, error));
        EXPECT_EQ(got, 0u);
        fx.f.EndPageRead(error);
    }
}

TEST(FacadeRead, WithoutAReadOrAPage) {
    ImgXFile never;
    int error = -1;
    EXPECT_EQ(never.Close(1, error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(never.InitializePageRead(IMG_ENC_MH, 1, error), 0);
    EXPECT_EQ(error, IMG_ERR_NOT_OPEN);
    EXPECT_EQ(never.InitializePageRead(IMG_ENC_MH, 1, 1728, 0, 2, 0, 0, error), 0);
    EXPECT_EQ(error, IMG_ERR_NOT_OPEN);
    EXPECT_EQ(never.EndPageRead(error), 1);

    Fixture fx;
    uint8_t block[16];
    uint32_t got = 9;
    EXPECT_EQ(fx.f.ReadPageData(block, sizeof block, got, error), 0);
    EXPECT_EQ(error, IMG_ERR_STATE);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(fx.f.DeletePage(1, error), 1);
    EXPECT_EQ(fx.f.InitializePageRead(IMG_ENC_MH, 1, error), 0); // no page selected
    EXPECT_EQ(error, IMG_ERR_READ);
    EXPECT_EQ(fx.f.InitializePageRead(IMG_ENC_MH, 1, 864, 0, 2, 100000, 100000, error), 0);
    EXPECT_EQ(error, IMG_ERR_READ);
}

// A damaged page read in another encoding ends with 0 and 8; the read is
// then over.
TEST(FacadeRead, DamagedPageEndsTheConvertedRead) {
    orvltest::TempDir dir;
    const std::string path = dir.file("damaged.tif");
    const Raster page = MixedPage(1728, 40, 6);
    std::vector<uint8_t> mmr = Encode(page, IMG_ENC_MMR, IMG_BO_MSB_FIRST);
    for (size_t i = mmr.size() / 2; i < mmr.size() / 2 + 8; ++i)
        mmr[i] = 0x40;
    IMG_PROCESS_STS last = 0;
    DecodePage(mmr, IMG_ENC_MMR, 1728, IMG_BO_MSB_FIRST, &last);
    ASSERT_EQ(last, IMG_STS_DATA_ERROR);
    ImgXFile f;
    int error = 0;
    ASSERT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    ASSERT_EQ(WritePage(f, 1, {IMG_ENC_MMR, IMG_ENC_MMR, 1728, 40}, mmr), 0);
    ASSERT_TRUE(f.InitializePageRead(IMG_ENC_MH, IMG_BO_MSB_FIRST, error));
    const ReadResult r = ReadAll(f, 256);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, IMG_ERR_READ);
    uint8_t block[16];
    uint32_t got = 9;
    EXPECT_EQ(f.ReadPageData(block, sizeof block, got, error), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(f.GetCompletionSts(), 0);
    EXPECT_EQ(f.EndPageRead(error), 1);
    // The stored bytes are still there as they are.
    ASSERT_TRUE(f.InitializePageRead(IMG_ENC_AS_STORED, 0, error));
    EXPECT_EQ(ReadAll(f).data, mmr);
    f.Close(1, error);
}

// A grey page read as a bilevel coding at its own size goes through the
// converter (two passes of its adaptive level) and gives what the
// converter alone gives.
TEST(FacadeRead, GreyPageReadAsBilevelAtItsOwnSize) {
    orvltest::TempDir dir;
    const std::string path = dir.file("grey.tif");
    const uint32_t w = 300;
    const uint32_t h = 120;
    const std::vector<uint8_t> grey = GreyPage(w, h, 9);
    ImgXFile f;
    int error = 0;
    ASSERT_EQ(CreateGreyFile(f, path, grey, w, 200000), 0);
    const std::vector<std::vector<uint8_t>> rows = GreyRows(grey, w);
    const ConverterRun alone =
        ConvertAlone(0, h, w, 2, 200000, 200000, 200000, 200000, 0, 0, {}, rows);
    ASSERT_EQ(alone.lines.size(), h);
    const Raster expected = ToRaster(alone.lines, w);

    for (IMG_ENCODING enc : {IMG_ENC_MMR, IMG_ENC_MH, IMG_ENC_BILEVEL}) {
        ASSERT_TRUE(f.SelectPage(1, error));
        ASSERT_TRUE(f.InitializePageRead(enc, IMG_BO_MSB_FIRST, 0, 0, IMG_RES_INCH, 0, 0, error))
            << error;
        const ReadResult r = ReadAll(f, 512);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(f.EndPageRead(error), 1);
        const Raster back = DecodePage(r.data, enc, w, IMG_BO_MSB_FIRST);
        EXPECT_EQ(back.height, h);
        EXPECT_TRUE(back == expected) << enc;
    }
    // Neither black nor white everywhere: the grey levels made dots.
    size_t black = 0;
    for (const auto& row : expected.rows)
        for (uint8_t b : row)
            black += __builtin_popcount(b);
    EXPECT_GT(black, size_t(w) * h / 10);
    EXPECT_LT(black, size_t(w) * h * 9 / 10);

    // Grey as grey: only at its own size.
    ASSERT_TRUE(f.SelectPage(1, error));
    ASSERT_TRUE(f.InitializePageRead(IMG_ENC_GRAY8, 1, 0, 0, 2, 0, 0, error));
    EXPECT_EQ(ReadAll(f).data, grey);
    f.EndPageRead(error);
    EXPECT_EQ(f.InitializePageRead(IMG_ENC_GRAY8, 1, w + 1, 0, 2, 0, 0, error), 0);
    EXPECT_EQ(error, IMG_ERR_RANGE);
    EXPECT_EQ(f.InitializePageRead(IMG_ENC_RGB24, 1, 0, 0, 2, 0, 0, error), 0);
    EXPECT_EQ(error, IMG_ERR_RANGE);
    EXPECT_EQ(f.InitializePageRead(IMG_ENC_OPAQUE, 1, 0, 0, 2, 0, 0, error), 0);
    EXPECT_EQ(error, IMG_ERR_RANGE);
    // ImgRFile alone refuses a grey page as a bilevel coding.
    EXPECT_EQ(f.InitializePageRead(IMG_ENC_MMR, 1, error), 0);
    EXPECT_EQ(error, IMG_ERR_STATE);
    f.Close(1, error);
}

struct ModeCase {
    const char* name;
    IMG_RES_UNITS unit;
    uint32_t x;
    uint32_t width;
    bool converted; // read through the converter
};

// On a 200 dpi page an x resolution 2 % off is a change, 0.5 % off is not;
// a request in centimetres is compared in inches.
TEST(FacadeRead, ChangeNeededDecidesTheReadMode) {
    const ModeCase cases[] = {
        {"same", IMG_RES_INCH, 200000, 0, false},
        {"0.5 % off", IMG_RES_INCH, 201000, 0, false},
        {"1 % off", IMG_RES_INCH, 202000, 0, false},
        {"2 % off", IMG_RES_INCH, 204000, 0, true},
        {"2 % under", IMG_RES_INCH, 196000, 0, true},
        {"no resolution", IMG_RES_INCH, 0, 0, false},
        {"same width", IMG_RES_INCH, 0, 1728, false},
        {"other width", IMG_RES_INCH, 0, 1720, true},
        {"80 per cm", IMG_RES_CENTIMETER, 80000, 0, true}, // 203200 per inch
        {"78.74 per cm", IMG_RES_CENTIMETER, 78740, 0, false},
        {"unit none", IMG_RES_NONE, 100000, 0, false},
        {"unit 0", 0, 100000, 0, false},
    };
    Fixture fx;
    for (const ModeCase& c : cases) {
        const ReadResult r = fx.ReadAt(IMG_ENC_MMR, c.width, 0, c.unit, c.x, c.x);
        ASSERT_TRUE(r.ok) << c.name << " code " << r.error;
        if (c.converted) {
            // Re-coded from the lines: the tail behind the codes is gone,
            // and at 200 dpi after rounding the lines are the page's.
            EXPECT_NE(r.data, fx.stored) << c.name;
            const uint32_t w = c.width ? c.width : 1728;
            const Raster back = DecodePage(r.data, IMG_ENC_MMR, w, IMG_BO_LSB_FIRST);
            EXPECT_EQ(back.height, fx.page.height) << c.name;
            if (w == 1728) {
                EXPECT_TRUE(back == fx.page) << c.name;
            }
        } else {
            EXPECT_EQ(r.data, fx.stored) << c.name;
        }
    }
    int error = 0;
    fx.ReadAt(IMG_ENC_MMR, 0, 0, 4, 200000, 200000, &error);
    EXPECT_EQ(error, IMG_ERR_RANGE);
}
