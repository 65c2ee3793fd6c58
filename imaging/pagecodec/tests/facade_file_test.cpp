// ImgFile: block sizes, coding lines into pages and decoding them back, a
// failing last write, the low-resolution image build, the unpacked bitmap
// and the combination palette.
#include "facadetest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

using namespace orvl::pagecodec::codectest;
using namespace orvl::pagecodec::facadetest;

namespace {

// Codes the raster into page `position` through ImgFile's line interface.
void WriteLines(ImgFile& f, uint32_t position, const Raster& r, IMG_ENCODING enc,
                IMG_BIT_ORDER order) {
    int error = -1;
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(f.InitializePageWrite(position, enc, r.width, 200, 100, order, error)) << error;
    ImgLine line;
    ASSERT_TRUE(line.InitializeClass(r.width));
    for (const auto& row : r.rows) {
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
        ASSERT_TRUE(f.ProcessLine(line, error)) << error;
        // MR and MMR code a line against the one before it, so the current line becomes the
        // reference only after it has been coded. Moving this call ahead of ProcessLine would
        // compare the line with the wrong neighbour.
        line.UpdateReferenceLine();
    }
    ASSERT_TRUE(f.EndPage(error)) << error;
}

// Decodes the selected page through ImgFile's line interface; a read block
// size other than 0 is set once the decoding has started.
Raster ReadLines(ImgFile& f, IMG_PROCESS_STS* last = nullptr, uint32_t blockAfterStart = 0) {
    Raster r;
    uint32_t w = 0;
    uint32_t h = 0;
    f.GetPageDimensions(w, h);
    r.width = w;
    ImgLine line;
    int error = -1;
    // The decoder is tied to `line` here: ReadLine is not given it again, yet each decoded line is
    // found in it. It must therefore outlive the decoding.
    EXPECT_TRUE(f.InitializePageDecode(0, line, error)) << error;
    // The default of 0 changes nothing, since the setter ignores zero.
    f.SetReadBlkSize(blockAfterStart);
    for (uint32_t guard = 0; guard < 100000; ++guard) {
        IMG_PROCESS_STS st = 0;
        if (!f.ReadLine(st, error)) {
            ADD_FAILURE() << "ReadLine failed with " << error;
            break;
        }
        if (st != IMG_STS_LINE_READY) {
            if (last)
                *last = st;
            break;
        }
        std::vector<uint32_t> changes;
        // Copies the change positions up to and including the first one at or past the width,
        // which ends the list. For a width of 1728 a list of 10, 20, 1728 is copied whole and
        // nothing behind it is read. A line has at most one change per pixel plus the end mark,
        // hence the bound i <= w.
        for (uint32_t i = 0; i <= w; ++i) {
            changes.push_back(line.Changes()[i]);
            if (line.Changes()[i] >= w)
                break;
        }
        r.rows.push_back(ToRaster({changes}, w).rows[0]);
        // The line just decoded is the reference for the next one, so this has to come before the
        // next ReadLine.
        line.UpdateReferenceLine();
    }
    // The height is the number of lines actually decoded, not the one stored in the directory, so
    // a page that ends early differs from its source.
    r.height = static_cast<uint32_t>(r.rows.size());
    f.EndPageRead(error);
    return r;
}

// The callback takes no arguments, so its calls are counted in a global, which has to be set back
// to 0 before each build that is checked.
int g_relinquished = 0;
void CountRelinquish() {
    ++g_relinquished;
}

} // namespace

TEST(FacadeFile, BlockSizesIgnoreZero) {
    ImgFile f;
    EXPECT_EQ(f.GetReadBlkSize(), 4096u);
    EXPECT_EQ(f.GetWriteBlkSize(), 4096u);
    f.SetReadBlkSize(100);
    f.SetWriteBlkSize(64);
    f.SetReadBlkSize(0);
    f.SetWriteBlkSize(0);
    EXPECT_EQ(f.GetReadBlkSize(), 100u);
    EXPECT_EQ(f.GetWriteBlkSize(), 64u);
}

// A block size raised while a page is read or written applies from the
// next page on: the blocks in use keep their size (reads and bit reversal
// used to fill the old block up to the new size).
TEST(FacadeFile, BlockSizeRaisedMidPageKeepsTheBlockInUse) {
    orvltest::TempDir dir;
    const std::string path = dir.file("blocks.tif");
    const Raster page = MixedPage(1728, 60, 3);
    ImgFile f;
    int error = 0;
    ASSERT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    f.SetWriteBlkSize(16);
    f.SetReadBlkSize(16);
    WriteLines(f, 1, page, IMG_ENC_MH, IMG_BO_MSB_FIRST);
    ASSERT_TRUE(f.SelectPage(1, error));
    IMG_PROCESS_STS last = 0;
    // Decoding starts with 16-byte blocks, and ReadLines then asks for 65536 while such a block is
    // in use.
    EXPECT_TRUE(ReadLines(f, &last, 1u << 16) == page);
    EXPECT_EQ(last, IMG_STS_PAGE_END);
    ASSERT_TRUE(f.Close(1, error));

    // Uncompressed rows stored in the other bit order go through a block of
    // the write block size.
    const std::vector<uint8_t> rows = Packed(page);
    ImgRFile r;
    ASSERT_TRUE(r.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    r.SetWriteBlkSize(16);
    ASSERT_TRUE(r.InitializePageWrite(1, IMG_ENC_BILEVEL, IMG_ENC_BILEVEL, 1728, page.height, 200,
                                      200, IMG_BO_MSB_FIRST, IMG_BO_LSB_FIRST, error));
    // Ten bytes leave the 16-byte block partly filled when the size is raised. The remaining 60 *
    // 216 - 10 = 12950 bytes would all fit the new size, so taking it for the old block would run
    // far past its end.
    ASSERT_TRUE(r.WritePageData(rows.data(), 10, error));
    r.SetWriteBlkSize(1u << 16);
    ASSERT_TRUE(r.WritePageData(rows.data() + 10, static_cast<uint32_t>(rows.size() - 10), error));
    ASSERT_TRUE(r.EndPage(error));
    ASSERT_TRUE(r.Close(1, error));
    // The stored page must be the whole input with the bits of each byte reversed, with nothing
    // lost or repeated where the two writes meet.
    EXPECT_EQ(StoredBytes(path, 1), Reversed(rows));
}

TEST(FacadeFile, LinesRoundTripForEveryCodingAndBlockSize) {
    orvltest::TempDir dir;
    const std::string path = dir.file("lines.tif");
    const Raster page = MixedPage(1728, 60, 11);
    for (IMG_ENCODING enc : {IMG_ENC_MH, IMG_ENC_MR, IMG_ENC_MMR, IMG_ENC_RASTER_L4,
                             IMG_ENC_RASTER_VRES, IMG_ENC_BILEVEL, IMG_ENC_BILEVEL_W1}) {
        // An uncompressed row takes 1728 / 8 = 216 bytes, or 13.5 blocks of 16, so rows and coded
        // lines cross block borders; at 4096 one block holds many rows.
        for (uint32_t block : {16u, 4096u}) {
            ImgFile f;
            int error = 0;
            ASSERT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
            f.SetWriteBlkSize(block);
            f.SetReadBlkSize(block);
            WriteLines(f, 1, page, enc, IMG_BO_LSB_FIRST);
            // The page written last is selected; its attributes are the
            // coded ones.
            uint32_t w = 0;
            uint32_t h = 0;
            f.GetPageDimensions(w, h);
            // InitializePageWrite was given no line count, so this height can only come from
            // counting the lines passed to ProcessLine.
            EXPECT_EQ(h, page.height) << enc;
            uint32_t lines = 0;
            uint32_t bytes = 0;
            ASSERT_TRUE(f.SelectPage(1, error));
            IMG_PROCESS_STS last = 0;
            const Raster back = ReadLines(f, &last);
            EXPECT_EQ(last, IMG_STS_PAGE_END) << enc;
            EXPECT_TRUE(back == page) << "encoding " << enc << " block " << block;
            // The page is selected and opened afresh so that the statistics are taken after
            // exactly one decoded line.
            ASSERT_TRUE(f.SelectPage(1, error));
            ImgLine line;
            ASSERT_TRUE(f.InitializePageDecode(0, line, error));
            IMG_PROCESS_STS st = 0;
            ASSERT_TRUE(f.ReadLine(st, error));
            f.GetPageStats(lines, bytes);
            EXPECT_EQ(lines, 1u);
            EXPECT_GT(bytes, 0u);
            f.EndPageRead(error);
            f.Close(0, error);
        }
    }
}

TEST(FacadeFile, PagesWithoutLineDecoderAreNotDecoded) {
    orvltest::TempDir dir;
    const std::string path = dir.file("grey.tif");
    ImgXFile x;
    int error = 0;
    ASSERT_TRUE(x.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    PageParams params{IMG_ENC_GRAY8, IMG_ENC_GRAY8, 16, 2};
    ASSERT_EQ(WritePage(x, 1, params, std::vector<uint8_t>(32, 7)), 0);
    x.Close(1, error);
    ImgFile f;
    ASSERT_TRUE(f.Open(path.c_str(), IMG_OPEN_READ, error));
    ImgLine line;
    // The same call fails in two ways: with no page selected it is a read error, and with a grey
    // page selected it is a state error. ReadLine then reports the state error too, as no decoding
    // was started.
    EXPECT_EQ(f.InitializePageDecode(0, line, error), 0); // nothing selected
    EXPECT_EQ(error, IMG_ERR_READ);
    ASSERT_TRUE(f.SelectPage(1, error));
    EXPECT_EQ(f.InitializePageDecode(0, line, error), 0);
    EXPECT_EQ(error, IMG_ERR_STATE);
    IMG_PROCESS_STS st = 0;
    EXPECT_EQ(f.ReadLine(st, error), 0);
    EXPECT_EQ(error, IMG_ERR_STATE);
    f.Close(1, error);
}

// A refused encoder leaves the container as it was: no provisional page.
TEST(FacadeFile, RefusedCodingWritesNothing) {
    orvltest::TempDir dir;
    const std::string path = dir.file("refused.tif");
    ImgFile f;
    int error = 0;
    ImgLine line;
    EXPECT_EQ(f.InitializePageWrite(1, IMG_ENC_MMR, 1728, 200, 200, 1, error), 0);
    EXPECT_EQ(error, IMG_ERR_NOT_OPEN);
    EXPECT_EQ(f.ProcessLine(line, error), 0);
    EXPECT_EQ(error, IMG_ERR_STATE);
    EXPECT_EQ(f.EndPage(error), 1); // no coding in progress
    ASSERT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    // The cases are a zero width, two encodings that cannot be coded, and a width one above the
    // limit. The file is open by now, so the error is about the range and no longer about the
    // missing container.
    for (const auto& [enc, width] : {std::pair<IMG_ENCODING, uint32_t>{IMG_ENC_MMR, 0},
                                     {264, 1728},
                                     {0, 1728},
                                     {IMG_ENC_MMR, IMG_MAX_LINE_WIDTH + 1}}) {
        EXPECT_EQ(f.InitializePageWrite(1, enc, width, 200, 200, 1, error), 0) << enc;
        EXPECT_EQ(error, IMG_ERR_RANGE) << enc;
    }
    uint32_t count = 99;
    uint32_t length = 0;
    f.GetPageCount(count);
    f.GetFileLength(length);
    EXPECT_EQ(count, 0u);
    // Eight bytes is the size of the TIFF header alone, so none of the refused calls added a
    // directory or data.
    EXPECT_EQ(length, 8u);
    f.Close(1, error);
}

// When the last write of EndPage fails the page is not ended: its directory
// keeps line count 0 and data size 0.
TEST(FacadeFile, FailedLastWriteLeavesProvisionalDirectory) {
    orvltest::TempDir dir;
    const std::string path = dir.file("full.tif");
    const Raster page = MixedPage(1728, 40, 5);
    ImgFile f;
    int error = 0;
    ASSERT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    // With small blocks much of the coded data is written while lines are processed, and EndPage
    // has only the remainder to write.
    f.SetWriteBlkSize(64);
    ASSERT_TRUE(f.InitializePageWrite(1, IMG_ENC_MH, 1728, 200, 200, 1, error));
    ImgLine line;
    ASSERT_TRUE(line.InitializeClass(1728));
    for (const auto& row : page.rows) {
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
        ASSERT_TRUE(f.ProcessLine(line, error));
        line.UpdateReferenceLine();
    }
    uint32_t length = 0;
    f.GetFileLength(length);
    ASSERT_GT(length, 216u);

    // The file may not grow any more: the rest of the output fails.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write just returns an error, which EndPage can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be put back
    // without privileges.
    limited.rlim_cur = length;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int ok = f.EndPage(error);
    // The error is kept because `error` is used again below. Limit and signal handler are restored
    // before the first check, so that a failing check and the rest of the test run without them.
    const int endError = error;
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(ok, 0);
    EXPECT_EQ(endError, IMG_ERR_FORMAT);
    EXPECT_EQ(f.EndPage(error), 1); // the coder is released
    f.Close(1, error);
    ASSERT_TRUE(f.Open(path.c_str(), IMG_OPEN_READ, error));
    ASSERT_TRUE(f.SelectPage(1, error));
    uint32_t w = 0;
    // The start values of 99 make sure that the zeros checked below come from the calls.
    uint32_t h = 99;
    uint32_t size = 99;
    f.GetPageDimensions(w, h);
    f.GetPageDataSize(size);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(size, 0u);
    f.Close(1, error);
}

struct LowResCase {
    const char* name;
    IMG_ENCODING enc;
    uint32_t bitsPerPixel;
};

// The built image is what ImgLowRes makes from the same source lines; the
// relinquish callback runs every 100 source lines.
TEST(FacadeFile, BuildLowResImageMatchesTheBuilder) {
    orvltest::TempDir dir;
    const std::string path = dir.file("lri.tif");
    const uint32_t w = 640;
    const uint32_t h = 250;
    const Raster bilevel = MixedPage(w, h, 3);
    const std::vector<uint8_t> grey = GreyPage(w, h, 4);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>((i * 7) ^ (i / 640));

    ImgXFile x;
    int error = 0;
    ASSERT_TRUE(x.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    // Resolutions are given in thousandths, so this page has 200 by 100 dots per inch. Its pixels
    // are not square, which the builder has to take into account as well.
    ASSERT_EQ(WritePage(x, 1, {IMG_ENC_BILEVEL, IMG_ENC_MMR, w, 0, IMG_RES_INCH, 200000, 100000},
                        Packed(bilevel)),
              0);
    ASSERT_EQ(
        WritePage(x, 2, {IMG_ENC_GRAY8, IMG_ENC_GRAY8, w, 0, IMG_RES_INCH, 200000, 200000}, grey),
        0);
    ASSERT_EQ(
        WritePage(x, 3, {IMG_ENC_RGB24, IMG_ENC_RGB24, w, 0, IMG_RES_INCH, 100000, 100000}, rgb),
        0);
    ASSERT_EQ(WritePage(x, 4, {IMG_ENC_OPAQUE, IMG_ENC_OPAQUE, 0, 0}, {1, 2, 3, 4}), 0);
    x.SetRelinquishCallback(&CountRelinquish);

    // `bits` is the depth of the image to build, while `sourceBits` is that of the page and
    // decides below which builder method gets the lines.
    struct Case {
        uint32_t page;
        uint32_t bits;
        uint32_t sourceBits;
    };
    for (const Case c : {Case{1, 2, 1}, Case{2, 2, 8}, Case{3, 2, 24}, Case{3, 8, 24}}) {
        SCOPED_TRACE("page " + std::to_string(c.page) + " bits " + std::to_string(c.bits));
        // A page carries one block: write the page again for the second kind.
        if (c.page == 3 && c.bits == 8) {
            // Writing at position 3 inserts a page and moves the later ones up: the opaque page
            // goes from 4 to 5, the number used after the loop.
            ASSERT_EQ(WritePage(x, 3,
                                {IMG_ENC_RGB24, IMG_ENC_RGB24, w, 0, IMG_RES_INCH, 100000, 100000},
                                rgb),
                      0);
        }
        g_relinquished = 0;
        ASSERT_TRUE(x.BuildLowResImage(c.page, 100, 130, c.bits == 2 ? 4 : 256, c.bits, error))
            << error;
        EXPECT_EQ(g_relinquished, 2);

        IMG_LRI_STRUCT header;
        uint32_t size = 0;
        ASSERT_TRUE(x.SelectPage(c.page, error));
        ASSERT_TRUE(x.GetPageLRIAttributes(header, size));
        EXPECT_EQ(header.width, 100);
        EXPECT_EQ(header.height, 130);
        EXPECT_EQ(header.bitsPerPixel, c.bits);
        std::vector<uint8_t> stored(size);
        ASSERT_TRUE(x.ReadPageLRI(stored.data(), error));

        uint32_t xr = 0;
        uint32_t yr = 0;
        IMG_RES_UNITS unit = 0;
        x.GetPageResolution(unit, xr, yr);
        ImgLowRes builder;
        // The reference builder gets the size and resolution of the page as stored, so both images
        // start from the same values and any difference lies in how the lines were fed.
        ASSERT_TRUE(builder.InitializeLRI(100, 130, c.sourceBits, w, h, xr, yr,
                                          c.bits == 2 ? 4 : 256, c.bits));
        if (c.sourceBits == 1) {
            ImgLine line;
            ASSERT_TRUE(line.InitializeClass(w));
            for (const auto& row : bilevel.rows) {
                line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
                builder.BuildLRI(line);
            }
        } else if (c.sourceBits == 8) {
            for (uint32_t y = 0; y < h; ++y)
                builder.BuildLRIFromGray(grey.data() + size_t(y) * w);
        } else {
            for (uint32_t y = 0; y < h; ++y)
                builder.BuildColorLRI(rgb.data() + size_t(y) * w * 3);
        }
        std::vector<uint8_t> expected;
        uint32_t expectedSize = 0;
        ASSERT_TRUE(builder.GetLRI(expected, expectedSize));
        ASSERT_EQ(size, expectedSize);
        EXPECT_EQ(stored, expected);

        // Unpacked: one byte per pixel, rows rounded up to 4 bytes.
        std::vector<uint8_t> unpacked(ImgRFile::LRIBitmapSize(header));
        // A width of 100 is already a multiple of 4, so the unpacked rows have no padding and can
        // be indexed with r * 100 below.
        ASSERT_EQ(unpacked.size(), 100u * 130u);
        ASSERT_TRUE(x.ReadPageLRIBitmap(unpacked.data(), error));
        // Stored rows are padded to 32 bits: at 2 bits a pixel 100 pixels take 200 bits, rounded
        // up to 28 bytes; at 8 bits they take exactly 100.
        const uint32_t srcRow = (100 * c.bits + 31) / 32 * 4;
        for (uint32_t r = 0; r < 130; ++r) {
            for (uint32_t col = 0; col < 100; ++col) {
                const uint8_t* src = expected.data() + r * srcRow;
                // At 2 bits the leftmost pixel is in the top bits: column 5 is in byte 1, shifted
                // down by 4. At 8 bits the stored value counts from the start of the colour cube,
                // which follows four grey entries in the palette, hence the + 4.
                const uint8_t want =
                    c.bits == 2 ? static_cast<uint8_t>((src[col / 4] >> (6 - 2 * (col % 4))) & 3)
                                : static_cast<uint8_t>(src[col] + 4);
                ASSERT_EQ(unpacked[r * 100 + col], want) << r << "," << col;
            }
        }
    }

    // A second block and opaque pages are refused; so is a page past the end.
    EXPECT_EQ(x.BuildLowResImage(1, 100, 130, 4, 2, error), 0);
    EXPECT_EQ(error, IMG_ERR_LRI);
    EXPECT_EQ(x.BuildLowResImage(5, 100, 130, 4, 2, error), 0); // the opaque page
    EXPECT_EQ(error, IMG_ERR_LRI);
    // This page has no block yet, so the refusal that follows is due to the depth of 8 bits and
    // not to an existing block.
    ASSERT_EQ(WritePage(x, 6, {IMG_ENC_BILEVEL, IMG_ENC_MMR, w, 0}, Packed(bilevel)), 0);
    EXPECT_EQ(x.BuildLowResImage(6, 100, 130, 256, 8, error), 0); // 8 bits of a bilevel page
    EXPECT_EQ(error, IMG_ERR_LRI);
    // Six pages exist by now, so 7 is the first number past the end.
    EXPECT_EQ(x.BuildLowResImage(7, 100, 130, 4, 2, error), 0);
    EXPECT_EQ(error, IMG_ERR_RANGE);
    x.Close(1, error);
}

TEST(FacadeFile, LowResBitmapRefusals) {
    orvltest::TempDir dir;
    const std::string path = dir.file("lrib.tif");
    ImgXFile x;
    int error = 0;
    ASSERT_TRUE(x.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    std::vector<uint8_t> out(64 * 64);
    ASSERT_EQ(WritePage(x, 1, {IMG_ENC_BILEVEL, IMG_ENC_BILEVEL, 64, 4}, std::vector<uint8_t>(32)),
              0);
    EXPECT_EQ(x.ReadPageLRIBitmap(out.data(), error), 0); // no block
    EXPECT_EQ(error, IMG_ERR_LRI);
    // A block of 1 bit per pixel, and one shorter than its header says.
    ASSERT_TRUE(x.WriteLRI(IMG_LRI_STRUCT{8, 2, 0, 1}, 8, "\xff\xff\xff\xff\0\0\0\0", error));
    EXPECT_EQ(x.ReadPageLRIBitmap(out.data(), error), 0);
    EXPECT_EQ(error, IMG_ERR_LRI);
    ASSERT_EQ(WritePage(x, 2, {IMG_ENC_BILEVEL, IMG_ENC_BILEVEL, 64, 4}, std::vector<uint8_t>(32)),
              0);
    ASSERT_TRUE(
        x.WriteLRI(IMG_LRI_STRUCT{64, 64, 0, 8}, 16, std::vector<uint8_t>(16).data(), error));
    EXPECT_EQ(x.ReadPageLRIBitmap(out.data(), error), 0);
    EXPECT_EQ(error, IMG_ERR_LRI);
    // Values beyond the colour cube are kept inside the palette.
    ASSERT_EQ(WritePage(x, 3, {IMG_ENC_BILEVEL, IMG_ENC_BILEVEL, 64, 4}, std::vector<uint8_t>(32)),
              0);
    // Five pixels are padded to a row of 8 bytes. Adding 4 turns 150 into 154 and 223 into 227,
    // the last palette entry; 224 and 255 would give 228 and 259 and are held at 227. The padding
    // bytes 7, 8 and 9 come out as 0.
    const uint8_t bitmap[8] = {0, 150, 223, 224, 255, 7, 8, 9};
    ASSERT_TRUE(x.WriteLRI(IMG_LRI_STRUCT{5, 1, 0, 8}, 8, bitmap, error));
    ASSERT_TRUE(x.ReadPageLRIBitmap(out.data(), error));
    const uint8_t want[8] = {4, 154, 227, 227, 227, 0, 0, 0};
    EXPECT_TRUE(std::equal(want, want + 8, out.begin()));
    x.Close(1, error);
}

struct PaletteEntry {
    uint32_t index;
    uint8_t red, green, blue;
};

TEST(FacadePalette, SizeAndEntries) {
    uint32_t count = 0;
    uint32_t size = 0;
    ASSERT_TRUE(ImgSizeOfComboPalette(count, size));
    EXPECT_EQ(count, 228u);
    // A 4-byte header and 228 entries of 4 bytes make 916; the last 4 bytes lie behind the
    // entries.
    EXPECT_EQ(size, 920u);
    // The filler 0xEE shows up any byte that the call leaves unwritten.
    std::vector<uint8_t> p(size, 0xEE);
    ASSERT_TRUE(ImgBuildComboPalette(p.data()));
    // The header is two 16-bit values, low byte first, the second being the entry count.
    EXPECT_EQ(p[0] | (p[1] << 8), 0x300);
    EXPECT_EQ(p[2] | (p[3] << 8), 228);
    // Entries 0 to 3 are greys and the cube starts at 4. Entry 154 is 4 + 32 * 4 + 4 * 5 + 2, so
    // red is step 4 (170), green step 5 (182) and blue step 2 (170).
    const PaletteEntry table[] = {
        {0, 0, 0, 0},   {1, 128, 128, 128},   {2, 192, 192, 192},   {3, 255, 255, 255},
        {4, 0, 0, 0},   {5, 0, 0, 85},        {7, 0, 0, 255},       {8, 0, 36, 0},
        {36, 43, 0, 0}, {154, 170, 182, 170}, {226, 255, 255, 170}, {227, 255, 255, 255},
        {68, 85, 0, 0}, {60, 43, 219, 0},
    };
    for (const PaletteEntry& e : table) {
        const uint8_t* q = p.data() + 4 + 4 * e.index;
        EXPECT_EQ(q[0], e.red) << e.index;
        EXPECT_EQ(q[1], e.green) << e.index;
        EXPECT_EQ(q[2], e.blue) << e.index;
        EXPECT_EQ(q[3], 0) << e.index;
    }
    // Every cube entry follows the formula; the allocation's tail is written.
    for (uint32_t r = 0; r <= 6; ++r)
        for (uint32_t g = 0; g <= 7; ++g)
            for (uint32_t b = 0; b <= 3; ++b) {
                // Blue runs fastest, then green, then red: 7 * 8 * 4 = 224 colours, from index 4
                // to 4 + 192 + 28 + 3 = 227.
                const uint8_t* q = p.data() + 4 + 4 * (4 + 32 * r + 4 * g + b);
                // Adding 0.5 before the cast rounds to the nearest value: step 1 gives 42.5 + 0.5
                // = 43, and step 6 gives 255.5, cut to 255.
                EXPECT_EQ(q[0], static_cast<uint8_t>(r * 42.5 + 0.5));
                EXPECT_EQ(q[1], static_cast<uint8_t>(g * 255.0 / 7 + 0.5));
                EXPECT_EQ(q[2], static_cast<uint8_t>(b * 85 + 0.5));
            }
    for (uint32_t i = 916; i < 920; ++i)
        EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(ImgBuildComboPalette(nullptr), 0);
}
