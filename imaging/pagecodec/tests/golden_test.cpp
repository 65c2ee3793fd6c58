// Byte-exact output of the encoder for pages whose coding is written out here
// by hand from the T.4 / T.6 code tables (codes in transmission order, the
// first bit of the stream in bit 0 of the first byte for bit order 2).
#include "codectest.h"

#include <gtest/gtest.h>

using namespace orvl::pagecodec::codectest;

namespace {

// T.4 codes used below, copied from the standard's tables.
const std::string EOL = "000000000001";
const std::string EOL1 = EOL + "1"; // EOL, next line one-dimensional
const std::string EOL0 = EOL + "0"; // EOL, next line two-dimensional
const std::string W0 = "00110101";
const std::string W8 = "10011";
const std::string W33 = "00010010";
const std::string W36 = "00010101";
const std::string WM64 = "11011";
const std::string WM128 = "10010";
const std::string WM1728 = "010011011";
const std::string W1 = "000111";
const std::string B1 = "010";
const std::string B8 = "000101";
const std::string B36 = "000011010100";
const std::string B42 = "000011011010";
const std::string BM64 = "0000001111";
const std::string XM2432 = "000000011101"; // shared extended make-up
const std::string XM2560 = "000000011111";
const std::string PASS = "0001";
const std::string HORIZ = "001";
const std::string V0 = "1";
const std::string VR2 = "000011";
const std::string VL1 = "010";
const std::string EXT = "000000001"; // one-dimensional extension prefix

std::string Z(int n) {
    return std::string(n, '0');
}
std::string Times(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}
size_t Bits(const std::string& s) {
    return std::count_if(s.begin(), s.end(), [](char c) { return c == '0' || c == '1'; });
}

Raster Blank(uint32_t width, uint32_t height) {
    Raster r;
    r.width = width;
    r.height = height;
    r.rows.assign(height, std::vector<uint8_t>((width + 7) / 8, 0));
    return r;
}

void ExpectBoth(const Raster& page, IMG_ENCODING enc, const std::string& bits, uint32_t vres = 0) {
    const std::vector<uint8_t> want = BitsLsbFirst(bits);
    EXPECT_EQ(Hex(Encode(page, enc, IMG_BO_LSB_FIRST, 4096, vres)), Hex(want));
    // Bit order 1: every byte is the bit-reverse of the order 2 output.
    EXPECT_EQ(Hex(Encode(page, enc, IMG_BO_MSB_FIRST, 4096, vres)), Hex(Reversed(want)));
    // And both decode to the page.
    for (IMG_BIT_ORDER order : {IMG_BO_LSB_FIRST, IMG_BO_MSB_FIRST}) {
        const auto bytes = order == IMG_BO_LSB_FIRST ? want : Reversed(want);
        const Decoded d = Decode(bytes, enc, page.width, order);
        EXPECT_EQ(d.last, IMG_STS_PAGE_END);
        EXPECT_TRUE(ToRaster(d, page.width) == page);
    }
}

} // namespace

TEST(Golden, MhAllWhite1728Line) {
    // EOL, white make-up 1728, white 0, fill until 12 bits of the word are
    // free, five EOLs, fill to 16 bits.
    const std::string bits = EOL + WM1728 + W0 + Z(7) + Times(EOL, 5);
    ASSERT_EQ(Bits(bits), 96u);
    const std::vector<uint8_t> want = {0x00, 0x28, 0x9B, 0x15, 0x00, 0x80,
                                       0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
    ASSERT_EQ(BitsLsbFirst(bits), want);
    ExpectBoth(Blank(1728, 1), IMG_ENC_MH, bits);
}

TEST(Golden, MhRunsOf5000UseExtendedMakeupCodes) {
    // 5000 = 2560 + 2432 + 8, for a white and for a black line.
    Raster page = Blank(5000, 2);
    page.rows[1].assign(625, 0xFF);
    const std::string line1 = EOL + XM2560 + XM2432 + W8;      // 41 bits
    const std::string line2 = EOL + W0 + XM2560 + XM2432 + B8; // 102 - 52
    const std::string bits = line1 + Z(11) + line2 + Z(14) + Times(EOL, 5);
    ASSERT_EQ(Bits(bits), 176u);
    ExpectBoth(page, IMG_ENC_MH, bits);
}

TEST(Golden, MrHasAOneDimensionalLineEveryFourthLine) {
    // Lines 1 and 5 one-dimensional, lines 2-4 and 6 two-dimensional (V0 on
    // an all-white reference).
    const std::string one = EOL1 + WM1728 + W0; // 30 bits
    const std::string two = EOL0 + V0;          // 14 bits
    const std::string bits = one + Z(6) + two + Z(2) + two + Z(2) + two + Z(2) + one + Z(2) + two +
                             Z(2) + Times(EOL1, 5) + Z(11);
    ASSERT_EQ(Bits(bits), 208u);
    ExpectBoth(Blank(1728, 6), IMG_ENC_MR, bits);
}

TEST(Golden, MmrModes) {
    // Lines: white; black 100-200; the same; white; black 100-200; black
    // 102-199; black 97-203.
    Raster page = Blank(1728, 7);
    page.rows[1] = RowFromRuns(1728, {100, 100, 1528});
    page.rows[2] = page.rows[1];
    page.rows[4] = page.rows[1];
    page.rows[5] = RowFromRuns(1728, {102, 97, 1529});
    page.rows[6] = RowFromRuns(1728, {97, 106, 1525});
    const std::string h100 = HORIZ + WM64 + W36 + BM64 + B36 + V0;
    const std::string bits = V0 +                                   // white on white
                             h100 +                                 // a1-b1 too far
                             V0 + V0 + V0 +                         // same as above
                             PASS + V0 +                            // white under a run
                             h100 +                                 //
                             VR2 + VL1 + V0 +                       // 102: +2, 199: -1
                             HORIZ + WM64 + W33 + BM64 + B42 + V0 + // 97 is 5 off
                             EOL + EOL;
    const size_t n = Bits(bits);
    ExpectBoth(page, IMG_ENC_MMR, bits + Z(int((16 - n % 16) % 16)));
}

TEST(Golden, DeviceRasterEscapesALongLineToRawBits) {
    // 0x1104 allows 50 bytes per line. Line 1 alternates every pixel: coded
    // one-dimensionally it takes 74 bytes, so it goes out as prefix 11, EOL,
    // 1, the extension prefix and 128 raw bits (no fill). The next line is
    // one-dimensional again (prefix 00), then two-dimensional; lines are
    // padded to bytes.
    Raster page = Blank(128, 3);
    page.rows[0].assign(16, 0x55);
    const std::string line1 = "11" + EOL1 + EXT + Times("01", 64); // 152 bits
    const std::string line2 = "00" + EOL1 + WM128 + W0 + Z(4);     // to 184
    const std::string line3 = "00" + EOL0 + V0;                    // to 200
    const std::string bits = line1 + line2 + line3 + Times(EOL1, 5) + Z(7);
    ASSERT_EQ(Bits(bits), 272u);
    ExpectBoth(page, IMG_ENC_RASTER_L1, bits);

    // The limit follows the encoding word.
    ImgEncode e;
    int error = 0;
    ASSERT_TRUE(e.InitializePage(128, IMG_ENC_RASTER_L1, IMG_BO_LSB_FIRST, 4096, error));
    EXPECT_EQ(e.LineLimit(), 50u);
}

TEST(Golden, DeviceRaster261HasNoFirstLinePrefix) {
    // 261 writes prefix 00 on the first line too; with 98 dpi the limit is
    // 200 bytes, so the alternating line stays coded.
    Raster page = Blank(128, 1);
    page.rows[0].assign(16, 0x55);
    const std::string line = "00" + EOL1 + Times(W1 + B1, 64); // 591 bits
    const std::string bits = line + Z(1) + Times(EOL1, 5) + Z(15);
    ASSERT_EQ(Bits(bits), 672u);
    ExpectBoth(page, IMG_ENC_RASTER_VRES, bits, 98000);
}

TEST(Golden, UncompressedRowsFollowEachOtherWithoutGaps) {
    // 20-pixel rows: 60 bits back to back, then fill to 16 bits.
    Raster page = Blank(20, 3);
    page.rows[0] = {0xF0, 0xA0, 0xF0}; // 1111 0000 1010 0000 1111
    page.rows[1] = {0x00, 0x10, 0x10}; // 0000 0000 0001 0000 0001
    page.rows[2] = {0x80, 0x00, 0x00}; // 1000 0000 0000 0000 0000
    const std::string rows = "11110000101000001111"
                             "00000000000100000001"
                             "10000000000000000000";
    ExpectBoth(page, IMG_ENC_BILEVEL, rows + Z(4));
    std::string inverted;
    for (char c : rows)
        inverted += c == '1' ? '0' : '1';
    ExpectBoth(page, IMG_ENC_BILEVEL_W1, inverted + Z(4));
}

TEST(Golden, UncompressedRowsOfAByteMultipleArePlainPackedRows) {
    const Raster page = MixedPage(48, 10, 3);
    std::vector<uint8_t> packed;
    for (const auto& row : page.rows)
        packed.insert(packed.end(), row.begin(), row.end());
    EXPECT_EQ(Encode(page, IMG_ENC_BILEVEL, IMG_BO_MSB_FIRST), packed);
}
