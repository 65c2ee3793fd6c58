// Writing pages through ImgRFile / ImgXFile: as they come, with the line
// count derived or counted, converted to another encoding or bit order, and
// conversions that are refused before anything is written.
#include "facadetest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace orvl::pagecodec::codectest;
using namespace orvl::pagecodec::facadetest;

namespace {

// Each test works on a file of its own. path is built from dir, so dir has to stay declared first.
// The destructor body closes f before the members go, so the file is closed by the time dir is
// destroyed.
struct Container {
    orvltest::TempDir dir;
    std::string path = dir.file("pages.tif");
    ImgXFile f;
    Container() {
        int error = 0;
        EXPECT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    }
    ~Container() {
        int error = 0;
        f.Close(1, error);
    }
    // Attributes of page n.
    void Page(uint32_t n, IMG_ENCODING& enc, IMG_BIT_ORDER& order, uint32_t& width,
              uint32_t& lines) {
        // ASSERT_TRUE needs a function returning void, so the values come back through references.
        // It leaves only this function: after a failed select the caller goes on with the values
        // it passed in.
        int error = 0;
        ASSERT_TRUE(f.SelectPage(n, error)) << error;
        f.GetPageEncoding(enc);
        f.GetPageBitOrder(order);
        f.GetPageDimensions(width, lines);
    }
    // Selects page n as a side effect, and callers may ask f about that page afterwards. If the
    // select fails, the result is 0 from the initial value.
    uint32_t Lines(uint32_t n) {
        IMG_ENCODING enc = 0;
        IMG_BIT_ORDER order = 0;
        uint32_t width = 0;
        uint32_t lines = 0;
        Page(n, enc, order, width, lines);
        return lines;
    }
    // Gives the page's bytes in the encoding and bit order they have in the file. Callers decode
    // them or compare them with the bytes they wrote. This too leaves page n selected.
    std::vector<uint8_t> Stored(uint32_t n) {
        int error = 0;
        EXPECT_TRUE(f.SelectPage(n, error));
        EXPECT_TRUE(f.InitializePageRead(IMG_ENC_AS_STORED, 0, error));
        const ReadResult r = ReadAll(f);
        EXPECT_TRUE(r.ok) << r.error;
        f.EndPageRead(error);
        return r.data;
    }
};

} // namespace

TEST(FacadeWrite, CodedPageWithoutLineCountIsCounted) {
    Container c;
    const Raster page = MixedPage(1728, 77, 21);
    const std::vector<uint8_t> mmr = Encode(page, IMG_ENC_MMR, IMG_BO_MSB_FIRST);
    // Line count 0: the data is decoded to count its lines.
    ASSERT_EQ(WritePage(c.f, 1, {IMG_ENC_MMR, IMG_ENC_MMR, 1728, 0}, mmr, 333), 0);
    EXPECT_EQ(c.Lines(1), 77u);
    EXPECT_TRUE(DecodePage(c.Stored(1), IMG_ENC_MMR, 1728, IMG_BO_MSB_FIRST) == page);
    // A line count given: the bytes go in unchanged, the count as given.
    std::vector<uint8_t> withTail = mmr;
    // A page re-coded from its lines would lose these two bytes, so finding them again shows that
    // the data was not decoded and coded anew.
    withTail.push_back(0xAB);
    withTail.push_back(0xCD);
    ASSERT_EQ(WritePage(c.f, 2, {IMG_ENC_MMR, IMG_ENC_MMR, 1728, 50}, withTail), 0);
    // The codes hold 77 lines. The count of 50 stands because a given count is not checked against
    // the data.
    EXPECT_EQ(c.Lines(2), 50u);
    EXPECT_EQ(c.Stored(2), withTail);
}

// One uncompressed page: bytes is the amount of data written, lines the count expected when the
// caller gives 0.
struct DerivedCase {
    IMG_ENCODING enc;
    uint32_t width;
    uint32_t bytes;
    uint32_t lines;
};

TEST(FacadeWrite, UncompressedLineCountFollowsDataSize) {
    // The count is the data size divided by the bytes per line, rounded down. 1728 pixels take 216
    // bytes and 43200 / 216 = 200; 1727 pixels also round up to 216 bytes. Grey has 100 bytes per
    // line, so 1050 gives 10 with half a line over; RGB has 300, so 1200 gives 4. Opaque data has
    // no lines, hence 0.
    const DerivedCase cases[] = {
        {IMG_ENC_BILEVEL, 1728, 43200, 200}, {IMG_ENC_BILEVEL_W1, 1728, 43200, 200},
        {IMG_ENC_BILEVEL, 1727, 43200, 200}, {IMG_ENC_BILEVEL, 1728, 43201, 200},
        {IMG_ENC_GRAY8, 100, 1050, 10},      {IMG_ENC_RGB24, 100, 1200, 4},
        {IMG_ENC_OPAQUE, 0, 77, 0},
    };
    for (const DerivedCase& d : cases) {
        Container c;
        ASSERT_EQ(WritePage(c.f, 1, {d.enc, d.enc, d.width, 0}, std::vector<uint8_t>(d.bytes, 0x5A),
                            4096),
                  0)
            << d.enc;
        // Lines also selects page 1, which the size query below relies on. The size must be the
        // full amount written: 43201 bytes stay 43201, though the last byte belongs to no whole
        // line.
        EXPECT_EQ(c.Lines(1), d.lines) << d.enc << " width " << d.width;
        uint32_t size = 0;
        c.f.GetPageDataSize(size);
        EXPECT_EQ(size, d.bytes);
    }
}

// Bit orders differ: the stored bytes are reversed, the caller's buffer is
// left as it was.
TEST(FacadeWrite, PlainWriteReversesIntoItsOwnBlock) {
    Container c;
    std::vector<uint8_t> data(10000);
    // 37 is odd, so the pattern runs through all 256 byte values before it repeats, and the
    // reversal is tried on each of them.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 1);
    const std::vector<uint8_t> copy = data;
    for (const auto& [in, stored] :
         {std::pair<IMG_BIT_ORDER, IMG_BIT_ORDER>{1, 2}, {2, 1}, {1, 1}, {2, 2}}) {
        int error = 0;
        // These bytes are no real MH codes. That works because the encodings are equal and a line
        // count is given, so nothing has to decode them.
        ASSERT_TRUE(c.f.InitializePageWrite(1, IMG_ENC_MH, IMG_ENC_MH, 1728, 90, IMG_RES_INCH,
                                            204000, 196000, in, stored, error));
        ASSERT_TRUE(c.f.WritePageData(data.data(), static_cast<uint32_t>(data.size()), error));
        ASSERT_TRUE(c.f.WritePageData(data.data(), 0, error)); // ends the page
        EXPECT_EQ(data, copy) << "the caller's buffer changed";
        // No page is selected here, so the answer has to come from the page just written.
        IMG_BIT_ORDER order = 0;
        c.f.GetPageBitOrder(order);
        EXPECT_EQ(order, stored);
        const std::vector<uint8_t> back = c.Stored(1);
        EXPECT_EQ(back, in == stored ? copy : Reversed(copy)) << in << "->" << stored;
    }
}

struct ConvertCase {
    IMG_ENCODING in;
    IMG_BIT_ORDER inOrder;
    IMG_ENCODING stored;
    IMG_BIT_ORDER storedOrder;
};

// Writes the same 45 lines in one encoding and has them stored in another, then decodes the stored
// page and compares it with the original raster.
TEST(FacadeWrite, ConvertedWriteStoresTheSameLines) {
    const Raster page = MixedPage(1728, 45, 8);
    const ConvertCase cases[] = {
        {IMG_ENC_BILEVEL, 1, IMG_ENC_MMR, 2},
        {IMG_ENC_MH, 1, IMG_ENC_MR, 2},
        {IMG_ENC_MMR, 2, IMG_ENC_MH, 1},
        {IMG_ENC_MR, 1, IMG_ENC_RASTER_L4, 1},
        {IMG_ENC_RASTER_VRES, 2, IMG_ENC_BILEVEL_W1, 1},
        {IMG_ENC_BILEVEL_W1, 1, IMG_ENC_BILEVEL, 2},
        {IMG_ENC_MMR, 1, IMG_ENC_MMR, 2}, // same coding, another bit order
    };
    for (const ConvertCase& k : cases) {
        std::vector<uint8_t> input;
        if (k.in == IMG_ENC_BILEVEL)
            input = Packed(page);
        else if (k.in == IMG_ENC_BILEVEL_W1)
            input = PackedWhiteIsOne(page);
        else
            input = Encode(page, k.in, k.inOrder);
        // Encode takes the bit order itself. The two packing helpers do not, so their output would
        // have to be reversed here for order 2.
        if ((k.in == IMG_ENC_BILEVEL || k.in == IMG_ENC_BILEVEL_W1) && k.inOrder == 2)
            input = Reversed(input);
        // One byte per call splits codes at every byte boundary. 97 bytes do not divide the 216 of
        // an uncompressed line, so lines straddle calls. 65536 takes an uncompressed page of 45 *
        // 216 = 9720 bytes in one call.
        for (size_t chunk : {size_t(1), size_t(97), size_t(65536)}) {
            Container c;
            const std::vector<uint8_t> copy = input;
            // A line count for coded input would store it as it comes.
            const uint32_t lines = k.in == k.stored ? 0 : 45;
            ASSERT_EQ(WritePage(c.f, 1,
                                {k.in, k.stored, 1728, lines, IMG_RES_INCH, 200000, 196000,
                                 k.inOrder, k.storedOrder},
                                input, chunk),
                      0)
                << k.in << "->" << k.stored;
            EXPECT_EQ(input, copy);
            IMG_ENCODING enc = 0;
            IMG_BIT_ORDER order = 0;
            uint32_t width = 0;
            uint32_t count = 0;
            c.Page(1, enc, order, width, count);
            // The page reports only the base bits of the encoding asked for. The stored bytes are
            // decoded below by this reported value, so it has to describe them correctly.
            EXPECT_EQ(enc, k.stored & IMG_ENC_BASE_MASK);
            EXPECT_EQ(order, k.storedOrder);
            // For the case with equal encodings the count passed in was 0, so 45 must come from
            // decoding the data.
            EXPECT_EQ(count, 45u) << k.in << "->" << k.stored;
            IMG_PROCESS_STS last = 0;
            const Raster back = DecodePage(c.Stored(1), enc, 1728, order, &last);
            EXPECT_EQ(last, IMG_STS_PAGE_END);
            EXPECT_TRUE(back == page) << k.in << "->" << k.stored << " chunk " << chunk;
        }
    }
}

// Zero-length data ends the page; what comes after it does nothing.
TEST(FacadeWrite, CallsAfterThePageEndedDoNothing) {
    const Raster page = MixedPage(1728, 20, 2);
    // With 0 the lines are counted from the data, with 20 the bytes go in as they are. Both ways
    // must end the page alike.
    for (uint32_t lines : {0u, 20u}) {
        Container c;
        const std::vector<uint8_t> mmr = Encode(page, IMG_ENC_MMR, 1);
        int error = 0;
        ASSERT_TRUE(c.f.InitializePageWrite(1, IMG_ENC_MMR, IMG_ENC_MMR, 1728, lines, 200, 200, 1,
                                            1, error));
        ASSERT_TRUE(c.f.WritePageData(mmr.data(), static_cast<uint32_t>(mmr.size()), error));
        ASSERT_TRUE(c.f.WritePageData(nullptr, 0, error));
        // Measured once the page has ended, so that growth caused by the later calls would show.
        uint32_t length = 0;
        c.f.GetFileLength(length);
        EXPECT_TRUE(c.f.WritePageData(mmr.data(), static_cast<uint32_t>(mmr.size()), error));
        EXPECT_TRUE(c.f.EndPage(error));
        EXPECT_TRUE(c.f.SetLineCount(99) == 0);
        uint32_t after = 0;
        c.f.GetFileLength(after);
        EXPECT_EQ(after, length);
        // Neither the repeated data nor the refused count of 99 may alter the page.
        EXPECT_EQ(c.Lines(1), 20u);
    }
    // Where no page write was ever started the same calls fail, unlike after a page that has
    // ended, where they succeed without effect.
    Container c;
    int error = 0;
    EXPECT_EQ(c.f.WritePageData("x", 1, error), 0);
    EXPECT_EQ(error, IMG_ERR_STATE);
    EXPECT_EQ(c.f.EndPage(error), 0);
    EXPECT_EQ(error, IMG_ERR_STATE);
}

struct RefusedCase {
    IMG_ENCODING in;
    IMG_ENCODING stored;
    uint32_t lines;
    int code;
};

TEST(FacadeWrite, ImpossibleConversionsAreRefusedBeforeWriting) {
    // Known encodings that can not be turned into each other give IMG_ERR_STATE; a value not
    // accepted as an encoding gives IMG_ERR_RANGE. The range check wins when both apply, as with
    // grey to 300, and also holds when both encodings are equal and nothing would be converted, as
    // with 264 to 264.
    const RefusedCase cases[] = {
        {IMG_ENC_GRAY8, IMG_ENC_MMR, 10, IMG_ERR_STATE},
        {IMG_ENC_MMR, IMG_ENC_GRAY8, 10, IMG_ERR_STATE},
        {IMG_ENC_RGB24, IMG_ENC_BILEVEL, 0, IMG_ERR_STATE},
        {IMG_ENC_OPAQUE, IMG_ENC_MH, 0, IMG_ERR_STATE},
        {IMG_ENC_GRAY8, IMG_ENC_RGB24, 0, IMG_ERR_STATE},
        {264, IMG_ENC_MMR, 0, IMG_ERR_RANGE},
        {IMG_ENC_MMR, 264, 0, IMG_ERR_RANGE},
        {264, 264, 5, IMG_ERR_RANGE},
        {264, 264, 0, IMG_ERR_RANGE},
        {0, IMG_ENC_MH, 0, IMG_ERR_RANGE},
        {IMG_ENC_AS_STORED, IMG_ENC_MH, 0, IMG_ERR_RANGE},
        {IMG_ENC_GRAY8, 300, 0, IMG_ERR_RANGE},
    };
    Container c;
    // A small valid page, 2 lines of 8 bytes, gives a page count and file length to compare with
    // after each refusal.
    ASSERT_EQ(
        WritePage(c.f, 1, {IMG_ENC_BILEVEL, IMG_ENC_BILEVEL, 64, 2}, std::vector<uint8_t>(16)), 0);
    uint32_t length = 0;
    c.f.GetFileLength(length);
    for (const RefusedCase& k : cases) {
        int error = 0;
        EXPECT_EQ(c.f.InitializePageWrite(2, k.in, k.stored, 1728, k.lines, 200, 200, 1, 1, error),
                  0)
            << k.in << "->" << k.stored;
        EXPECT_EQ(error, k.code) << k.in << "->" << k.stored;
        uint32_t count = 0;
        uint32_t now = 0;
        c.f.GetPageCount(count);
        c.f.GetFileLength(now);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(now, length);
        // A refused start leaves no page open, so data sent anyway is turned away too.
        EXPECT_EQ(c.f.WritePageData("abc", 3, error), 0);
        EXPECT_EQ(error, IMG_ERR_STATE);
    }
}

// Damaged T.6 input ends the page with the lines before the damage.
TEST(FacadeWrite, DamagedInputEndsThePage) {
    const Raster page = MixedPage(1728, 40, 6);
    std::vector<uint8_t> mmr = Encode(page, IMG_ENC_MMR, IMG_BO_MSB_FIRST);
    // Damage in the middle leaves good lines before it and lost ones after it; the two height
    // checks below make sure of both.
    const size_t at = mmr.size() / 2;
    for (size_t i = at; i < at + 8; ++i)
        mmr[i] = 0x40; // mode codes with seven zeros: a bad code
    IMG_PROCESS_STS last = 0;
    const Raster partial = DecodePage(mmr, IMG_ENC_MMR, 1728, IMG_BO_MSB_FIRST, &last);
    ASSERT_EQ(last, IMG_STS_DATA_ERROR);
    ASSERT_GT(partial.height, 0u);
    ASSERT_LT(partial.height, 40u);
    Container c;
    // The write succeeds in spite of the damage, whereas a converted read of such a page fails
    // with IMG_ERR_READ. Line count 0 lets the count follow from the lines that could be decoded.
    ASSERT_EQ(WritePage(c.f, 1, {IMG_ENC_MMR, IMG_ENC_MH, 1728, 0}, mmr), 0);
    EXPECT_EQ(c.Lines(1), partial.height);
    EXPECT_TRUE(DecodePage(c.Stored(1), IMG_ENC_MH, 1728, IMG_BO_MSB_FIRST) == partial);
}
