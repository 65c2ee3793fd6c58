// libtiff as the judge: tiffinfo and tiffdump read our container and its
// private tags, tiffcp decodes our MH, MR and MMR pages to the pixels we
// coded (compared through PIL), and we decode the G3 and G4 pages that
// tiffcp writes in either fill order.
#include "codectest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvl::pagecodec::codectest;

namespace {

void RequireTools() {
    for (const char* tool : {"tiffinfo", "tiffdump", "tiffcp", orvltest::kPython})
        ASSERT_TRUE(orvltest::have_program(tool)) << tool << " is needed (scripts/deps.sh)";
}

struct PageInput {
    IMG_ENCODING enc;
    IMG_BIT_ORDER order;
    Raster raster;
};

// Writes the pages into a new container; page `lriPage` (1-based) gets a
// low-resolution block. Gives the block's offset.
uint32_t WriteContainer(const std::string& path, const std::vector<PageInput>& pages,
                        uint32_t lriPage = 0) {
    ImgFileRaw f;
    int error = 0;
    EXPECT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    uint32_t lriAt = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        const PageInput& p = pages[i];
        const auto data = Encode(p.raster, p.enc, p.order);
        EXPECT_TRUE(f.InitializePageWrite(static_cast<uint32_t>(i + 1), p.enc, p.raster.width, 204,
                                          196, p.order, error));
        EXPECT_TRUE(f.WritePageData(data.data(), static_cast<uint32_t>(data.size()), error));
        EXPECT_TRUE(f.SetLineCount(p.raster.height));
        EXPECT_TRUE(f.EndPage(error));
        if (i + 1 == lriPage) {
            f.GetFileLength(lriAt);
            const std::vector<uint8_t> bitmap(28 * 13, 0xAA);
            EXPECT_TRUE(f.WriteLRI(IMG_LRI_STRUCT{100, 13, 0, 2},
                                   static_cast<uint32_t>(bitmap.size()), bitmap.data(), error));
        }
    }
    EXPECT_TRUE(f.Close(1, error));
    return lriAt;
}

// Decodes page n of a container with our reader.
Raster ReadOurs(const std::string& path, uint32_t page, IMG_ENCODING* enc = nullptr,
                IMG_BIT_ORDER* order = nullptr) {
    ImgFileRaw f;
    int error = 0;
    Raster none;
    if (!f.Open(path.c_str(), IMG_OPEN_READ, error) || !f.SelectPage(page, error)) {
        ADD_FAILURE() << "page " << page << " of " << path << ": code " << error;
        return none;
    }
    IMG_ENCODING e = 0;
    IMG_BIT_ORDER o = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    f.GetPageEncoding(e);
    f.GetPageBitOrder(o);
    f.GetPageDimensions(width, height);
    if (enc)
        *enc = e;
    if (order)
        *order = o;
    std::vector<uint8_t> data;
    uint8_t block[4096];
    uint32_t got = 0;
    while (f.ReadPageData(block, sizeof block, got) && got)
        data.insert(data.end(), block, block + got);
    f.Close(1, error);
    const Decoded d = Decode(data, e, width, o);
    EXPECT_EQ(d.last, IMG_STS_PAGE_END) << path;
    return ToRaster(d, width);
}

} // namespace

TEST(Interop, LibtiffReadsOurContainer) {
    RequireTools();
    orvltest::TempDir dir;
    const std::string ours = dir.file("ours.tif");
    const std::vector<PageInput> pages = {
        {IMG_ENC_MH, IMG_BO_MSB_FIRST, MixedPage(1728, 90, 1)},
        {IMG_ENC_MR, IMG_BO_LSB_FIRST, MixedPage(1728, 90, 2)},
        {IMG_ENC_MMR, IMG_BO_MSB_FIRST, MixedPage(1728, 90, 3)},
        {IMG_ENC_MMR, IMG_BO_LSB_FIRST, MixedPage(2560, 70, 4)},
        {IMG_ENC_BILEVEL, IMG_BO_MSB_FIRST, MixedPage(1728, 90, 5)},
    };
    const uint32_t lriAt = WriteContainer(ours, pages, 3);

    const auto info = orvltest::run({"tiffinfo", ours});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(Count(info.out, "=== TIFF directory"), 5u);
    EXPECT_EQ(Count(info.out, "Image Width: 1728 Image Length: 90"), 4u);
    EXPECT_EQ(Count(info.out, "Image Width: 2560 Image Length: 70"), 1u);
    EXPECT_EQ(Count(info.out, "Resolution: 204, 196 pixels/inch"), 5u);
    EXPECT_EQ(Count(info.out, "Compression Scheme: CCITT Group 3"), 2u);
    EXPECT_EQ(Count(info.out, "Compression Scheme: CCITT Group 4"), 2u);
    EXPECT_EQ(Count(info.out, "Compression Scheme: None"), 1u);
    EXPECT_EQ(Count(info.out, "Group 3 Options: EOL padding (4 = 0x4)"), 1u);
    EXPECT_EQ(Count(info.out, "Group 3 Options: 2-d encoding+EOL padding (5 = 0x5)"), 1u);
    EXPECT_EQ(Count(info.out, "FillOrder: lsb-to-msb"), 2u);
    EXPECT_EQ(Count(info.out, "Tag 65521: " + std::to_string(lriAt)), 1u);
    EXPECT_EQ(Count(info.out, "Tag 65522: " + std::to_string(28 * 13 + 8)), 1u);
    EXPECT_EQ(Count(info.out, "Tag 65521: 0\n"), 4u);

    const auto dump = orvltest::run({"tiffdump", ours});
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    EXPECT_EQ(Count(dump.out, "Magic: 0x4949 <little-endian>"), 1u);
    EXPECT_EQ(Count(dump.out, "65521 (0xfff1) LONG (4) 1<"), 5u);
    EXPECT_EQ(Count(dump.out, "65522 (0xfff2) LONG (4) 1<"), 5u);
    EXPECT_EQ(Count(dump.out, "65521 (0xfff1) LONG (4) 1<" + std::to_string(lriAt) + ">"), 1u);
    EXPECT_EQ(Count(dump.out, "Compression (259) SHORT (3) 1<4>"), 2u);
    EXPECT_EQ(Count(dump.out, "Group3Options (292) LONG (4) 1<4>"), 1u);

    // libtiff decodes every page: uncompressed copies, loaded by PIL.
    const std::string plain = dir.file("plain.tif");
    const auto cp = orvltest::run({"tiffcp", "-c", "none", "-f", "msb2lsb", ours, plain});
    ASSERT_EQ(cp.exit_code, 0) << cp.err;
    const std::vector<Raster> seen = PilPages(plain, dir.file("page"));
    ASSERT_EQ(seen.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_TRUE(seen[i] == pages[i].raster) << "page " << i + 1;
}

TEST(Interop, WeReadWhatLibtiffWrites) {
    RequireTools();
    orvltest::TempDir dir;
    for (uint32_t width : {1728u, 3000u}) {
        const Raster raster = MixedPage(width, 80, width);
        const std::string source = dir.file("source.tif");
        WriteContainer(source, {{IMG_ENC_BILEVEL, IMG_BO_MSB_FIRST, raster}});
        struct Case {
            const char* compression;
            IMG_ENCODING enc;
        };
        for (const Case c :
             {Case{"g3:1d", IMG_ENC_MH}, Case{"g3:1d:fill", IMG_ENC_MH}, Case{"g3:2d", IMG_ENC_MR},
              Case{"g3:2d:fill", IMG_ENC_MR}, Case{"g4", IMG_ENC_MMR}}) {
            for (const char* fill : {"lsb2msb", "msb2lsb"}) {
                const std::string made = dir.file(std::string("made-") + fill + ".tif");
                const auto cp = orvltest::run({"tiffcp", "-c", c.compression, "-f", fill, "-r",
                                               std::to_string(raster.height), source, made});
                ASSERT_EQ(cp.exit_code, 0) << cp.err;
                IMG_ENCODING enc = 0;
                IMG_BIT_ORDER order = 0;
                const Raster back = ReadOurs(made, 1, &enc, &order);
                EXPECT_EQ(enc, c.enc) << c.compression;
                EXPECT_EQ(order,
                          std::string(fill) == "lsb2msb" ? IMG_BO_LSB_FIRST : IMG_BO_MSB_FIRST);
                EXPECT_TRUE(back == raster) << c.compression << " " << fill << " width " << width
                                            << ": " << back.height << " lines";

                // Its directory lacks the private tags: no block can be added.
                ImgFileRaw f;
                int error = 0;
                ASSERT_TRUE(f.Open(made.c_str(), IMG_OPEN_READWRITE, error));
                ASSERT_TRUE(f.SelectPage(1, error));
                IMG_RES_UNITS unit = 0;
                uint32_t x = 0;
                uint32_t y = 0;
                f.GetPageResolution(unit, x, y);
                EXPECT_EQ(x, 204000u);
                EXPECT_EQ(y, 196000u);
                const uint8_t bitmap[8] = {};
                EXPECT_EQ(f.WriteLRI(IMG_LRI_STRUCT{4, 4, 0, 2}, 8, bitmap, error), 0);
                EXPECT_EQ(error, IMG_ERR_LRI);
                f.Close(1, error);
            }
        }
    }
}

TEST(Interop, ForeignPagesWeDoNotTake) {
    RequireTools();
    orvltest::TempDir dir;
    const Raster raster = MixedPage(1728, 40, 7);
    const std::string source = dir.file("source.tif");
    WriteContainer(source, {{IMG_ENC_BILEVEL, IMG_BO_MSB_FIRST, raster}});
    struct Case {
        std::vector<std::string> options;
        int open;
        int select;
    };
    const std::vector<Case> cases = {
        {{"-c", "g4", "-r", "10"}, 0, IMG_ERR_FORMAT},       // four strips
        {{"-c", "lzw", "-r", "40"}, 0, IMG_ERR_FORMAT},      // unknown compression
        {{"-c", "g4", "-r", "40", "-B"}, IMG_ERR_FORMAT, 0}, // big-endian
    };
    for (const auto& c : cases) {
        const std::string made = dir.file("made.tif");
        std::vector<std::string> argv = {"tiffcp"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(source);
        argv.push_back(made);
        const auto cp = orvltest::run(argv);
        ASSERT_EQ(cp.exit_code, 0) << cp.err;
        ImgFileRaw f;
        int error = 0;
        if (!f.Open(made.c_str(), IMG_OPEN_READ, error)) {
            EXPECT_EQ(error, c.open) << c.options[1];
            continue;
        }
        EXPECT_EQ(c.open, 0) << c.options[1];
        EXPECT_EQ(f.SelectPage(1, error), 0) << c.options[1];
        EXPECT_EQ(error, c.select) << c.options[1];
        f.Close(1, error);
    }
}

// Rows whose changes lie 12 pixels apart, every other row with each change
// moved by -3 to 3: a coder must give every change of a moved row a
// vertical code against the row above (a1 - b1 is at most 3 and b2 lies
// beyond a1), and of the row after it the opposite one. The moves run
// through every ordered pair of the seven, at every offset from the row's
// start, so our decoder meets each pair of vertical codes in any position
// of its lookups, including a line's last code (vertical 0 at the width)
// after each of them. Further rows make a vertical code walk far along the
// row above, and equal rows make long runs of vertical 0 codes. libtiff
// codes the page; we must read it back.
TEST(Interop, WeReadEveryPairOfVerticalCodesLibtiffWrites) {
    RequireTools();
    orvltest::TempDir dir;
    constexpr uint32_t width = 1728;
    std::vector<int> moves;
    for (int a = -3; a <= 3; ++a)
        for (int b = -3; b <= 3; ++b) {
            moves.push_back(a);
            moves.push_back(b);
        }
    // A row from its changes.
    auto fromEdges = [&](const std::vector<uint32_t>& edges) {
        std::vector<uint32_t> runs;
        uint32_t at = 0;
        for (uint32_t edge : edges) {
            runs.push_back(edge - at);
            at = edge;
        }
        runs.push_back(width - at);
        return RowFromRuns(width, runs);
    };
    auto row = [&](size_t count, size_t rotate, bool moved) {
        std::vector<uint32_t> edges;
        for (size_t k = 0; k < count; ++k) {
            const int d = moved ? moves[(k + rotate) % moves.size()] : 0;
            edges.push_back(static_cast<uint32_t>(20 + 12 * int(k) + d));
        }
        return fromEdges(edges);
    };
    Raster raster;
    raster.width = width;
    for (size_t r = 0; r < 2 * moves.size(); ++r) {
        // An even and an odd number of changes: the line ends white or black.
        const size_t count = moves.size() - (r / 2) % 2;
        raster.rows.push_back(row(count, r / 2, r % 2 == 1));
    }
    // A horizontal code from 0 to 250 over a stretch of short runs of the
    // row above that ends at 250, then vertical codes: the first of them,
    // moved by each of -3 to 3, must walk the reference line past all
    // those runs (1 to 6 pairs of changes), and where it is moved right its
    // change lies within 3 of 250.
    for (uint32_t t = 1; t <= 6; ++t)
        for (int first = -3; first <= 3; ++first) {
            std::vector<uint32_t> above;
            for (uint32_t i = 0; i < 2 * t; ++i)
                above.push_back(250 - 4 * t + 2 + 2 * i);
            std::vector<uint32_t> below = {20, 250};
            for (uint32_t k = 0; k < 20; ++k) {
                above.push_back(400 + 12 * k);
                // The second move 0: the first two codes fit one lookup.
                const int d = k == 0 ? first : k == 1 ? 0 : moves[(k + t) % moves.size()];
                below.push_back(static_cast<uint32_t>(400 + 12 * int(k) + d));
            }
            raster.rows.push_back(fromEdges(above));
            raster.rows.push_back(fromEdges(below));
        }
    // Equal rows of 576 changes: runs of vertical 0 codes longer than any
    // window of bits the decoder holds.
    std::vector<uint32_t> runs(width / 3, 3);
    for (int r = 0; r < 3; ++r)
        raster.rows.push_back(RowFromRuns(width, runs));
    raster.height = static_cast<uint32_t>(raster.rows.size());
    const std::string source = dir.file("pairs.tif");
    WriteContainer(source, {{IMG_ENC_BILEVEL, IMG_BO_MSB_FIRST, raster}});
    for (const char* compression : {"g4", "g3:2d"}) {
        const std::string made = dir.file("made.tif");
        const auto cp = orvltest::run(
            {"tiffcp", "-c", compression, "-r", std::to_string(raster.height), source, made});
        ASSERT_EQ(cp.exit_code, 0) << cp.err;
        const Raster back = ReadOurs(made, 1);
        EXPECT_TRUE(back == raster) << compression << ": " << back.height << " lines";
    }
}

// Pass codes among vertical ones: rows of 12-pixel slots, each slot of a
// coded row either a change moved by -3 to 3 from the one of the row above
// (a vertical code) or no change under a two-pixel blob of the row above (a
// pass). The slots run through every ordered pair of the eight codes at
// every offset from the row's start, so our decoder meets a pass as either
// code of a lookup and in any position. libtiff codes the page; we must
// read it back.
TEST(Interop, WeReadPassCodesPairedWithVerticalCodesLibtiffWrites) {
    RequireTools();
    orvltest::TempDir dir;
    constexpr uint32_t width = 1728;
    constexpr int kPass = 4; // beside the moves -3 to 3
    std::vector<int> codes;
    for (int a = -3; a <= kPass; ++a)
        for (int b = -3; b <= kPass; ++b) {
            codes.push_back(a);
            codes.push_back(b);
        }
    auto fromEdges = [&](const std::vector<uint32_t>& edges) {
        std::vector<uint32_t> runs;
        uint32_t at = 0;
        for (uint32_t edge : edges) {
            runs.push_back(edge - at);
            at = edge;
        }
        runs.push_back(width - at);
        return RowFromRuns(width, runs);
    };
    Raster raster;
    raster.width = width;
    for (size_t rotate = 0; rotate < 12; ++rotate) {
        // An even and an odd number of slots: the line ends white or black.
        const size_t count = codes.size() - rotate % 2;
        std::vector<uint32_t> above;
        std::vector<uint32_t> below;
        for (size_t k = 0; k < count; ++k) {
            const int code = codes[(k + rotate) % codes.size()];
            const uint32_t base = static_cast<uint32_t>(20 + 12 * k);
            if (code == kPass) {
                above.push_back(base + 5);
                above.push_back(base + 7);
            } else {
                above.push_back(base + 6);
                below.push_back(static_cast<uint32_t>(int(base) + 6 + code));
            }
        }
        raster.rows.push_back(fromEdges(above));
        raster.rows.push_back(fromEdges(below));
    }
    raster.height = static_cast<uint32_t>(raster.rows.size());
    const std::string source = dir.file("passes.tif");
    WriteContainer(source, {{IMG_ENC_BILEVEL, IMG_BO_MSB_FIRST, raster}});
    for (const char* compression : {"g4", "g3:2d"}) {
        const std::string made = dir.file("made.tif");
        const auto cp = orvltest::run(
            {"tiffcp", "-c", compression, "-r", std::to_string(raster.height), source, made});
        ASSERT_EQ(cp.exit_code, 0) << cp.err;
        const Raster back = ReadOurs(made, 1);
        EXPECT_TRUE(back == raster) << compression << ": " << back.height << " lines";
    }
}

// Screened rows (as of a halftone): on such rows most codes are vertical,
// with passes and horizontal codes among them, and the coder takes its path
// for dense rows. Our MMR must be libtiff's byte for byte, read as the raw
// strip of the page tiffcp codes from the same pixels.
TEST(Interop, OurMmrOfScreenedRowsIsLibtiffs) {
    RequireTools();
    orvltest::TempDir dir;
    for (uint32_t width : {1728u, 1000u}) {
        Raster raster;
        raster.width = width;
        uint32_t seed = width;
        for (uint32_t y = 0; y < 90; ++y) {
            std::vector<uint8_t> row((width + 7) / 8, 0);
            for (uint32_t x = 0; x < width; ++x) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t dot = 2 + (x / 97 + y / 3) % 5;
                bool black = (x * 5 + y * 3) % 11 < dot;
                if ((seed >> 24) < 6) // a dot lost or grown now and then
                    black = !black;
                if ((x / 150 + y / 7) % 9 == 4) // white stretches: horizontal codes
                    black = false;
                if (black)
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
            raster.rows.push_back(row);
        }
        raster.height = static_cast<uint32_t>(raster.rows.size());
        const std::string source = dir.file("screen.tif");
        WriteContainer(source, {{IMG_ENC_BILEVEL, IMG_BO_MSB_FIRST, raster}});
        const std::string made = dir.file("screen_g4.tif");
        const auto cp = orvltest::run(
            {"tiffcp", "-c", "g4", "-r", std::to_string(raster.height), source, made});
        ASSERT_EQ(cp.exit_code, 0) << cp.err;
        const auto strip =
            orvltest::run({orvltest::kPython, "-c",
                           "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                           "data = open(sys.argv[1], 'rb').read()\n"
                           "sys.stdout.buffer.write(b''.join(data[o:o + n] for o, n in "
                           "zip(im.tag_v2[273], im.tag_v2[279])))\n",
                           made});
        ASSERT_EQ(strip.exit_code, 0) << strip.err;
        const std::vector<uint8_t> theirs(strip.out.begin(), strip.out.end());
        const std::vector<uint8_t> ours = Encode(raster, IMG_ENC_MMR, IMG_BO_MSB_FIRST);
        // libtiff pads the end to a byte, we to 16 bits.
        ASSERT_FALSE(theirs.empty());
        const std::vector<uint8_t> pad(ours.size() - std::min(ours.size(), theirs.size()), 0);
        EXPECT_TRUE(ours.size() - theirs.size() <= 1 &&
                    std::equal(theirs.begin(), theirs.end(), ours.begin()) &&
                    std::equal(pad.begin(), pad.end(), ours.end() - pad.size()))
            << "width " << width << ": " << ours.size() << " bytes, libtiff " << theirs.size();
    }
}
