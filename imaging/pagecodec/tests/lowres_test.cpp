// ImgLowRes: geometry inside the box, grey levels by darkness, the colour
// cube with error diffusion, refusals, and a thumbnail stored in a container.
#include "codectest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace orvl::pagecodec::codectest;

namespace {

// The finished picture as GetLRI hands it out, with the size and pixel depth the test asked for,
// so that a pixel can be looked up by its place in the picture instead of its place in the buffer.
struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits = 0;
    std::vector<uint8_t> data;
    // Rows are rounded up to whole 32-bit words: 54 pixels of 2 bits are 108 bits, which take 4
    // words or 16 bytes.
    uint32_t RowLen() const { return ((width * bits + 31) / 32) * 4; }
    // Pixel of picture row r (0 = top), column x.
    uint32_t At(uint32_t x, uint32_t r) const {
        // Storage runs bottom-up, so picture row 0 is the last row of the buffer. With height 130,
        // row 0 starts at 129 * RowLen().
        const uint8_t* row = data.data() + size_t(height - 1 - r) * RowLen();
        if (bits == 8)
            return row[x];
        // Depths other than 8 are read as 2 bits, four pixels to a byte with the leftmost in the
        // top bits: x = 5 is in byte 1, shifted down by 4.
        return (row[x / 4] >> (6 - 2 * (x % 4))) & 3;
    }
};

// Takes the result out of lri and checks that the reported size, the buffer size and the padded
// geometry agree. The checks are EXPECTs because gtest's ASSERT macros need a function returning
// void. GetLRI gives the picture out once, so a second Take on the same run fails.
Bitmap Take(ImgLowRes& lri, uint32_t w, uint32_t h, uint32_t bits) {
    Bitmap b{w, h, bits, {}};
    uint32_t size = 0;
    EXPECT_EQ(lri.GetLRI(b.data, size), 1);
    EXPECT_EQ(size, b.RowLen() * h);
    EXPECT_EQ(b.data.size(), size);
    return b;
}

// Feeds a bilevel page of identical rows.
void FeedRows(ImgLowRes& lri, uint32_t width, uint32_t height, const std::vector<uint8_t>& row) {
    // One line is loaded once and fed height times. The row passed in holds the width rounded up
    // to whole bytes, such as 2 bytes for 10 pixels, and a 0 bit is white.
    ImgLine line;
    // A failed ASSERT leaves this helper but not the test that called it; the caller then carries
    // on with no lines fed.
    ASSERT_TRUE(line.InitializeClass(width));
    line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
    for (uint32_t y = 0; y < height; ++y)
        lri.BuildLRI(line);
}

// Counts the levels in a rectangle of the picture.
std::map<uint32_t, uint32_t> Levels(const Bitmap& b, uint32_t x0, uint32_t x1, uint32_t r0,
                                    uint32_t r1) {
    // The ranges are half-open and rows count from the top. The counts add up to the area, so
    // comparing with a map of one entry also proves that no other level occurs in the rectangle.
    std::map<uint32_t, uint32_t> m;
    for (uint32_t r = r0; r < r1; ++r)
        for (uint32_t x = x0; x < x1; ++x)
            ++m[b.At(x, r)];
    return m;
}

// The most frequent value. The map runs in ascending order and the comparison is strict, so a tie
// goes to the smaller value; an empty map gives 0.
uint32_t Mode(const std::map<uint32_t, uint32_t>& m) {
    uint32_t best = 0;
    uint32_t count = 0;
    for (const auto& [v, n] : m)
        if (n > count) {
            best = v;
            count = n;
        }
    return best;
}

} // namespace

TEST(LowRes, FaxPageIntoAThumbnailBox) {
    // 1728 x 2200 at 200 x 200 dpi into 100 x 130: H / W = 1.273 < 1.3, so
    // the width is used fully, the used height is trunc(1.273 * 100 + 0.01)
    // = 127 and the bottom 3 rows keep the light-grey background.
    ImgLowRes lri;
    ASSERT_TRUE(lri.InitializeLRI(100, 130, 1, 1728, 2200, 200000, 200000, 4, 2));
    EXPECT_EQ(lri.UsedWidth(), 100u);
    EXPECT_EQ(lri.UsedHeight(), 127u);
    FeedRows(lri, 1728, 2200, std::vector<uint8_t>(216, 0));
    const Bitmap b = Take(lri, 100, 130, 2);
    // Level 3 is white and level 2 the background, so the page area can be told from the unused
    // rows: 100 * 127 pixels against 100 * 3.
    EXPECT_EQ(Levels(b, 0, 100, 0, 127), (std::map<uint32_t, uint32_t>{{3, 12700}}));
    EXPECT_EQ(Levels(b, 0, 100, 127, 130), (std::map<uint32_t, uint32_t>{{2, 300}}));
    // Rows are padded to 4 bytes: 100 pixels take 25 bytes of 28.
    EXPECT_EQ(b.RowLen(), 28u);
    // The bottom picture row is stored first.
    EXPECT_EQ(b.data[0], 0xAA);
    // The last 28 bytes are the top picture row: 0xFF is four pixels of level 3, where 0xAA above
    // is four of level 2.
    EXPECT_EQ(b.data[b.data.size() - 28], 0xFF);
}

TEST(LowRes, HalvingLinesAndVerticalResolutionKeepsTheGeometry) {
    ImgLowRes full;
    ImgLowRes half;
    ASSERT_TRUE(full.InitializeLRI(100, 130, 1, 1728, 2200, 200000, 200000, 4, 2));
    // 1100 lines at 100 dpi are 11 inches, just as 2200 lines at 200 dpi are. Geometry has to
    // follow the physical size, not the line count.
    ASSERT_TRUE(half.InitializeLRI(100, 130, 1, 1728, 1100, 200000, 100000, 4, 2));
    EXPECT_EQ(half.UsedWidth(), full.UsedWidth());
    EXPECT_EQ(half.UsedHeight(), full.UsedHeight());
    EXPECT_EQ(half.LeftMargin(), full.LeftMargin());
}

TEST(LowRes, TallPageGetsSideMargins) {
    // Into 200 x 130 the page is taller than the box: used width
    // trunc(8.64 * 130 / 11 + 0.01) = 102, margins 49 and 49.
    ImgLowRes lri;
    ASSERT_TRUE(lri.InitializeLRI(200, 130, 1, 1728, 2200, 200000, 200000, 4, 2));
    EXPECT_EQ(lri.UsedWidth(), 102u);
    EXPECT_EQ(lri.UsedHeight(), 130u);
    EXPECT_EQ(lri.LeftMargin(), 49u);
    FeedRows(lri, 1728, 2200, std::vector<uint8_t>(216, 0));
    const Bitmap b = Take(lri, 200, 130, 2);
    EXPECT_EQ(Levels(b, 0, 49, 0, 130), (std::map<uint32_t, uint32_t>{{2, 49 * 130}}));
    // The page fills columns 49 to 150; 49 + 102 + 49 makes up the full 200.
    EXPECT_EQ(Levels(b, 49, 151, 0, 130), (std::map<uint32_t, uint32_t>{{3, 102 * 130}}));
    EXPECT_EQ(Levels(b, 151, 200, 0, 130), (std::map<uint32_t, uint32_t>{{2, 49 * 130}}));
}

TEST(LowRes, DarknessThresholdsOfBilevelPages) {
    struct Case {
        uint8_t pattern; // every row byte
        uint32_t level;
    };
    // 50 %, 25 %, 12.5 % and 0 % black.
    for (const Case c : {Case{0x55, 0}, Case{0x11, 1}, Case{0x01, 2}, Case{0x00, 3}}) {
        ImgLowRes lri;
        // With a box 54 wide, a picture pixel spans 1728 / 54 = 32 source pixels, four whole
        // pattern bytes, so the share of black is the same in each column and a single level is
        // expected.
        ASSERT_TRUE(lri.InitializeLRI(54, 70, 1, 1728, 2200, 200000, 200000, 4, 2));
        FeedRows(lri, 1728, 2200, std::vector<uint8_t>(216, c.pattern));
        const Bitmap b = Take(lri, 54, 70, 2);
        const auto levels = Levels(b, 0, lri.UsedWidth(), 0, lri.UsedHeight());
        // An ASSERT, because the next line dereferences begin() and needs an entry in the map.
        ASSERT_EQ(levels.size(), 1u) << int(c.pattern);
        EXPECT_EQ(levels.begin()->first, c.level) << int(c.pattern);
    }
}

TEST(LowRes, GreyRowsByDarkness) {
    struct Case {
        uint8_t value;
        uint32_t level;
    };
    // Darkness 0 %, 7.8 %, 23.5 % and 43 % of the nominal pixels.
    for (const Case c : {Case{255, 3}, Case{235, 2}, Case{195, 1}, Case{145, 0}}) {
        ImgLowRes lri;
        ASSERT_TRUE(lri.InitializeLRI(40, 40, 8, 400, 400, 100000, 100000, 4, 2));
        const std::vector<uint8_t> row(400, c.value);
        for (int y = 0; y < 400; ++y)
            lri.BuildLRIFromGray(row.data());
        const Bitmap b = Take(lri, 40, 40, 2);
        EXPECT_EQ(Levels(b, 0, 40, 0, 40), (std::map<uint32_t, uint32_t>{{c.level, 1600}}))
            << int(c.value);
    }
}

// Per-channel averages of the cube values in a rectangle, in 0..255 steps.
void ChannelAverages(const Bitmap& b, uint32_t x0, uint32_t x1, uint32_t r0, uint32_t r1,
                     double avg[3]) {
    double sum[3] = {0, 0, 0};
    for (uint32_t r = r0; r < r1; ++r)
        for (uint32_t x = x0; x < x1; ++x) {
            // A cube value is r * 32 + g * 4 + b with r in 0..6, g in 0..7 and b in 0..3. Steps of
            // 43, 36 and 85 bring each channel back to about 0..255: 150 is r 4, g 5, b 2, or
            // (172, 180, 170).
            const uint32_t v = b.At(x, r);
            sum[0] += (v / 32) * 43.0;
            sum[1] += ((v / 4) % 8) * 36.0;
            sum[2] += (v % 4) * 85.0;
        }
    // The rectangle must not be empty, as its area is the divisor.
    for (int c = 0; c < 3; ++c)
        avg[c] = sum[c] / double((x1 - x0) * (r1 - r0));
}

TEST(LowRes, ColourCubeWithErrorDiffusion) {
    // A uniform (192, 192, 192) page: cube values around r 4, g 5, b 2
    // (value 150); the diffusion keeps the average at the source value.
    ImgLowRes lri;
    ASSERT_TRUE(lri.InitializeLRI(60, 80, 24, 600, 700, 100000, 100000, 256, 8));
    const std::vector<uint8_t> row(600 * 3, 192);
    for (int y = 0; y < 700; ++y)
        lri.BuildColorLRI(row.data());
    const Bitmap b = Take(lri, 60, 80, 8);
    EXPECT_EQ(b.At(0, 0), 150u) << "the first pixel has no error to take";
    double avg[3];
    // The 600 x 700 page uses only 70 of the 80 rows, so the average takes in ten background rows
    // as well; they too have to lie near 192.
    ChannelAverages(b, 0, 60, 0, 80, avg);
    for (double a : avg)
        EXPECT_NEAR(a, 192.0, 6.0);
    for (const auto& [v, n] : Levels(b, 0, 60, 0, 80)) {
        // The bounds are the two cube steps on either side of 192: 172 and 215 in red, 180 and 216
        // in green. Blue needs only the lower bound, since v % 4 cannot pass 3.
        EXPECT_GE(v / 32, 4u) << v;
        EXPECT_LE(v / 32, 5u) << v;
        EXPECT_GE((v / 4) % 8, 5u) << v;
        EXPECT_LE((v / 4) % 8, 6u) << v;
        EXPECT_GE(v % 4, 2u) << v;
    }
}

TEST(LowRes, ColourPrimariesLandOnTheCubeCorners) {
    struct Case {
        uint8_t r, g, b;
        uint32_t value;
    };
    // The white corner is 6 * 32 + 7 * 4 + 3 = 223, the highest value the cube has.
    for (const Case c : {Case{0, 0, 0, 0}, Case{255, 255, 255, 6 * 32 + 7 * 4 + 3},
                         Case{255, 0, 0, 6 * 32}, Case{0, 0, 255, 3}, Case{0, 255, 0, 7 * 4}}) {
        ImgLowRes lri;
        ASSERT_TRUE(lri.InitializeLRI(10, 10, 24, 100, 100, 100000, 100000, 256, 8));
        std::vector<uint8_t> row(300);
        for (int x = 0; x < 100; ++x) {
            row[3 * x] = c.r;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.b;
        }
        for (int y = 0; y < 100; ++y)
            lri.BuildColorLRI(row.data());
        const Bitmap b = Take(lri, 10, 10, 8);
        const auto levels = Levels(b, 0, 10, 0, 10);
        // The most frequent value is compared, not a single level, because the top steps miss 255
        // slightly (43 * 6 = 258, 36 * 7 = 252) and the diffused remainder may move some pixels to
        // a neighbouring step.
        EXPECT_EQ(Mode(levels), c.value);
        double avg[3];
        ChannelAverages(b, 0, 10, 0, 10, avg);
        EXPECT_NEAR(avg[0], c.r, 8.0);
        EXPECT_NEAR(avg[1], c.g, 8.0);
        EXPECT_NEAR(avg[2], c.b, 8.0);
        // 224 would be red step 7, one past the last, which error carried into a bright pixel must
        // not reach.
        for (const auto& [v, n] : levels)
            EXPECT_LT(v, 224u) << "inside the cube";
    }
}

TEST(LowRes, ColourPageWithEmptyRowsBelow) {
    // A wide page: the rows below the used height are the grey background.
    ImgLowRes lri;
    ASSERT_TRUE(lri.InitializeLRI(50, 50, 24, 1000, 500, 100000, 100000, 256, 8));
    EXPECT_EQ(lri.UsedHeight(), 25u);
    const std::vector<uint8_t> white(3000, 255);
    for (int y = 0; y < 500; ++y)
        lri.BuildColorLRI(white.data());
    const Bitmap b = Take(lri, 50, 50, 8);
    // The page is half as high as wide, so it covers rows 0 to 24 of the box and the mode there is
    // the white corner.
    EXPECT_EQ(Mode(Levels(b, 0, 50, 0, 25)), 6u * 32 + 7 * 4 + 3);
    for (const auto& [v, n] : Levels(b, 0, 50, 25, 50)) {
        // The background is dithered as well, so red may be either step around 192 and a range is
        // checked instead of one value.
        EXPECT_GE(v / 32, 4u) << v;
        EXPECT_LE(v / 32, 5u) << v;
    }
}

TEST(LowRes, ColourPageFromRgbIntoGreyLevels) {
    ImgLowRes lri;
    ASSERT_TRUE(lri.InitializeLRI(20, 20, 24, 200, 200, 100000, 100000, 4, 2));
    std::vector<uint8_t> row(600, 255);
    // The edge at source column 100 falls exactly on picture column 10, ten source pixels to one,
    // so no picture pixel mixes black and white.
    for (int x = 100; x < 200; ++x)
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0;
    for (int y = 0; y < 200; ++y)
        lri.BuildColorLRI(row.data());
    const Bitmap b = Take(lri, 20, 20, 2);
    EXPECT_EQ(Levels(b, 0, 10, 0, 20), (std::map<uint32_t, uint32_t>{{3, 200}}));
    EXPECT_EQ(Levels(b, 10, 20, 0, 20), (std::map<uint32_t, uint32_t>{{0, 200}}));
}

TEST(LowRes, EnlargementKeepsWhiteWhite) {
    ImgLowRes lri;
    ASSERT_TRUE(lri.InitializeLRI(100, 100, 1, 10, 10, 100000, 100000, 4, 2));
    std::vector<uint8_t> row = {0x00, 0x00};
    FeedRows(lri, 10, 10, row);
    const Bitmap b = Take(lri, 100, 100, 2);
    // Rows that no source line reaches keep the background.
    const auto levels = Levels(b, 0, 100, 0, 100);
    // Gaps between the enlarged lines may show background but must not come out black. at(3)
    // throws if no white pixel exists, which fails the test too.
    EXPECT_EQ(levels.count(0), 0u);
    EXPECT_GT(levels.at(3), 0u);
}

TEST(LowRes, RefusedRequests) {
    struct Case {
        uint32_t iw, ih, bits, sw, sh, xr, yr, levels, bpp;
    };
    const std::vector<Case> cases = {
        {100, 130, 1, 1728, 2200, 200, 200, 3, 2},    // 2 bits, 3 levels
        {100, 130, 24, 1728, 2200, 200, 200, 255, 8}, // 8 bits, 255 colours
        {100, 130, 1, 1728, 2200, 200, 200, 256, 8},  // 8 bits of a bilevel page
        {100, 130, 8, 1728, 2200, 200, 200, 256, 8},  // 8 bits of a grey page
        {100, 130, 4, 1728, 2200, 200, 200, 4, 2},    // 4-bit source
        {0, 130, 1, 1728, 2200, 200, 200, 4, 2},      {100, 0, 1, 1728, 2200, 200, 200, 4, 2},
        {100, 130, 1, 0, 2200, 200, 200, 4, 2},       {100, 130, 1, 1728, 0, 200, 200, 4, 2},
        {100, 130, 1, 1728, 2200, 0, 200, 4, 2},      {100, 130, 1, 1728, 2200, 200, 0, 4, 2},
        {70000, 130, 1, 1728, 2200, 200, 200, 4, 2}, // beyond the 16-bit header
        {100, 1, 1, 10, 100000, 200, 200, 4, 2},     // used width 0
    };
    // A new object for each case, so that no earlier state can hide a wrong answer. After a
    // refusal GetLRI must also answer 0 and leave the vector empty.
    for (const auto& c : cases) {
        ImgLowRes lri;
        EXPECT_EQ(lri.InitializeLRI(c.iw, c.ih, c.bits, c.sw, c.sh, c.xr, c.yr, c.levels, c.bpp), 0)
            << c.iw << "x" << c.ih << " bits " << c.bits << " levels " << c.levels;
        std::vector<uint8_t> p;
        uint32_t size = 0;
        EXPECT_EQ(lri.GetLRI(p, size), 0);
        EXPECT_TRUE(p.empty());
    }
}

TEST(LowRes, ExtraLinesAreIgnoredAndAbortFreesEverything) {
    ImgLowRes lri;
    ASSERT_TRUE(lri.InitializeLRI(10, 10, 1, 80, 80, 100, 100, 4, 2));
    FeedRows(lri, 80, 80, std::vector<uint8_t>(10, 0));
    // These rows are black; if any were still counted, the picture would no longer be 100 pixels
    // of white.
    FeedRows(lri, 80, 80, std::vector<uint8_t>(10, 0xFF)); // beyond the height
    const Bitmap b = Take(lri, 10, 10, 2);
    EXPECT_EQ(Levels(b, 0, 10, 0, 10), (std::map<uint32_t, uint32_t>{{3, 100}}));
    std::vector<uint8_t> p;
    uint32_t size = 0;
    EXPECT_EQ(lri.GetLRI(p, size), 0) << "handed out once";
    // The same object can be set up again after its picture was handed out. Aborting drops that
    // new run, so there is nothing to fetch.
    ASSERT_TRUE(lri.InitializeLRI(10, 10, 1, 80, 80, 100, 100, 4, 2));
    lri.AbortLRI();
    EXPECT_EQ(lri.GetLRI(p, size), 0);
}

TEST(LowRes, ThumbnailOfADecodedPageStoredInTheContainer) {
    // Decode an MMR page from a container, build its thumbnail and store it
    // behind the page; it reads back unchanged.
    orvltest::TempDir dir;
    const std::string path = dir.file("thumb.tif");
    Raster page = MixedPage(1728, 400, 11);
    for (uint32_t y = 100; y < 300; ++y)
        page.rows[y].assign(216, 0xFF); // a black band in the middle
    const auto coded = Encode(page, IMG_ENC_MMR, IMG_BO_MSB_FIRST);
    ImgFileRaw f;
    int error = 0;
    ASSERT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    ASSERT_TRUE(f.InitializePageWrite(1, IMG_ENC_MMR, 1728, 200, 100, IMG_BO_MSB_FIRST, error));
    ASSERT_TRUE(f.WritePageData(coded.data(), static_cast<uint32_t>(coded.size()), error));
    ASSERT_TRUE(f.SetLineCount(400));
    ASSERT_TRUE(f.EndPage(error));

    IMG_RES_UNITS unit = 0;
    uint32_t xr = 0;
    uint32_t yr = 0;
    uint32_t w = 0;
    uint32_t h = 0;
    // The size and resolution come from the stored page, so the thumbnail geometry rests on what
    // the container kept and not on the constants above.
    ASSERT_TRUE(f.GetPageResolution(unit, xr, yr));
    ASSERT_TRUE(f.GetPageDimensions(w, h));
    ImgLowRes lri;
    ASSERT_TRUE(lri.InitializeLRI(64, 64, 1, w, h, xr, yr, 4, 2));
    ImgLine line;
    ImgDecode dec;
    ASSERT_TRUE(line.InitializeClass(w));
    // The decoder is given the line it works on, so the line is initialized first and has to
    // outlive the decoding loop.
    ASSERT_TRUE(dec.InitializePage(IMG_ENC_MMR, w, IMG_BO_MSB_FIRST, line));
    ASSERT_TRUE(f.InitializePageRead(error));
    uint8_t block[4096];
    IMG_PROCESS_STS st = 0;
    uint32_t lines = 0;
    // Process is called again after each state is served: input when it asks for some, a finished
    // line when one is ready. Any other state ends the loop, and the check behind it tells a
    // proper page end from a failure.
    for (;;) {
        dec.Process(st);
        if (st == IMG_STS_NEED_INPUT) {
            uint32_t got = 0;
            ASSERT_TRUE(f.ReadPageData(block, sizeof block, got));
            // When the page data is used up, got is 0 and a null pointer is passed to tell the
            // decoder so.
            dec.ProcessInputBuffer(got ? block : nullptr, got);
        } else if (st == IMG_STS_LINE_READY) {
            // The thumbnail takes the line before it becomes the reference line. MMR codes each
            // row against the one above, so the update has to come before the next Process call.
            lri.BuildLRI(line);
            line.UpdateReferenceLine();
            ++lines;
        } else {
            break;
        }
    }
    EXPECT_EQ(st, IMG_STS_PAGE_END);
    EXPECT_EQ(lines, 400u);
    std::vector<uint8_t> built;
    uint32_t size = 0;
    ASSERT_TRUE(lri.GetLRI(built, size));
    ASSERT_EQ(built.size(), size);
    // The bitmap is written after the page data has been read back and before Close, while the
    // container is still open for writing.
    ASSERT_TRUE(f.WriteLRI(IMG_LRI_STRUCT{64, 64, 0, 2}, size, built.data(), error));
    ASSERT_TRUE(f.Close(1, error));

    // Reopened for reading, so the attributes and the bitmap compared below come from the stored
    // file.
    ASSERT_TRUE(f.Open(path.c_str(), IMG_OPEN_READ, error));
    ASSERT_TRUE(f.SelectPage(1, error));
    IMG_LRI_STRUCT hdr;
    uint32_t bitmapSize = 0;
    ASSERT_TRUE(f.GetPageLRIAttributes(hdr, bitmapSize));
    EXPECT_EQ(hdr.width, 64);
    EXPECT_EQ(hdr.bitsPerPixel, 2);
    ASSERT_EQ(bitmapSize, size);
    // The buffer is sized from the attributes, since ReadPageLRI is given a pointer and no length.
    std::vector<uint8_t> back(bitmapSize);
    ASSERT_TRUE(f.ReadPageLRI(back.data(), error));
    EXPECT_EQ(back, built);
    f.Close(1, error);
    // The black band (lines 100 to 299 of 400 at 200 x 100 dpi) is black in
    // the picture: the page is 8.64 x 4 inches, so 64 x 29 pixels are used.
    Bitmap b{64, 64, 2, built};
    // 64 * 4 / 8.64 = 29.6 gives the 29 used rows, about 13.8 source lines each. Row 10 therefore
    // covers lines near 138 to 151, well inside the band, while row 60 lies in the background.
    EXPECT_EQ(b.At(32, 10), 0u);
    EXPECT_EQ(b.At(32, 60), 2u) << "below the used height";
}
