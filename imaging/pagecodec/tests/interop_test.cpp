// libtiff as the judge: tiffinfo and tiffdump read our container and its
// private tags, tiffcp decodes our MH, MR and MMR pages to the pixels we
// coded (compared through PIL), and we decode the G3 and G4 pages that
// tiffcp writes in either fill order.
#include "codectest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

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
