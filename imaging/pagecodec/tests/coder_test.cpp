// ImgEncode and ImgDecode: round trips, the output protocol, line limits,
// resynchronisation after errors and hostile input.
#include "codectest.h"

#include <gtest/gtest.h>

#include <random>

using namespace orvl::pagecodec::codectest;

namespace {

// Encodings that can both be coded and decoded line by line. An entry added here goes through the
// round trip, the bit order comparison and the random input test; the grey, RGB and opaque
// encodings stay out because ImgDecode refuses them.
const IMG_ENCODING kLineCodings[] = {IMG_ENC_MH,        IMG_ENC_MR,        IMG_ENC_MMR,
                                     IMG_ENC_RASTER,    IMG_ENC_RASTER_L1, IMG_ENC_RASTER_L2,
                                     IMG_ENC_RASTER_L3, IMG_ENC_RASTER_L4, IMG_ENC_RASTER_VRES,
                                     IMG_ENC_BILEVEL,   IMG_ENC_BILEVEL_W1};

} // namespace

// Every combination must give back the exact rows. The output threshold of 512 makes larger pages
// leave the encoder in several pieces, so joining the pieces is covered too.
TEST(Coders, RoundTripEveryEncodingWidthAndBitOrder) {
    // The widths cover rows that fill whole words (64, 1728, 2432), end one pixel into a byte
    // (17), stop one pixel short of one (1727) or end in the middle of a word (5000 = 312 * 16 +
    // 8). A run across all 5000 pixels also passes 2560, the longest run that one make-up code can
    // hold.
    for (uint32_t width : {17u, 64u, 1727u, 1728u, 2432u, 5000u}) {
        const Raster page = MixedPage(width, 45, width * 7);
        for (IMG_ENCODING enc : kLineCodings) {
            for (IMG_BIT_ORDER order : {IMG_BO_MSB_FIRST, IMG_BO_LSB_FIRST}) {
                const auto bytes = Encode(page, enc, order, 512);
                ASSERT_FALSE(bytes.empty());
                EXPECT_EQ(bytes.size() % 2, 0u) << "coded pages have whole 16-bit words";
                // Blocks of 3 bytes cut codes and 16-bit words at changing places, so the decoder
                // must carry bits from one block to the next; 4096 gives it long stretches at
                // once.
                for (size_t block : {size_t(3), size_t(4096)}) {
                    const Decoded d = Decode(bytes, enc, width, order, block);
                    EXPECT_EQ(d.last, IMG_STS_PAGE_END)
                        << "enc " << enc << " width " << width << " order " << order;
                    EXPECT_TRUE(ToRaster(d, width) == page)
                        << "enc " << enc << " width " << width << " order " << order << " block "
                        << block << " lines " << d.lines.size();
                }
            }
        }
    }
}

// The two orders may differ only inside a byte: byte n holds the same pixels or codes in both,
// with its bits mirrored, so 0x01 in one stream is 0x80 in the other.
TEST(Coders, BitOrderOneIsTheByteReverseOfBitOrderTwo) {
    // Byte-aligned uncompressed rows are built in bit order 1 directly: rows
    // that end inside a word, inside a byte, or on a word boundary.
    for (uint32_t width : {1728u, 1000u, 5000u, 1727u, 17u}) {
        const Raster page = MixedPage(width, 20, 5);
        for (IMG_ENCODING enc : kLineCodings)
            EXPECT_EQ(Encode(page, enc, IMG_BO_MSB_FIRST),
                      Reversed(Encode(page, enc, IMG_BO_LSB_FIRST)))
                << "enc " << enc << " width " << width;
    }
}

// Drives ImgEncode by hand through a whole page: hand in a line, call Process and take output
// until it stops reporting waiting output, make the line the reference, and after the last line
// call EndPage and drain until the page is done.
TEST(Encoder, ReportsOutputAboveTheThresholdAndHandsOutWholeWords) {
    const Raster page = MixedPage(1728, 40, 9);
    ImgLine line;
    ImgEncode coder;
    // Starts at -1 so that the check for 0 proves that InitializePage sets it on success too.
    int error = -1;
    ASSERT_TRUE(line.InitializeClass(1728));
    // The threshold of 100 is below the 256 bytes of the block, so the limit checked on each piece
    // comes from the encoder and not from the size of the buffer.
    ASSERT_TRUE(coder.InitializePage(1728, IMG_ENC_MH, IMG_BO_LSB_FIRST, 100, error));
    EXPECT_EQ(error, 0);
    std::vector<uint8_t> out;
    uint8_t block[256];
    IMG_PROCESS_STS st = 0;
    uint32_t waits = 0;
    for (const auto& row : page.rows) {
        // The photometric value has to agree with Raster, where a 1 bit is black; the other sense
        // would code the negative of the page.
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, row.data());
        coder.ProcessLine(line);
        // One line can leave more than one piece waiting, so Process is asked again after each
        // piece until it reports something else.
        for (;;) {
            ASSERT_TRUE(coder.Process(st));
            if (st != IMG_STS_OUTPUT_WAITING)
                break;
            ++waits;
            uint32_t got = 0;
            coder.GetEncodedData(block, sizeof block, got);
            EXPECT_GT(got, 0u);
            EXPECT_LE(got, 100u) << "never more than the threshold at once";
            EXPECT_EQ(got % 2, 0u);
            out.insert(out.end(), block, block + got);
        }
        EXPECT_EQ(st, IMG_STS_READY);
        // The finished line becomes the reference for the next one. MH codes each line by itself,
        // but the two-dimensional codings describe a line by its differences from this reference.
        line.UpdateReferenceLine();
    }
    EXPECT_GT(waits, 0u);
    // All 40 lines are coded, yet the page does not count as complete: that takes EndPage and a
    // drain up to IMG_STS_PAGE_DONE, after which the same call gives 1.
    EXPECT_EQ(coder.GetCompletionSts(), 0);
    // Output that has not reached the threshold is still held inside the encoder; ending the page
    // releases it.
    coder.EndPage();
    for (;;) {
        ASSERT_TRUE(coder.Process(st));
        if (st == IMG_STS_PAGE_DONE)
            break;
        // This stops the test instead of just noting the failure, because a status that is neither
        // of the two could keep the loop running for ever.
        ASSERT_EQ(st, IMG_STS_OUTPUT_WAITING);
        uint32_t got = 0;
        coder.GetEncodedData(block, sizeof block, got);
        out.insert(out.end(), block, block + got);
    }
    EXPECT_EQ(coder.GetCompletionSts(), 1);
    uint32_t lines = 0;
    uint32_t bytes = 0;
    coder.GetPageStats(lines, bytes);
    EXPECT_EQ(lines, 40u);
    EXPECT_EQ(bytes, out.size());
    // The threshold decides only how the stream is sliced: pieces of at most 100 bytes add up to
    // the same bytes as a threshold of 4096.
    EXPECT_EQ(out, Encode(page, IMG_ENC_MH, IMG_BO_LSB_FIRST, 4096));
}

TEST(Encoder, OddOutputRequestsKeepTheStreamIntact) {
    const Raster page = MixedPage(300, 30, 2);
    const auto whole = Encode(page, IMG_ENC_MR, IMG_BO_MSB_FIRST, 4096);
    // A threshold of 50 taken 7 bytes at a time.
    IMG_PROCESS_STS st = 0;
    // The request size of 7 is odd and does not divide 50, so requests line up neither with 16-bit
    // words nor with the threshold. No byte may be lost, repeated or swapped at the joins.
    EXPECT_EQ(Encode(page, IMG_ENC_MR, IMG_BO_MSB_FIRST, 50, 0, 7, &st), whole);
    EXPECT_EQ(st, IMG_STS_PAGE_DONE);
}

// Limits as they stand right after InitializePage, before any resolution is set. They depend on
// the encoding and, for some, on the width.
TEST(Encoder, LineLimitsOfTheDeviceRasterCoding) {
    struct Case {
        IMG_ENCODING enc;
        uint32_t width;
        uint32_t limit;
    };
    // Some limits are an eighth of the width: 1728 / 8 = 216 and 2432 / 8 = 304. For
    // IMG_ENC_RASTER_L4 the limit moves in steps, and the pair 4800 and 4801 pins the edge: 4800
    // still has 318, one pixel more has 380. The value 0x5104 is accepted as an encoding and comes
    // back as its own limit.
    const std::vector<Case> cases = {
        {IMG_ENC_RASTER_VRES, 1728, 216}, {IMG_ENC_RASTER_L1, 1728, 50},
        {IMG_ENC_RASTER_L2, 1728, 100},   {IMG_ENC_RASTER_L3, 2432, 304},
        {IMG_ENC_RASTER_L4, 1728, 216},   {IMG_ENC_RASTER_L4, 2432, 318},
        {IMG_ENC_RASTER_L4, 4800, 318},   {IMG_ENC_RASTER_L4, 4801, 380},
        {IMG_ENC_RASTER, 1728, 260},      {0x5104, 1728, 0x5104},
    };
    for (const auto& c : cases) {
        ImgEncode e;
        int error = 0;
        ASSERT_TRUE(e.InitializePage(c.width, c.enc, IMG_BO_LSB_FIRST, 4096, error));
        EXPECT_EQ(e.LineLimit(), c.limit) << std::hex << c.enc << std::dec << " " << c.width;
    }
}

TEST(Encoder, VerticalResolutionSetsTheLineLimit) {
    struct Case {
        IMG_ENCODING enc;
        IMG_RES_UNITS unit;
        uint32_t value;
        uint32_t limit;
    };
    // A finer resolution gives a smaller limit. The centimetre rows agree with the inch rows after
    // multiplying by 2.54: 42350 becomes about 107569 and shares 200 with 98000 and 110000, 77200
    // becomes about 196088 and shares 100 with 196000, and 84701 becomes about 215141 and gets 50.
    // At 400000 per inch IMG_ENC_RASTER_L2 stays at 100 where IMG_ENC_RASTER_VRES goes down to 50.
    const std::vector<Case> cases = {
        {IMG_ENC_RASTER_VRES, IMG_RES_INCH, 98000, 200},
        {IMG_ENC_RASTER_VRES, IMG_RES_INCH, 110000, 200},
        {IMG_ENC_RASTER_VRES, IMG_RES_INCH, 196000, 100},
        {IMG_ENC_RASTER_VRES, IMG_RES_INCH, 400000, 50},
        {IMG_ENC_RASTER_VRES, IMG_RES_CENTIMETER, 42350, 200},
        {IMG_ENC_RASTER_VRES, IMG_RES_CENTIMETER, 77200, 100},
        {IMG_ENC_RASTER_VRES, IMG_RES_CENTIMETER, 84701, 50},
        {IMG_ENC_RASTER_L1, IMG_RES_INCH, 196000, 100},
        {IMG_ENC_RASTER_L2, IMG_RES_INCH, 400000, 100},
        {IMG_ENC_RASTER_L2, IMG_RES_CENTIMETER, 40000, 200},
        {IMG_ENC_RASTER_L3, IMG_RES_INCH, 400000, 216}, // not resolution-driven
        {IMG_ENC_MH, IMG_RES_INCH, 400000, 0},
    };
    for (const auto& c : cases) {
        ImgEncode e;
        int error = 0;
        ASSERT_TRUE(e.InitializePage(1728, c.enc, IMG_BO_LSB_FIRST, 4096, error));
        e.SetEncodingParameter(1, c.unit, c.value);
        // Sent after the real resolution, so that a value of 1 taken for a resolution would
        // overwrite it and show up in the limit.
        e.SetEncodingParameter(2, c.unit, 1); // other parameters do nothing
        EXPECT_EQ(e.LineLimit(), c.limit) << std::hex << c.enc << std::dec << " " << c.value;
    }
}

// Such a page runs through the same calls as a coded one and its lines are counted, but no output
// ever appears, so a caller needs no special case for it.
TEST(Encoder, EncodingsWithoutALineCoderCountAndDropLines) {
    for (IMG_ENCODING enc : {IMG_ENC_GRAY8, IMG_ENC_RGB24, IMG_ENC_OPAQUE}) {
        const Raster page = MixedPage(64, 5, 1);
        EXPECT_TRUE(Encode(page, enc, IMG_BO_LSB_FIRST).empty());
        ImgLine line;
        ImgEncode e;
        int error = 0;
        line.InitializeClass(64);
        ASSERT_TRUE(e.InitializePage(64, enc, IMG_BO_LSB_FIRST, 4096, error));
        IMG_PROCESS_STS st = 0;
        for (int i = 0; i < 5; ++i) {
            e.ProcessLine(line);
            e.Process(st);
        }
        e.EndPage();
        // With no bytes to hand out, the first Process after EndPage already reports the page as
        // done.
        e.Process(st);
        EXPECT_EQ(st, IMG_STS_PAGE_DONE);
        uint32_t lines = 0;
        uint32_t bytes = 0;
        e.GetPageStats(lines, bytes);
        EXPECT_EQ(lines, 5u);
        EXPECT_EQ(bytes, 0u);
    }
}

TEST(Encoder, RefusesUnknownEncodingsAndWidths) {
    ImgEncode e;
    int error = 0;
    // A refused page returns 0 and gives its reason in error. Neither call leaves a page open,
    // which is why Process returns 0 at the end.
    EXPECT_EQ(e.InitializePage(1728, 264, IMG_BO_LSB_FIRST, 4096, error), 0);
    EXPECT_EQ(error, IMG_ERR_RANGE);
    EXPECT_EQ(e.InitializePage(0, IMG_ENC_MH, IMG_BO_LSB_FIRST, 4096, error), 0);
    EXPECT_EQ(error, IMG_ERR_RANGE);
    IMG_PROCESS_STS st = 0;
    EXPECT_EQ(e.Process(st), 0) << "no page";
}

TEST(Encoder, CodesLinesBuiltByHandAndRepairsBadOnes) {
    // A line built with AddRun / AddEdge codes like the same raster row; a
    // line whose positions fall back or pass the width is coded sensibly.
    ImgLine line;
    ASSERT_TRUE(line.InitializeClass(100));
    Raster page;
    page.width = 100;
    page.height = 2;
    // As change lists these rows are {10, 30, 100} and {10, 100}; the edges added by hand below
    // have to come down to the same lists.
    page.rows = {RowFromRuns(100, {10, 20, 70}), RowFromRuns(100, {10, 90})};
    for (IMG_ENCODING enc : {IMG_ENC_MH, IMG_ENC_MMR}) {
        ImgEncode e;
        int error = 0;
        ASSERT_TRUE(e.InitializePage(100, enc, IMG_BO_LSB_FIRST, 4096, error));
        IMG_PROCESS_STS st = 0;
        line.InitializeLine();
        line.AddRun(10);
        line.AddRun(20);
        // AddRun takes a length and AddEdge a position: runs of 10 and 20 reach pixel 30, and the
        // edge at 100 closes the last white run of 70.
        line.AddEdge(100);
        e.ProcessLine(line);
        e.Process(st);
        // Needed for MMR, which codes the second line against the first; for MH it makes no
        // difference to the bytes.
        line.UpdateReferenceLine();
        line.InitializeLine();
        line.AddEdge(10);
        line.AddEdge(5);   // falls back: cancels against 10 ... then
        line.AddEdge(10);  // black again from 10
        line.AddEdge(500); // past the width: ends the line
        e.ProcessLine(line);
        e.Process(st);
        e.EndPage();
        std::vector<uint8_t> out(4096);
        // Two short lines stay far below the threshold of 4096, so nothing had to be fetched
        // earlier and one request after EndPage takes the whole page.
        e.Process(st);
        uint32_t got = 0;
        e.GetEncodedData(out.data(), 4096, got);
        out.resize(got);
        EXPECT_TRUE(ToRaster(Decode(out, enc, 100, IMG_BO_LSB_FIRST), 100) == page);
    }
}

// The decoder starts on a line only when enough bytes are there for the longest code that line
// could have, so it need not stop halfway through. Feeding single bytes shows the exact count at
// which the first line appears.
TEST(Decoder, WaitsForAWorstCaseLineOfInput) {
    const Raster page = MixedPage(1728, 30, 4);
    for (IMG_ENCODING enc :
         {IMG_ENC_MH, IMG_ENC_MR, IMG_ENC_MMR, IMG_ENC_RASTER_VRES, IMG_ENC_BILEVEL}) {
        const auto bytes = Encode(page, enc, IMG_BO_LSB_FIRST);
        // For MH the worst line alternates single pixels: white 1 takes 6 bits and black 1 takes
        // 3, which is 9 bits for 2 pixels or 9 * width / 16 bytes, here 972. The others come to
        // 218 for IMG_ENC_RASTER_VRES, 216 for IMG_ENC_BILEVEL and 1404 for MR and MMR.
        const uint32_t worst = enc == IMG_ENC_MH            ? (9 * 1728 + 15) / 16
                               : enc == IMG_ENC_RASTER_VRES ? (1728 + 19) / 8
                               : enc == IMG_ENC_BILEVEL     ? (1728 + 7) / 8
                                                            : (13 * 1728 + 15) / 16;
        // Keeps the feeding loop inside the data up to the expected count, and makes sure that the
        // wait ends by that count and not by the end of the input.
        ASSERT_GT(bytes.size(), worst);
        ImgLine line;
        ImgDecode dec;
        line.InitializeClass(1728);
        ASSERT_TRUE(dec.InitializePage(enc, 1728, IMG_BO_LSB_FIRST, line));
        IMG_PROCESS_STS st = 0;
        size_t fed = 0;
        for (;;) {
            dec.Process(st);
            if (st != IMG_STS_NEED_INPUT)
                break;
            dec.ProcessInputBuffer(&bytes[fed++], 1);
        }
        EXPECT_EQ(st, IMG_STS_LINE_READY);
        EXPECT_EQ(fed, worst) << "enc " << enc;
    }
}

TEST(Decoder, MhDropsABadLineAndResynchronises) {
    // Line 2 of 3 gets a code that does not exist (twelve zeros would be an
    // EOL; "0000000001" is invalid); lines 1 and 3 come through.
    const std::string EOL = "000000000001";
    const std::string white = "010011011"
                              "00110101"; // 1728 white
    // A coded line opens with a white run, so a black one needs a white run of 0 first. That is
    // why its change list begins with a change at 0.
    const std::string black = "00110101"
                              "0000001100101"
                              "0000110111"; // 1728 black
    // The bad line begins with a valid white 2 (0111), so the error comes in the middle of a line,
    // where a black code is due. The decoder then skips ahead to the next EOL. The page ends with
    // three EOLs, not the six that T.4 uses as its end-of-page signal.
    const std::string bits = EOL + white + "0000000" + EOL + "0111" + "0000000001" + "000" + EOL +
                             black + EOL + EOL + EOL;
    const auto bytes = BitsLsbFirst(bits);
    const Decoded d = Decode(bytes, IMG_ENC_MH, 1728, IMG_BO_LSB_FIRST);
    ASSERT_EQ(d.lines.size(), 2u);
    EXPECT_EQ(d.lines[0], (std::vector<uint32_t>{1728}));
    EXPECT_EQ(d.lines[1], (std::vector<uint32_t>{0, 1728}));
    EXPECT_EQ(d.last, IMG_STS_PAGE_END);
}

TEST(Decoder, MrResynchronisesAtTheNextOneDimensionalLine) {
    Raster page = MixedPage(1728, 12, 8);
    auto bytes = Encode(page, IMG_ENC_MR, IMG_BO_LSB_FIRST);
    // Damage the second line (two-dimensional): lines 2 to 4 depend on it and
    // are skipped until the one-dimensional line 5.
    const Decoded good = Decode(bytes, IMG_ENC_MR, 1728, IMG_BO_LSB_FIRST);
    ASSERT_EQ(good.lines.size(), 12u);
    // Find line 2: the second EOL in the stream.
    const std::string all = [&] {
        std::string s;
        for (uint8_t b : bytes)
            for (int i = 0; i < 8; ++i)
                s += (b >> i) & 1 ? '1' : '0';
        return s;
    }();
    const size_t eol1 = all.find("000000000001");
    // The search can't hit coded data, since no valid run of codes holds eleven zeros in a row.
    // Fill before an EOL does no harm either, as the match has to end on the 1.
    const size_t eol2 = all.find("000000000001", eol1 + 12);
    std::string damaged = all;
    // The EOL takes 12 bits and the tag bit follows, so the first code of the line starts at
    // offset 13. Nine bits replace nine, which leaves all later lines where they were.
    damaged.replace(eol2 + 13, 9, "000000001"); // an extension code: an error in MR
    const Decoded d = Decode(BitsLsbFirst(damaged), IMG_ENC_MR, 1728, IMG_BO_LSB_FIRST);
    ASSERT_EQ(d.lines.size(), 9u);
    EXPECT_EQ(d.lines[0], good.lines[0]);
    // Three of the 12 lines are lost, so from index 1 on the result runs three lines behind:
    // d.lines[1] is good.lines[4], the fifth line of the page.
    for (size_t i = 1; i < 9; ++i)
        EXPECT_EQ(d.lines[i], good.lines[i + 3]) << i;
    EXPECT_EQ(d.last, IMG_STS_PAGE_END);
}

// MMR has no EOL between lines and builds each line on the one before, so there is no place to
// pick up again after an error. The lines already decoded are still delivered.
TEST(Decoder, MmrWithABadCodeIsAbandoned) {
    // Two white lines (V0 each), then "0000001", which is no mode code.
    const auto bytes = BitsLsbFirst("1"
                                    "1"
                                    "0000001"
                                    "0000000000000000");
    const Decoded d = Decode(bytes, IMG_ENC_MMR, 1728, IMG_BO_LSB_FIRST);
    EXPECT_EQ(d.lines.size(), 2u);
    EXPECT_EQ(d.last, IMG_STS_DATA_ERROR);
}

// Whatever the coding, the lines before the cut come out unchanged and the broken one is not
// reported. Only the final status differs: the codings in the table end either as a normal page
// end or as a data error.
TEST(Decoder, InputCutMidLine) {
    const Raster page = MixedPage(1728, 20, 6);
    struct Case {
        IMG_ENCODING enc;
        IMG_PROCESS_STS last;
    };
    for (const Case c :
         {Case{IMG_ENC_MH, IMG_STS_PAGE_END}, Case{IMG_ENC_MR, IMG_STS_PAGE_END},
          Case{IMG_ENC_RASTER, IMG_STS_PAGE_END}, Case{IMG_ENC_MMR, IMG_STS_DATA_ERROR},
          Case{IMG_ENC_BILEVEL, IMG_STS_DATA_ERROR}}) {
        const auto bytes = Encode(page, c.enc, IMG_BO_LSB_FIRST);
        const Decoded full = Decode(bytes, c.enc, 1728, IMG_BO_LSB_FIRST);
        ASSERT_EQ(full.lines.size(), 20u);
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2 + 1);
        const Decoded d = Decode(cut, c.enc, 1728, IMG_BO_LSB_FIRST);
        EXPECT_EQ(d.last, c.last) << "enc " << c.enc;
        ASSERT_GT(d.lines.size(), 0u);
        ASSERT_LT(d.lines.size(), 20u);
        for (size_t i = 0; i < d.lines.size(); ++i)
            EXPECT_EQ(d.lines[i], full.lines[i]) << "enc " << c.enc << " line " << i;
    }
}

// The runs add up to 2000 pixels on a line of 1728. The decoder must reject them, not clip them to
// the width, and what follows depends on whether the coding has an EOL to search for.
TEST(Decoder, RunsPastTheWidth) {
    // White 1000 + black 1000 on a 1728 line: 960 + 40 of each colour.
    const std::string runs = "011010100"
                             "00101001"
                             "0000001110011"
                             "000001101100";
    // MH: the line is dropped; the next line decodes.
    const std::string EOL = "000000000001";
    const std::string bits = EOL + runs + "000" + EOL +
                             "010011011"
                             "00110101" +
                             EOL + EOL;
    Decoded d = Decode(BitsLsbFirst(bits), IMG_ENC_MH, 1728, IMG_BO_LSB_FIRST);
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0], (std::vector<uint32_t>{1728}));
    EXPECT_EQ(d.last, IMG_STS_PAGE_END);
    // MMR: in horizontal mode the same runs end the page.
    d = Decode(BitsLsbFirst("001" + runs + std::string(16, '0')), IMG_ENC_MMR, 1728,
               IMG_BO_LSB_FIRST);
    EXPECT_EQ(d.lines.size(), 0u);
    EXPECT_EQ(d.last, IMG_STS_DATA_ERROR);
}

TEST(Decoder, FloodsOfEolCodesEndThePage) {
    std::string eols;
    for (int i = 0; i < 2000; ++i)
        eols += "000000000001";
    for (IMG_ENCODING enc : {IMG_ENC_MH, IMG_ENC_MMR}) {
        const Decoded d = Decode(BitsLsbFirst(eols), enc, 1728, IMG_BO_LSB_FIRST, 16);
        EXPECT_EQ(d.lines.size(), 0u);
        EXPECT_EQ(d.last, IMG_STS_PAGE_END) << enc;
    }
    // In these two codings a tag bit follows each EOL, so the flood is made of 13-bit groups with
    // tag 1, the form their end-of-page signal uses.
    std::string eol1;
    for (int i = 0; i < 2000; ++i)
        eol1 += "0000000000011";
    for (IMG_ENCODING enc : {IMG_ENC_MR, IMG_ENC_RASTER}) {
        const Decoded d = Decode(BitsLsbFirst(eol1), enc, 1728, IMG_BO_LSB_FIRST, 16);
        EXPECT_EQ(d.lines.size(), 0u);
        EXPECT_EQ(d.last, IMG_STS_PAGE_END) << enc;
    }
    // Zeros without end: no EOL is ever completed.
    const std::vector<uint8_t> zeros(100000, 0);
    for (IMG_ENCODING enc : {IMG_ENC_MH, IMG_ENC_MR, IMG_ENC_MMR, IMG_ENC_RASTER}) {
        const Decoded d = Decode(zeros, enc, 1728, IMG_BO_LSB_FIRST, 4096);
        EXPECT_EQ(d.lines.size(), 0u);
        // Decoded::last starts at 0, so any other value means that the decoder came to an end by
        // itself. Which of the two end states it picks is left open here.
        EXPECT_NE(d.last, 0u) << enc;
    }
}

TEST(Decoder, RandomBytesEndThePageInBoundedWork) {
    // The fixed seed gives the same junk on every run, so the encoding and round in a failure
    // message are enough to reproduce it.
    std::mt19937 rng(42);
    for (IMG_ENCODING enc : kLineCodings) {
        for (int round = 0; round < 20; ++round) {
            std::vector<uint8_t> junk(1 + rng() % 20000);
            for (auto& b : junk)
                b = static_cast<uint8_t>(rng());
            const uint32_t width = 1 + rng() % 3000;
            const Decoded d = Decode(junk, enc, width, IMG_BO_MSB_FIRST, 1 + rng() % 5000);
            ASSERT_TRUE(d.last == IMG_STS_PAGE_END || d.last == IMG_STS_DATA_ERROR)
                << "enc " << enc << " round " << round << " calls " << d.calls;
            for (const auto& l : d.lines) {
                // Every reported line is a well-formed rising list ending at the width.
                ASSERT_FALSE(l.empty());
                EXPECT_EQ(l.back(), width);
                for (size_t i = 1; i < l.size(); ++i)
                    EXPECT_LT(l[i - 1], l[i]);
            }
        }
    }
}

TEST(Decoder, IgnoresInputAfterThePageEnd) {
    const Raster page = MixedPage(64, 3, 1);
    auto bytes = Encode(page, IMG_ENC_MH, IMG_BO_LSB_FIRST);
    ImgLine line;
    ImgDecode dec;
    line.InitializeClass(64);
    ASSERT_TRUE(dec.InitializePage(IMG_ENC_MH, 64, IMG_BO_LSB_FIRST, line));
    ASSERT_TRUE(dec.ProcessInputBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())));
    // The empty block marks the end of the input. Without it the decoder would wait for the 36
    // bytes of a worst-case line (9 * 64 / 16) that the short tail of the page can't supply.
    ASSERT_TRUE(dec.ProcessInputBuffer(nullptr, 0));
    IMG_PROCESS_STS st = 0;
    int lines = 0;
    for (dec.Process(st); st == IMG_STS_LINE_READY; dec.Process(st)) {
        ++lines;
        line.UpdateReferenceLine();
    }
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(st, IMG_STS_PAGE_END);
    // Late input is accepted with a return of 1 but starts nothing: the next Process repeats the
    // page end, and EndPage still reports no error.
    EXPECT_EQ(dec.ProcessInputBuffer(bytes.data(), 4), 1);
    dec.Process(st);
    EXPECT_EQ(st, IMG_STS_PAGE_END);
    int error = -1;
    EXPECT_EQ(dec.EndPage(error), 1);
    EXPECT_EQ(error, 0);
}

TEST(Decoder, RefusesEncodingsWithoutALineDecoder) {
    ImgLine line;
    ImgDecode dec;
    line.InitializeClass(64);
    for (IMG_ENCODING enc : {IMG_ENC_GRAY8, IMG_ENC_RGB24, IMG_ENC_OPAQUE, 264u})
        EXPECT_EQ(dec.InitializePage(enc, 64, IMG_BO_LSB_FIRST, line), 0);
    // The line object must have been set up for the same width as the page, since the decoder
    // writes its changes into it.
    EXPECT_EQ(dec.InitializePage(IMG_ENC_MH, 65, IMG_BO_LSB_FIRST, line), 0) << "width differs";
    // None of the calls above opened a page, so both input and Process are turned down with 0.
    EXPECT_EQ(dec.ProcessInputBuffer("x", 1), 0);
    IMG_PROCESS_STS st = 0;
    EXPECT_EQ(dec.Process(st), 0);
}

TEST(Decoder, ReadsEolsWithAnyFillAndPagesWithoutRtc) {
    // Fill zeros before EOLs of any length, no end-of-page codes.
    const std::string white = "010011011"
                              "00110101";
    // The 40 zeros and the 1 form a single EOL: 11 zeros belong to the code and the other 29 are
    // fill. After the second line come just three zero bits, so the end of the input has to end
    // the page.
    const std::string bits =
        "000000000001" + white + std::string(40, '0') + "1" + white + std::string(3, '0');
    const Decoded d = Decode(BitsLsbFirst(bits), IMG_ENC_MH, 1728, IMG_BO_LSB_FIRST);
    EXPECT_EQ(d.lines.size(), 2u);
    EXPECT_EQ(d.last, IMG_STS_PAGE_END);
}

TEST(Decoder, EndlessZeroRunsEndTheLine) {
    // White 0, black 0, ... never moves along the line: with more runs than
    // a line can hold the line is bad (even though white 1728 follows), and
    // the decoder finds the next line after the EOL.
    const std::string white = "010011011"
                              "00110101";
    std::string bits = "000000000001";
    // This makes 6000 runs of length 0, well past the 1729 that a line of 1728 pixels may hold,
    // and the small blocks of 64 bytes spread them over many calls.
    for (int i = 0; i < 3000; ++i)
        bits += "00110101"
                "0000110111";
    bits += white + "000000000001" + white +
            "000000000001"
            "000000000001";
    const Decoded d = Decode(BitsLsbFirst(bits), IMG_ENC_MH, 1728, IMG_BO_LSB_FIRST, 64);
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0], (std::vector<uint32_t>{1728}));
    EXPECT_EQ(d.last, IMG_STS_PAGE_END);
}

TEST(Decoder, ZeroRunsCountTowardsTheRunsOfALine) {
    // A 16-pixel MH line of `zeros` runs of length 0 (white 0, black 0, ...),
    // then runs of 1 pixel and a last run of `last` pixels: short runs are
    // read several at a time, and those must count with the zero runs before
    // them. Up to w + 1 = 17 runs the line is good; one more and it is
    // dropped (the next line decodes).
    const std::string white[4] = {"00110101", "000111", "0111", "1000"};
    const std::string black[4] = {"0000110111", "010", "11", "10"};
    const std::string EOL = "000000000001";
    struct Case {
        int zeros;
        int last;
    };
    // The number of runs is zeros + (16 - last) + 1, so a line is good exactly when zeros is not
    // above last. Case{2, 2} has 2 + 14 + 1 = 17 runs and passes; Case{2, 1} has 2 + 15 + 1 = 18
    // and is dropped. The pairs lie on both sides of that edge for different numbers of leading
    // zero runs.
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{1, 1}, Case{2, 2}, Case{2, 1}, Case{3, 3},
                         Case{3, 2}, Case{4, 3}, Case{6, 1}, Case{8, 3}}) {
        std::string line;
        for (int i = 0; i < c.zeros; ++i)
            line += i % 2 ? black[0] : white[0];
        // An odd number of zero runs leaves a change at 0: black comes next.
        bool isBlack = c.zeros % 2 == 1;
        std::vector<uint32_t> want;
        if (isBlack)
            want.push_back(0);
        const int ones = 16 - c.last;
        // Run i covers one pixel and ends at position i + 1, which is the change it adds. The last
        // run then ends at 16, the width.
        for (int i = 0; i < ones; ++i, isBlack = !isBlack) {
            line += isBlack ? black[1] : white[1];
            want.push_back(uint32_t(i + 1));
        }
        line += isBlack ? black[c.last] : white[c.last];
        want.push_back(16);
        const int runs = c.zeros + ones + 1;
        // Next line: white 1, black 1, white 14.
        const std::string bits = EOL + line + EOL + white[1] + black[1] + "110100" + EOL + EOL;
        const Decoded d = Decode(BitsLsbFirst(bits), IMG_ENC_MH, 16, IMG_BO_LSB_FIRST);
        const std::vector<uint32_t> next = {1, 2, 16};
        const std::string at =
            std::to_string(c.zeros) + " zero runs, " + std::to_string(runs) + " runs";
        if (runs <= 17) {
            ASSERT_EQ(d.lines.size(), 2u) << at;
            EXPECT_EQ(d.lines[0], want) << at;
            EXPECT_EQ(d.lines[1], next) << at;
        } else {
            // Only the line after it is left, which shows that the overlong line was dropped whole
            // and the search for the next EOL still worked.
            ASSERT_EQ(d.lines.size(), 1u) << at;
            EXPECT_EQ(d.lines[0], next) << at;
        }
    }
}

TEST(Decoder, MrFollowsTheTagBitWhateverTheKFactor) {
    // Another writer's MR page: one one-dimensional line, then seven
    // two-dimensional lines in a row (K = 8), then a one-dimensional line.
    // A two-dimensional line before the first one-dimensional line has no
    // reference and is passed over by the search for EOL plus tag 1.
    const std::string EOL = "000000000001";
    const std::string white1D = "010011011"
                                "00110101"; // 1728 white
    const std::string black100 = "001"      // horizontal: white 100, black 100
                                 "11011"
                                 "00010101" // 64 + 36 white
                                 "0000001111"
                                 "000011010100"  // 64 + 36 black
                                 "1";            // V0 to the end
    std::string bits = EOL + "0" + "1" + "0000"; // a leading 2D line, skipped
    bits += EOL + "1" + white1D;
    // Even passes code the band in horizontal mode, which gives its run lengths outright; odd
    // passes are three V0 codes that copy the changes 100, 200 and 1728 from the line above. An
    // odd line is therefore right only if its reference is.
    for (int i = 0; i < 7; ++i)
        bits += "000" + EOL + "0" + (i % 2 ? std::string("111") : black100);
    bits += EOL + "1" + white1D + EOL + "1" + EOL + "1";
    const Decoded d = Decode(BitsLsbFirst(bits), IMG_ENC_MR, 1728, IMG_BO_LSB_FIRST);
    ASSERT_EQ(d.lines.size(), 9u);
    EXPECT_EQ(d.last, IMG_STS_PAGE_END);
    const std::vector<uint32_t> white = {1728};
    const std::vector<uint32_t> band = {100, 200, 1728};
    EXPECT_EQ(d.lines[0], white);
    for (size_t i = 1; i < 8; ++i)
        EXPECT_EQ(d.lines[i], band) << i; // three V0 repeat the band on odd lines
    EXPECT_EQ(d.lines[8], white);
}

TEST(Decoder, DeviceRasterTakesAnUncompressedLineFromTheTwoDimensionalTable) {
    // After EOL with tag 0 the extension code announces a raw line in the
    // device raster coding; in MR the same bits are a bad line.
    const std::string EOL = "000000000001";
    const std::string raw = "1111000000000000";                     // 16 pixels: black 0-3
    // The two 1 bits in front of the first EOL belong to no line and are passed over. With the
    // fill bits, the raw pixels begin at bit 48 of the stream, on a 16-bit boundary.
    const std::string bits = "11" + EOL + "1" + "101010" + "000" +  // white 16
                             "00" + EOL + "0" + "000000001" + raw + // escaped line
                             "00" + EOL + "0" + "111" + "000" +     // V0 three times
                             EOL + "1" + EOL + "1";
    Decoded d = Decode(BitsLsbFirst(bits), IMG_ENC_RASTER, 16, IMG_BO_LSB_FIRST);
    ASSERT_EQ(d.lines.size(), 3u);
    EXPECT_EQ(d.lines[0], (std::vector<uint32_t>{16}));
    // The raw line is black in pixels 0 to 3, so it changes at 0 and 4. The next line copies these
    // with V0 codes, which proves that a raw line also serves as a reference.
    EXPECT_EQ(d.lines[1], (std::vector<uint32_t>{0, 4, 16}));
    EXPECT_EQ(d.lines[2], (std::vector<uint32_t>{0, 4, 16}));
    EXPECT_EQ(d.last, IMG_STS_PAGE_END);

    // In MR the decoder looks for an EOL with tag 1 after the error. The V0 line has tag 0 and is
    // skipped, and the next tag 1 already belongs to the end of the page.
    d = Decode(BitsLsbFirst(bits), IMG_ENC_MR, 16, IMG_BO_LSB_FIRST);
    ASSERT_EQ(d.lines.size(), 1u) << "the bad line and the line built on it are dropped";
    EXPECT_EQ(d.lines[0], (std::vector<uint32_t>{16}));
    EXPECT_EQ(d.last, IMG_STS_PAGE_END);
}
