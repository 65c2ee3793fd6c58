// ImgFileRaw: the byte layout of written pages, the directory chain, page
// insertion and deletion, low-resolution blocks, states and damaged files.
#include "codectest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvl::pagecodec::codectest;

namespace {

// The bytes go through uint8_t first, because a plain char may be signed and would spread its sign
// bit over the upper byte. The low byte comes first, so F1 FF reads as 0xFFF1. The caller must
// keep at + 1 inside the string; nothing here checks it.
uint16_t Get16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}
// Each byte is widened to uint32_t before its shift, so that a top byte of 0x80 or more is not
// shifted into the sign bit of an int.
uint32_t Get32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) |
           (uint32_t(uint8_t(b[at + 2])) << 16) | (uint32_t(uint8_t(b[at + 3])) << 24);
}

// Overwrites bytes in place, low byte first, and leaves the length of the file alone. Patch(p, 0,
// 0x2A004D4D, 4) stores 4D 4D 00 2A. The container must be closed while this runs, since the whole
// file is read and written back.
void Patch(const std::string& path, size_t at, uint32_t value, int bytes) {
    std::string b = orvltest::read_file(path);
    // A failed ASSERT leaves only this helper. The file then stays undamaged and the calling test
    // runs on, with the failure recorded.
    ASSERT_LE(at + bytes, b.size());
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<char>(value >> (8 * i));
    orvltest::write_file(path, b);
}

// Offset of entry i (0-based) of the directory at d.
size_t Entry(uint32_t d, int i) {
    // Two bytes of entry count come first, then 12 bytes for each entry: tag at +0, type at +2,
    // count at +4, value or offset at +8. Entry(8, 3) is 8 + 2 + 36 = 46, so the compression value
    // of the first page lies at 54.
    return d + 2 + 12 * size_t(i);
}

// A file that can not be examined gives 0, the same as an empty one, so this can not prove that a
// file is gone.
uint64_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// A directory and a file name for one test, with helpers that write and read pages through a
// container the test owns. The path is built from dir, so dir has to be declared before it.
struct Fixture {
    orvltest::TempDir dir;
    std::string path = dir.file("pages.tif");

    // Writes one page of `size` bytes (0, 1, 2, ...) at the position.
    void AddPage(ImgFileRaw& f, uint32_t position, IMG_ENCODING enc, uint32_t size,
                 uint32_t lines = 10, uint8_t first = 0) {
        int error = -1;
        // The resolutions are thousandths per inch: 204000 and 196000 end up in the file as 204/1
        // and 196/1.
        ASSERT_TRUE(f.InitializePageWrite(position, enc, 1728, IMG_RES_INCH, 204000, 196000,
                                          IMG_BO_MSB_FIRST, error))
            << error;
        std::vector<uint8_t> data(size);
        for (uint32_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(first + i);
        // An empty page skips the data call, since data() of an empty vector may be null.
        if (size) {
            ASSERT_TRUE(f.WritePageData(data.data(), size, error));
        }
        // The line count has to be set between the start of the page and EndPage; SetLineCount is
        // refused when no page is being written.
        ASSERT_TRUE(f.SetLineCount(lines));
        ASSERT_TRUE(f.EndPage(error));
    }

    // A closed container with pages of 100, 200, ... bytes whose data starts
    // with the page number.
    void Make(uint32_t pages) {
        ImgFileRaw f;
        int error = 0;
        ASSERT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
        // Page p starts at 8 + 208 * (p - 1) plus the data of the pages before it. With three
        // pages the directories lie at 8, 316 and 724, each page's data follows 208 bytes later,
        // and the file ends at 1232. The damage tests count on these offsets.
        for (uint32_t p = 1; p <= pages; ++p)
            AddPage(f, p, IMG_ENC_MMR, 100 * p, 10 * p, static_cast<uint8_t>(p));
        ASSERT_TRUE(f.Close(1, error));
    }

    // Reads the current page from its start, so the caller must have selected or just written one.
    // EXPECT is used because ASSERT can not return from a function that gives a value.
    std::vector<uint8_t> ReadAll(ImgFileRaw& f) {
        std::vector<uint8_t> out;
        int error = 0;
        EXPECT_TRUE(f.InitializePageRead(error));
        uint8_t buf[64];
        uint32_t got = 0;
        // The loop ends at a count of 0, which marks the end of the data, but also at a failed
        // read. A failure therefore shows up as short data, and callers that index the result need
        // at least one byte.
        while (f.ReadPageData(buf, sizeof buf, got) && got)
            out.insert(out.end(), buf, buf + got);
        return out;
    }
};

} // namespace

TEST(Container, NewFileAndOnePageLayout) {
    Fixture fx;
    ImgFileRaw f;
    // Starting from -1 proves that a successful Open really sets the code to 0.
    int error = -1;
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    EXPECT_EQ(error, 0);
    // The length 8 is given because the literal holds zero bytes and would otherwise end after the
    // third character. The last four bytes are the first directory offset, 0 while there is no
    // page.
    EXPECT_EQ(orvltest::read_file(fx.path), std::string("II\x2A\0\0\0\0\0", 8));
    uint32_t length = 0;
    uint32_t count = 9;
    ASSERT_TRUE(f.GetFileLength(length));
    ASSERT_TRUE(f.GetPageCount(count));
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(count, 0u);

    fx.AddPage(f, 1, IMG_ENC_MH, 300, 77);
    ASSERT_TRUE(f.GetFileLength(length));
    // The 208 bytes ahead of the data are 2 for the entry count, 15 * 12 = 180 for the entries, 4
    // for the next directory, 16 for two resolution fractions and 6 for bits per sample.
    EXPECT_EQ(length, 8u + 208 + 300);
    ASSERT_TRUE(f.Close(1, error));

    const std::string b = orvltest::read_file(fx.path);
    ASSERT_EQ(b.size(), 516u);
    EXPECT_EQ(Get32(b, 4), 8u) << "first directory at 8";
    EXPECT_EQ(Get16(b, 8), 15u);
    struct E {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // The rows stand in the order of the file, with ascending tags, and other tests address
    // entries by their index here: 3 is compression, 6 the data offset, 8 the data size, 13 and 14
    // the low-resolution block. Adding or moving an entry shifts all these positions.
    const E want[15] = {
        {256, 4, 1, 1728}, {257, 4, 1, 77},  {258, 3, 1, 1},  {259, 3, 1, 3},    {262, 3, 1, 0},
        {266, 3, 1, 1},    {273, 4, 1, 216}, {278, 4, 1, 77}, {279, 4, 1, 300},  {282, 5, 1, 194},
        {283, 5, 1, 202},  {292, 4, 1, 4},   {296, 3, 1, 2},  {0xFFF1, 4, 1, 0}, {0xFFF2, 4, 1, 0},
    };
    for (int i = 0; i < 15; ++i) {
        const size_t e = Entry(8, i);
        EXPECT_EQ(Get16(b, e), want[i].tag) << i;
        EXPECT_EQ(Get16(b, e + 2), want[i].type) << i;
        EXPECT_EQ(Get32(b, e + 4), want[i].count) << i;
        // Type 3 is a 16-bit value in the first two bytes of the four-byte field, so the two bytes
        // after it are not compared.
        const uint32_t v = want[i].type == 3 ? Get16(b, e + 8) : Get32(b, e + 8);
        EXPECT_EQ(v, want[i].value) << i;
    }
    // The link to the next directory follows the 15 entries, at 8 + 2 + 180 = 190; 0 ends the
    // chain.
    EXPECT_EQ(Get32(b, 8 + 182), 0u) << "last page";
    EXPECT_EQ(Get32(b, 194), 204u);
    EXPECT_EQ(Get32(b, 198), 1u);
    EXPECT_EQ(Get32(b, 202), 196u);
    EXPECT_EQ(Get32(b, 206), 1u);
    // The space for three bits-per-sample values is there for a bilevel page too, filled with
    // zeros, which keeps the data at directory + 208 for each kind of page.
    EXPECT_EQ(b.substr(210, 6), std::string(6, '\0'));
    EXPECT_EQ(uint8_t(b[216]), 0);
    EXPECT_EQ(uint8_t(b[217]), 1);
}

// Each row is checked twice: first the raw tags in the file, then the encoding and bit depth that
// a fresh open works out from those tags.
TEST(Container, EncodingsAndTheirTags) {
    struct Case {
        IMG_ENCODING written;
        IMG_ENCODING read;
        uint16_t compression;
        uint16_t photometric;
        uint32_t bits;
        // The twelfth entry, index 11, changes its tag with the encoding: 292, 293 or 277. All
        // three fall between 283 and 296, so the directory stays sorted.
        uint16_t tag12;
        uint32_t value12;
    };
    // Only the low 12 bits choose the stored encoding: 0x4104 keeps 0x104 = 260, and the upper
    // bits are absent on reading.
    const std::vector<Case> cases = {
        {257, 257, 3, 0, 1, 292, 4},
        {258, 258, 3, 0, 1, 292, 5},
        {259, 259, 4, 0, 1, 293, 0},
        {260, 260, 34822, 0, 1, 292, 5},
        {0x1104, 260, 34822, 0, 1, 292, 5},
        {0x4104, 260, 34822, 0, 1, 292, 5},
        {261, 261, 34823, 0, 1, 292, 5},
        {262, 262, 1, 0, 1, 277, 1},
        {263, 263, 1, 1, 8, 277, 1},
        {265, 265, 1, 1, 1, 277, 1},
        {266, 266, 1, 2, 24, 277, 3},
        {2053, 2053, 34821, 0, 0, 293, 0},
        // The parameter bits never turn MH data into MR on reading.
        {0x1101, 257, 3, 0, 1, 292, 4},
    };
    for (const auto& c : cases) {
        Fixture fx;
        ImgFileRaw f;
        int error = 0;
        ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
        fx.AddPage(f, 1, c.written, 24);
        ASSERT_TRUE(f.Close(1, error));
        const std::string b = orvltest::read_file(fx.path);
        EXPECT_EQ(Get16(b, Entry(8, 3) + 8), c.compression) << std::hex << c.written;
        EXPECT_EQ(Get16(b, Entry(8, 4) + 8), c.photometric) << std::hex << c.written;
        EXPECT_EQ(Get16(b, Entry(8, 11)), c.tag12) << std::hex << c.written;
        // Tag 277 holds a 16-bit value, so the mask drops the other half of the field; the other
        // two tags are compared in all 32 bits.
        EXPECT_EQ(Get32(b, Entry(8, 11) + 8) & (c.tag12 == 277 ? 0xFFFF : ~0u), c.value12);
        ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READ, error));
        ASSERT_TRUE(f.SelectPage(1, error)) << error;
        IMG_ENCODING enc = 0;
        // One row expects 0 bits per sample, so the start value must be something else to show
        // that the call filled it in.
        uint32_t bits = 99;
        ASSERT_TRUE(f.GetPageEncoding(enc));
        ASSERT_TRUE(f.GetPageNBitsPerSample(bits));
        EXPECT_EQ(enc, c.read) << std::hex << c.written;
        EXPECT_EQ(bits, c.bits) << std::hex << c.written;
        f.Close(1, error);
    }
}

TEST(Container, RgbPageStoresItsBitsPerSampleBlock) {
    Fixture fx;
    ImgFileRaw f;
    int error = 0;
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    fx.AddPage(f, 1, IMG_ENC_RGB24, 30);
    f.Close(1, error);
    const std::string b = orvltest::read_file(fx.path);
    EXPECT_EQ(Get16(b, Entry(8, 2) + 2), 3);  // SHORT
    EXPECT_EQ(Get32(b, Entry(8, 2) + 4), 3u); // count 3
    // Three 16-bit values need 6 bytes and do not fit into the four-byte field, so the entry holds
    // their offset instead: 8 + 202 = 210, straight after the two fractions.
    EXPECT_EQ(Get32(b, Entry(8, 2) + 8), 8u + 202);
    EXPECT_EQ(Get16(b, 210), 8);
    EXPECT_EQ(Get16(b, 212), 8);
    EXPECT_EQ(Get16(b, 214), 8);
}

TEST(Container, ResolutionsAreStoredAsRationalsPerUnit) {
    struct Case {
        IMG_RES_UNITS unit;
        uint32_t x, y;
        uint32_t xn, xd, yn, yd;
        uint32_t xr, yr; // read back
    };
    // Inch values are divided by 1000 and lose the remainder: 200500 is stored as 200/1 and reads
    // back as 200000. Centimeter values keep two decimals: 38550 becomes 3855/100 and comes back
    // whole. Without a unit the number is stored and returned unscaled.
    const std::vector<Case> cases = {
        {IMG_RES_INCH, 204000, 196000, 204, 1, 196, 1, 204000, 196000},
        {IMG_RES_INCH, 200500, 98000, 200, 1, 98, 1, 200000, 98000},
        {IMG_RES_CENTIMETER, 80000, 38550, 8000, 100, 3855, 100, 80000, 38550},
        {IMG_RES_NONE, 1234, 5678, 1234, 1, 5678, 1, 1234, 5678},
    };
    for (const auto& c : cases) {
        Fixture fx;
        ImgFileRaw f;
        int error = 0;
        ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
        ASSERT_TRUE(
            f.InitializePageWrite(1, IMG_ENC_MH, 1728, c.unit, c.x, c.y, IMG_BO_LSB_FIRST, error));
        // A page may end without data or a line count; the directory and its fractions are still
        // written.
        ASSERT_TRUE(f.EndPage(error));
        f.Close(1, error);
        const std::string b = orvltest::read_file(fx.path);
        EXPECT_EQ(Get32(b, 194), c.xn);
        EXPECT_EQ(Get32(b, 198), c.xd);
        EXPECT_EQ(Get32(b, 202), c.yn);
        EXPECT_EQ(Get32(b, 206), c.yd);
        EXPECT_EQ(Get16(b, Entry(8, 5) + 8), 2) << "FillOrder 2 for bit order 2";
        ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READ, error));
        ASSERT_TRUE(f.SelectPage(1, error));
        IMG_RES_UNITS unit = 0;
        uint32_t x = 0;
        uint32_t y = 0;
        ASSERT_TRUE(f.GetPageResolution(unit, x, y));
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(x, c.xr);
        EXPECT_EQ(y, c.yr);
        ASSERT_TRUE(f.GetPageResolution(x, y));
        // The form without a unit gives whole units, cut down: 204000 becomes 204, and 1234
        // becomes 1.
        EXPECT_EQ(x, c.xr / 1000);
        IMG_BIT_ORDER order = 0;
        ASSERT_TRUE(f.GetPageBitOrder(order));
        EXPECT_EQ(order, IMG_BO_LSB_FIRST);
        f.Close(1, error);
    }
}

TEST(Container, LargeResolutionNumeratorsDoNotWrap) {
    // 5000000 / 1000 inch: 5000 dpi. Multiplying by 1000 in 32 bits would
    // wrap to 705032 thousandths.
    Fixture fx;
    fx.Make(1);
    // In a file made by Make the x fraction of page 1 has its numerator at 194 and its denominator
    // at 198. The y fraction at 202 is left alone and must still read 196000.
    Patch(fx.path, 194, 5000000, 4);
    Patch(fx.path, 198, 1000, 4);
    ImgFileRaw f;
    int error = 0;
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READ, error));
    ASSERT_TRUE(f.SelectPage(1, error));
    IMG_RES_UNITS unit = 0;
    uint32_t x = 0;
    uint32_t y = 0;
    ASSERT_TRUE(f.GetPageResolution(unit, x, y));
    EXPECT_EQ(x, 5000000u);
    EXPECT_EQ(y, 196000u);
    f.Close(1, error);
}

TEST(Container, PagesFollowTheChainAndInsertAnywhere) {
    Fixture fx;
    ImgFileRaw f;
    int error = 0;
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    // The last argument is the first data byte, which marks the page wherever later inserts move
    // it.
    fx.AddPage(f, 1, IMG_ENC_MH, 10, 1, 0x10);  // A
    fx.AddPage(f, 2, IMG_ENC_MH, 10, 2, 0x20);  // A B
    fx.AddPage(f, 1, IMG_ENC_MR, 10, 3, 0x30);  // C A B
    fx.AddPage(f, 3, IMG_ENC_MMR, 10, 4, 0x40); // C A D B
    ASSERT_TRUE(f.SelectPage(2, error));        // current page before the insert
    fx.AddPage(f, 1, IMG_ENC_MH, 10, 5, 0x50);  // E C A D B
    // The new page becomes the current one, although page 2 was selected before the insert.
    EXPECT_EQ(f.CurrentPage(), 1u);
    f.Close(1, error);
    const std::string b = orvltest::read_file(fx.path);
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READWRITE, error));
    uint32_t count = 0;
    f.GetPageCount(count);
    ASSERT_EQ(count, 5u);
    const uint8_t order[5] = {0x50, 0x30, 0x10, 0x40, 0x20};
    // Forwards, backwards and from the header.
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 5; ++k) {
            // The second pass counts down from 5 to 1. The directories link only forwards, so a
            // step back can not simply follow the link of the current page.
            const uint32_t p = pass == 0 ? k + 1 : 5 - k;
            ASSERT_TRUE(f.SelectPage(p, error)) << p;
            EXPECT_EQ(fx.ReadAll(f)[0], order[p - 1]) << p;
            uint32_t w = 0;
            uint32_t lines = 0;
            f.GetPageDimensions(w, lines);
            EXPECT_EQ(w, 1728u);
        }
    // The header points at the page inserted last at position 1.
    ASSERT_TRUE(f.SelectPage(1, error));
    // Entry 6 of the first directory is its data offset, which must lie 208 bytes behind that
    // directory. This shows that the header was moved to a complete page and not to some other
    // place.
    EXPECT_EQ(Get32(b, Get32(b, 4) + 2 + 12 * 6 + 8), Get32(b, 4) + 208);
    f.Close(1, error);
}

TEST(Container, DeletingTheLastWrittenPageShortensTheFile) {
    for (bool withLri : {false, true}) {
        Fixture fx;
        fx.Make(2);
        ImgFileRaw f;
        int error = 0;
        ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READWRITE, error));
        uint32_t before = 0;
        f.GetFileLength(before);
        // The length is taken before any low-resolution block is added, so both rounds expect the
        // same cut: 724 - 200 - 208 = 316, where the directory of page 2 begins.
        const uint32_t page2 = before - 200 - 208;
        if (withLri) {
            ASSERT_TRUE(f.SelectPage(2, error));
            const uint8_t bitmap[12] = {1, 2, 3};
            // The block adds 8 + 12 bytes behind the data of page 2. Deleting the page has to
            // remove these as well, or the length would not come back to the start of the page.
            ASSERT_TRUE(f.WriteLRI(IMG_LRI_STRUCT{3, 4, 0, 2}, 12, bitmap, error));
        }
        ASSERT_TRUE(f.DeletePage(2, error));
        EXPECT_EQ(f.State(), 1u) << "open, no page selected";
        uint32_t length = 0;
        uint32_t count = 0;
        f.GetFileLength(length);
        f.GetPageCount(count);
        EXPECT_EQ(length, page2);
        EXPECT_EQ(count, 1u);
        f.Close(1, error);
        // The length above came from the open container; this one comes from the file system and
        // shows that the file itself was cut.
        EXPECT_EQ(FileSize(fx.path), page2);
        ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READ, error));
        f.GetPageCount(count);
        EXPECT_EQ(count, 1u);
        f.Close(1, error);
    }
}

TEST(Container, DeletingAnEarlierPageKeepsTheLength) {
    Fixture fx;
    fx.Make(3);
    ImgFileRaw f;
    int error = 0;
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READWRITE, error));
    uint32_t before = 0;
    f.GetFileLength(before);
    ASSERT_TRUE(f.DeletePage(1, error));
    // Positions close up after a deletion, so the second call at position 1 removes what was page
    // 2.
    ASSERT_TRUE(f.DeletePage(1, error));
    uint32_t length = 0;
    uint32_t count = 0;
    f.GetFileLength(length);
    f.GetPageCount(count);
    // Deleted pages are only taken out of the chain. Their bytes lie in front of page 3 and stay
    // in the file.
    EXPECT_EQ(length, before);
    EXPECT_EQ(count, 1u);
    ASSERT_TRUE(f.SelectPage(1, error));
    EXPECT_EQ(fx.ReadAll(f)[0], 3) << "page 3 is left";
    EXPECT_EQ(f.DeletePage(2, error), 0);
    EXPECT_EQ(error, IMG_ERR_RANGE);
    EXPECT_EQ(f.DeletePage(0, error), 0);
    EXPECT_EQ(error, IMG_ERR_RANGE);
    f.Close(1, error);
    // The header offset now skips both deleted pages: 8 + 416 + 300 = 724.
    EXPECT_EQ(Get32(orvltest::read_file(fx.path), 4), 8u + 2 * 208 + 300)
        << "the header points at the third page";
}

TEST(Container, ReadsPageDataInBlocks) {
    Fixture fx;
    fx.Make(2);
    ImgFileRaw f;
    int error = 0;
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READ, error));
    ASSERT_TRUE(f.SelectPage(2, error));
    uint32_t size = 0;
    ASSERT_TRUE(f.GetPageDataSize(size));
    EXPECT_EQ(size, 200u);
    // 200 bytes arrive as three blocks of 64 and one of 8, so a short last block is covered.
    const auto data = fx.ReadAll(f);
    ASSERT_EQ(data.size(), 200u);
    for (uint32_t i = 0; i < 200; ++i)
        ASSERT_EQ(data[i], static_cast<uint8_t>(2 + i));
    uint8_t buf[8];
    uint32_t got = 9;
    // The end of the data is a successful read of 0 bytes, which keeps it apart from a failed
    // read; got starts at 9 so that the 0 must come from the call.
    EXPECT_TRUE(f.ReadPageData(buf, 8, got));
    EXPECT_EQ(got, 0u) << "end of the data";
    f.Close(1, error);
}

TEST(Container, LowResolutionBlock) {
    Fixture fx;
    fx.Make(2);
    ImgFileRaw f;
    int error = 0;
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READWRITE, error));
    // The fields and the size start with values other than 0, so that the zeros expected for a
    // page without a block must come from the call.
    IMG_LRI_STRUCT h{9, 9, 9, 9};
    uint32_t size = 7;
    EXPECT_EQ(f.GetPageLRIAttributes(h, size), 0) << "no page selected";
    uint8_t bitmap[40];
    for (int i = 0; i < 40; ++i)
        bitmap[i] = static_cast<uint8_t>(i * 3);
    EXPECT_EQ(f.WriteLRI(IMG_LRI_STRUCT{10, 4, 0, 8}, 40, bitmap, error), 0);
    EXPECT_EQ(error, IMG_ERR_LRI);

    ASSERT_TRUE(f.SelectPage(1, error));
    // A page without a block is no error here: the call succeeds with size 0. Only reading the
    // bitmap fails.
    ASSERT_TRUE(f.GetPageLRIAttributes(h, size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(h.width + h.height + h.bitsPerPixel, 0);
    uint8_t back[40];
    EXPECT_EQ(f.ReadPageLRI(back, error), 0);
    EXPECT_EQ(error, IMG_ERR_READ);

    uint32_t before = 0;
    f.GetFileLength(before);
    ASSERT_TRUE(f.WriteLRI(IMG_LRI_STRUCT{10, 4, 0, 8}, 40, bitmap, error));
    uint32_t after = 0;
    f.GetFileLength(after);
    // The block is a header of four 16-bit fields, 8 bytes, followed by the 40 bytes of a 10 by 4
    // bitmap at 8 bits. It goes to the end of the file, behind the data of page 2, although it
    // belongs to page 1.
    EXPECT_EQ(after, before + 48);
    // A second block is refused.
    EXPECT_EQ(f.WriteLRI(IMG_LRI_STRUCT{10, 4, 0, 8}, 40, bitmap, error), 0);
    EXPECT_EQ(error, IMG_ERR_LRI);
    f.Close(1, error);

    const std::string b = orvltest::read_file(fx.path);
    EXPECT_EQ(Get32(b, Entry(8, 13) + 8), before);
    // The directory counts the header, 8 + 40 = 48, while GetPageLRIAttributes below gives the 40
    // bytes of the bitmap alone.
    EXPECT_EQ(Get32(b, Entry(8, 14) + 8), 48u);
    EXPECT_EQ(Get16(b, before), 10);
    EXPECT_EQ(Get16(b, before + 6), 8);

    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READ, error));
    ASSERT_TRUE(f.SelectPage(1, error));
    ASSERT_TRUE(f.GetPageLRIAttributes(h, size));
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(h.width, 10);
    EXPECT_EQ(h.height, 4);
    EXPECT_EQ(h.bitsPerPixel, 8);
    // Reading the block in the middle of the page data moves back to the
    // start of the data; the count of bytes read stays.
    uint8_t buf[30];
    uint32_t got = 0;
    ASSERT_TRUE(f.ReadPageData(buf, 30, got));
    ASSERT_TRUE(f.ReadPageLRI(back, error));
    EXPECT_EQ(std::memcmp(back, bitmap, 40), 0);
    ASSERT_TRUE(f.ReadPageData(buf, 30, got));
    EXPECT_EQ(buf[0], 1) << "data from its start again";
    std::vector<uint8_t> rest;
    while (f.ReadPageData(buf, 30, got) && got)
        rest.insert(rest.end(), buf, buf + got);
    // The 30 bytes read before the block still count. With the 30 read after it, 60 of the 100 are
    // used up, so 40 are left although the position went back to the start.
    EXPECT_EQ(rest.size(), 100u - 60);
    f.Close(1, error);
}

TEST(Container, LowResolutionBlockIsRefusedDuringAPageWrite) {
    Fixture fx;
    ImgFileRaw f;
    int error = 0;
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    ASSERT_TRUE(f.InitializePageWrite(1, IMG_ENC_MH, 1728, 204, 196, IMG_BO_LSB_FIRST, error));
    const uint8_t part1[4] = {1, 2, 3, 4};
    ASSERT_TRUE(f.WritePageData(part1, 4, error));
    const uint8_t bitmap[8] = {};
    // A block goes to the end of the file, which is where the open page is still growing, so it
    // would land in the middle of the page data.
    EXPECT_EQ(f.WriteLRI(IMG_LRI_STRUCT{4, 4, 0, 2}, 8, bitmap, error), 0);
    EXPECT_EQ(error, IMG_ERR_LRI);
    ASSERT_TRUE(f.WritePageData(part1, 4, error));
    ASSERT_TRUE(f.EndPage(error));
    // EndPage leaves the new page current, so it can be read without selecting it.
    const auto data = fx.ReadAll(f);
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4})) << "the page data is whole";
    ASSERT_TRUE(f.WriteLRI(IMG_LRI_STRUCT{4, 4, 0, 2}, 8, bitmap, error)) << "after the page";
    f.Close(1, error);
}

TEST(Container, LowResolutionBlockNeedsThePrivateTags) {
    Fixture fx;
    fx.Make(1);
    // The offset of a block is kept in entry 13. With its tag renamed there is no place to record
    // the block, yet the page itself can still be selected.
    Patch(fx.path, Entry(8, 13), 0xFFF3, 2); // 0xFFF1 renamed
    ImgFileRaw f;
    int error = 0;
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READWRITE, error));
    ASSERT_TRUE(f.SelectPage(1, error));
    const uint8_t bitmap[8] = {};
    EXPECT_EQ(f.WriteLRI(IMG_LRI_STRUCT{4, 4, 0, 2}, 8, bitmap, error), 0);
    EXPECT_EQ(error, IMG_ERR_LRI);
    f.Close(1, error);
}

TEST(Container, CloseKeepsOrDeletes) {
    Fixture fx;
    ImgFileRaw f;
    int error = 0;
    // Closing a container that was never opened is refused with a code of its own.
    EXPECT_EQ(f.Close(1, error), 0);
    EXPECT_EQ(error, IMG_ERR_NOT_OPEN);
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    EXPECT_TRUE(f.IsOpen());
    ASSERT_TRUE(f.Close(1, error));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(FileSize(fx.path), 8u);
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READWRITE, error));
    ASSERT_TRUE(f.Close(0, error));
    // Checked with access, because FileSize gives 0 for a missing file and for an empty one alike.
    EXPECT_NE(::access(fx.path.c_str(), F_OK), 0) << "deleted";
}

TEST(Container, StateAndRangeCodes) {
    Fixture fx;
    ImgFileRaw f;
    int error = 0;
    uint32_t v = 0;
    EXPECT_EQ(f.SelectPage(1, error), 0);
    EXPECT_EQ(error, IMG_ERR_NOT_OPEN);
    EXPECT_EQ(f.InitializePageWrite(1, IMG_ENC_MH, 1728, 200, 200, 1, error), 0);
    EXPECT_EQ(error, IMG_ERR_NOT_OPEN);
    EXPECT_EQ(f.DeletePage(1, error), 0);
    EXPECT_EQ(error, IMG_ERR_NOT_OPEN);
    EXPECT_EQ(f.GetPageCount(v), 0);
    EXPECT_EQ(f.GetFileLength(v), 0);

    // Make works with a container of its own, so f is still closed at this point.
    fx.Make(2);
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READWRITE, error));
    // The second Open is refused without disturbing the first, which the calls below go on using.
    EXPECT_EQ(f.Open(fx.path.c_str(), IMG_OPEN_READWRITE, error), 0);
    EXPECT_EQ(error, IMG_ERR_STATE);
    IMG_ENCODING enc = 0;
    uint32_t w = 0;
    // The file is open but no page is selected, so the calls that ask about a page are refused.
    EXPECT_EQ(f.GetPageEncoding(enc), 0);
    EXPECT_EQ(f.GetPageDimensions(w, v), 0);
    EXPECT_EQ(f.GetPageDataSize(v), 0);
    uint8_t buf[4];
    EXPECT_EQ(f.ReadPageData(buf, 4, v), 0);
    for (uint32_t p : {0u, 3u}) {
        EXPECT_EQ(f.SelectPage(p, error), 0);
        EXPECT_EQ(error, IMG_ERR_RANGE);
    }
    // With two pages the positions 1 to 3 can be written, 3 being an append. A bad position gives
    // IMG_ERR_FORMAT here, while SelectPage gives IMG_ERR_RANGE.
    for (uint32_t p : {0u, 4u}) {
        EXPECT_EQ(f.InitializePageWrite(p, IMG_ENC_MH, 1728, 200, 200, 1, error), 0);
        EXPECT_EQ(error, IMG_ERR_FORMAT);
    }
    // These lie around the known codes 257 to 263, 265, 266 and 2053; 0x1000 has parameter bits
    // only and leaves 0 as its encoding. The code checked after the loop is that of the last one.
    for (IMG_ENCODING bad : {0u, 256u, 264u, 267u, 2052u, 0x1000u})
        EXPECT_EQ(f.InitializePageWrite(1, bad, 1728, 200, 200, 1, error), 0);
    EXPECT_EQ(error, IMG_ERR_RANGE);
    EXPECT_EQ(f.WritePageData(buf, 4, error), 0);
    EXPECT_EQ(error, IMG_ERR_STATE);
    EXPECT_EQ(f.EndPage(error), 0);
    EXPECT_EQ(error, IMG_ERR_STATE);
    EXPECT_EQ(f.SetLineCount(5), 0);
    uint32_t count = 0;
    f.GetPageCount(count);
    EXPECT_EQ(count, 2u) << "refused writes leave the file as it was";
    f.Close(1, error);
}

TEST(Container, ReadOnlyFileRefusesWrites) {
    Fixture fx;
    fx.Make(1);
    ImgFileRaw f;
    int error = 0;
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READ, error));
    // Position 2 would be a plain append to this file of one page, so the refusal comes from the
    // open mode alone.
    EXPECT_EQ(f.InitializePageWrite(2, IMG_ENC_MH, 1728, 200, 200, 1, error), 0);
    EXPECT_EQ(error, IMG_ERR_FORMAT);
    f.Close(1, error);
}

// ---- damaged and foreign files ----

namespace {

// Opens the file and selects every page; gives the open code and the code of
// the first page that fails.
struct Probe {
    // Both codes stay 0 on success. After a failed open, select and pages are 0 as well, so open
    // has to be looked at first.
    int open = 0;
    int select = 0;
    uint32_t pages = 0;
};

Probe ProbeFile(const std::string& path) {
    Probe p;
    ImgFileRaw f;
    int error = 0;
    if (!f.Open(path.c_str(), IMG_OPEN_READ, error)) {
        p.open = error;
        return p;
    }
    f.GetPageCount(p.pages);
    for (uint32_t i = 1; i <= p.pages; ++i)
        if (!f.SelectPage(i, error)) {
            // The first failure ends the walk, so select holds the code of the lowest page that is
            // refused.
            p.select = error;
            break;
        }
    f.Close(1, error);
    return p;
}

} // namespace

TEST(ContainerBadInput, RefusedAtOpen) {
    struct Case {
        const char* what;
        void (*damage)(const std::string& path);
    };
    // The three directories lie at 8, 316 and 724, and their links at 190, 498 and 906. The loops
    // send one of these links back to an earlier or the same directory. 65535 entries would need
    // 786426 bytes in a file of 1232, and a link to 5000 is past its end.
    const std::vector<Case> cases = {
        {"directory pointing to itself", [](const std::string& p) { Patch(p, 8 + 182, 8, 4); }},
        {"loop over two directories",
         [](const std::string& p) { Patch(p, 8 + 208 + 100 + 182, 8, 4); }},
        {"loop back from the third page",
         [](const std::string& p) { Patch(p, 8 + 2 * 208 + 300 + 182, 8 + 208 + 100, 4); }},
        {"entry count 65535", [](const std::string& p) { Patch(p, 8, 65535, 2); }},
        {"first directory past the end", [](const std::string& p) { Patch(p, 4, 1u << 30, 4); }},
        {"next directory past the end", [](const std::string& p) { Patch(p, 8 + 182, 5000, 4); }},
        {"directory inside the header", [](const std::string& p) { Patch(p, 4, 2, 4); }},
        {"big-endian byte order", [](const std::string& p) { Patch(p, 0, 0x2A004D4D, 4); }},
        {"wrong magic number", [](const std::string& p) { Patch(p, 2, 43, 2); }},
        {"cut to 6 bytes",
         [](const std::string& p) {
             // Six bytes are fewer than the header of 8 and cut its directory offset in half.
             orvltest::write_file(p, orvltest::read_file(p).substr(0, 6));
         }},
    };
    for (const auto& c : cases) {
        Fixture fx;
        fx.Make(3);
        c.damage(fx.path);
        EXPECT_EQ(ProbeFile(fx.path).open, IMG_ERR_FORMAT) << c.what;
    }
    // A file that can not be opened at all gives the same code as a damaged one.
    EXPECT_EQ(ProbeFile("/nonexistent/dir/x.tif").open, IMG_ERR_FORMAT);
}

TEST(ContainerBadInput, PageRefusedAtSelection) {
    struct Case {
        const char* what;
        // The code depends on the damage: a value that is not accepted gives 7, a required tag
        // that is absent or a fraction that can not be reached gives 8.
        int code;
        void (*damage)(const std::string& path);
    };
    // All damage is done to page 1, whose directory is at 8. Renaming a tag to 300 makes it absent
    // without changing the size of the directory.
    const std::vector<Case> cases = {
        {"unknown compression (LZW)", 7,
         [](const std::string& p) { Patch(p, Entry(8, 3) + 8, 5, 2); }},
        {"compression of type RATIONAL", 7,
         [](const std::string& p) { Patch(p, Entry(8, 3) + 2, 5, 2); }},
        {"width with count 2", 7, [](const std::string& p) { Patch(p, Entry(8, 0) + 4, 2, 4); }},
        {"no width", 8, [](const std::string& p) { Patch(p, Entry(8, 0), 300, 2); }},
        {"no x resolution", 8, [](const std::string& p) { Patch(p, Entry(8, 9), 300, 2); }},
        {"resolution denominator 0", 7, [](const std::string& p) { Patch(p, 198, 0, 4); }},
        {"resolution past the end", 8,
         [](const std::string& p) { Patch(p, Entry(8, 9) + 8, 1u << 30, 4); }},
        {"photometric 3", 7, [](const std::string& p) { Patch(p, Entry(8, 4) + 8, 3, 2); }},
        {"8 bits of black-is-one", 7,
         [](const std::string& p) {
             // Uncompressed data with photometric 0 is accepted at 1 bit only; 8 bits go with
             // photometric 1. Make left photometric at 0, so these two patches build the bad mix.
             Patch(p, Entry(8, 3) + 8, 1, 2);
             Patch(p, Entry(8, 2) + 8, 8, 2);
         }},
        {"strip past the end", 7,
         [](const std::string& p) { Patch(p, Entry(8, 6) + 8, 1u << 30, 4); }},
        {"strip size past the end", 7,
         [](const std::string& p) { Patch(p, Entry(8, 8) + 8, 0xFFFFFFFF, 4); }},
        {"low-resolution size 0xFFFFFFFF", 7,
         [](const std::string& p) {
             Patch(p, Entry(8, 13) + 8, 8, 4);
             // The offset 8 is inside the file, so only the size is wrong. In 32 bits 8 +
             // 0xFFFFFFFF wraps to 7 and would look like a block that fits.
             Patch(p, Entry(8, 14) + 8, 0xFFFFFFFF, 4);
         }},
        {"low-resolution block past the end", 7,
         [](const std::string& p) {
             Patch(p, Entry(8, 13) + 8, 0xFFFFFF00, 4);
             Patch(p, Entry(8, 14) + 8, 16, 4);
         }},
        {"low-resolution size below its header", 7,
         [](const std::string& p) {
             Patch(p, Entry(8, 13) + 8, 8, 4);
             // Four bytes can not hold the 8-byte block header, and taking the header off would
             // give a negative bitmap size.
             Patch(p, Entry(8, 14) + 8, 4, 4);
         }},
        {"bits per sample with 4 values", 7,
         [](const std::string& p) { Patch(p, Entry(8, 2) + 4, 4, 4); }},
    };
    for (const auto& c : cases) {
        Fixture fx;
        fx.Make(2);
        c.damage(fx.path);
        const Probe p = ProbeFile(fx.path);
        // Opening follows only the chain of directories, so bad tags within a page do not show
        // until that page is selected.
        EXPECT_EQ(p.open, 0) << c.what;
        EXPECT_EQ(p.select, c.code) << c.what;
    }
}

TEST(ContainerBadInput, OtherPagesStaySelectable) {
    Fixture fx;
    fx.Make(3);
    Patch(fx.path, Entry(8 + 208 + 100, 3) + 8, 5, 2); // page 2: LZW
    ImgFileRaw f;
    int error = 0;
    ASSERT_TRUE(f.Open(fx.path.c_str(), IMG_OPEN_READ, error));
    EXPECT_TRUE(f.SelectPage(1, error));
    EXPECT_EQ(f.SelectPage(2, error), 0);
    EXPECT_EQ(error, IMG_ERR_FORMAT);
    // The failed selection does not fall back to page 1; no page is current afterwards.
    EXPECT_EQ(f.CurrentPage(), 0u);
    EXPECT_TRUE(f.SelectPage(3, error));
    EXPECT_EQ(fx.ReadAll(f)[0], 3);
    f.Close(1, error);
}
