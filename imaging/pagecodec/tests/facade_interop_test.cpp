// libtiff and PIL as the judges of what the facades write: a page stored as
// MMR, read back through ImgXFile as MH and written into a new container by
// the facade, decodes in libtiff to the original pixels; so do pages the
// facade converts on write, and a rescaled read matches the converter.
#include "facadetest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <utility>

using namespace orvl::pagecodec::codectest;
using namespace orvl::pagecodec::facadetest;

namespace {

void RequireTools() {
    for (const char* tool : {"tiffinfo", "tiffcp", orvltest::kPython})
        ASSERT_TRUE(orvltest::have_program(tool)) << tool << " is needed (scripts/deps.sh)";
}

// libtiff decodes every page to an uncompressed copy, which PIL loads.
std::vector<Raster> LibtiffPages(const orvltest::TempDir& dir, const std::string& tif) {
    const std::string plain = dir.file("plain.tif");
    const auto cp = orvltest::run({"tiffcp", "-c", "none", "-f", "msb2lsb", tif, plain});
    EXPECT_EQ(cp.exit_code, 0) << cp.err;
    return PilPages(plain, dir.file("page"));
}

} // namespace

TEST(FacadeInterop, MmrPageReadAsMhDecodesInLibtiff) {
    RequireTools();
    orvltest::TempDir dir;
    const std::string source = dir.file("mmr.tif");
    const std::string made = dir.file("mh.tif");
    const Raster page = MixedPage(1728, 120, 61);
    const Raster wide = MixedPage(2560, 50, 62);
    int error = 0;
    {
        // The pages go in as raw rows and are stored as MMR by the facade.
        ImgXFile f;
        ASSERT_TRUE(f.Open(source.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
        ASSERT_EQ(WritePage(f, 1,
                            {IMG_ENC_BILEVEL, IMG_ENC_MMR, 1728, 0, IMG_RES_INCH, 204000, 196000,
                             IMG_BO_MSB_FIRST, IMG_BO_LSB_FIRST},
                            Packed(page)),
                  0);
        ASSERT_EQ(WritePage(f, 2,
                            {IMG_ENC_BILEVEL, IMG_ENC_MMR, 2560, 0, IMG_RES_INCH, 200000, 200000,
                             IMG_BO_MSB_FIRST, IMG_BO_MSB_FIRST},
                            Packed(wide)),
                  0);
        ASSERT_TRUE(f.Close(1, error));
    }
    const auto stored = LibtiffPages(dir, source);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0] == page);
    EXPECT_TRUE(stored[1] == wide);

    // Each page read as MH and written as it comes into a new container.
    ImgXFile in;
    ImgXFile out;
    ASSERT_TRUE(in.Open(source.c_str(), IMG_OPEN_READ, error));
    ASSERT_TRUE(out.Open(made.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    for (uint32_t n = 1; n <= 2; ++n) {
        ASSERT_TRUE(in.SelectPage(n, error));
        uint32_t width = 0;
        uint32_t lines = 0;
        IMG_RES_UNITS unit = 0;
        uint32_t x = 0;
        uint32_t y = 0;
        in.GetPageDimensions(width, lines);
        in.GetPageResolution(unit, x, y);
        ASSERT_TRUE(in.InitializePageRead(IMG_ENC_MH, IMG_BO_MSB_FIRST, error));
        ASSERT_TRUE(out.InitializePageWrite(n, IMG_ENC_MH, IMG_ENC_MH, width, lines, unit, x, y,
                                            IMG_BO_MSB_FIRST, IMG_BO_MSB_FIRST, error));
        std::vector<uint8_t> block(4096);
        for (;;) {
            uint32_t got = 0;
            ASSERT_TRUE(in.ReadPageData(block.data(), 4096, got, error)) << error;
            if (got == 0)
                break;
            ASSERT_TRUE(out.WritePageData(block.data(), got, error));
        }
        EXPECT_EQ(in.GetCompletionSts(), 1);
        ASSERT_TRUE(in.EndPageRead(error));
        ASSERT_TRUE(out.EndPage(error));
    }
    in.Close(1, error);
    ASSERT_TRUE(out.Close(1, error));

    const auto info = orvltest::run({"tiffinfo", made});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(Count(info.out, "Compression Scheme: CCITT Group 3"), 2u);
    EXPECT_EQ(Count(info.out, "Group 3 Options: EOL padding (4 = 0x4)"), 2u);
    EXPECT_EQ(Count(info.out, "Resolution: 204, 196 pixels/inch"), 1u);
    EXPECT_EQ(Count(info.out, "Image Width: 2560 Image Length: 50"), 1u);
    const auto seen = LibtiffPages(dir, made);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0] == page);
    EXPECT_TRUE(seen[1] == wide);
}

// A page read at half its resolution and stored by the facade: libtiff sees
// the converter's lines at 100 dpi.
TEST(FacadeInterop, RescaledReadStoredAsContainer) {
    RequireTools();
    orvltest::TempDir dir;
    const std::string source = dir.file("source.tif");
    const std::string made = dir.file("half.tif");
    const Raster page = MixedPage(1728, 160, 63);
    int error = 0;
    ImgXFile f;
    ASSERT_TRUE(f.Open(source.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    ASSERT_EQ(WritePage(f, 1, {IMG_ENC_BILEVEL, IMG_ENC_MR, 1728, 160}, Packed(page)), 0);
    ASSERT_TRUE(f.SelectPage(1, error));
    ASSERT_TRUE(f.InitializePageRead(IMG_ENC_MMR, IMG_BO_LSB_FIRST, 0, 0, IMG_RES_INCH, 100000,
                                     100000, error));
    const ReadResult r = ReadAll(f, 700);
    ASSERT_TRUE(r.ok) << r.error;
    f.EndPageRead(error);
    f.Close(1, error);

    ImgXFile out;
    ASSERT_TRUE(out.Open(made.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    // Line count 0: the facade counts the lines of the coded data.
    ASSERT_EQ(WritePage(out, 1,
                        {IMG_ENC_MMR, IMG_ENC_MMR, 864, 0, IMG_RES_INCH, 100000, 100000,
                         IMG_BO_LSB_FIRST, IMG_BO_LSB_FIRST},
                        r.data),
              0);
    ASSERT_TRUE(out.Close(1, error));

    const auto info = orvltest::run({"tiffinfo", made});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(Count(info.out, "Image Width: 864 Image Length: 80"), 1u) << info.out;
    EXPECT_EQ(Count(info.out, "Resolution: 100, 100 pixels/inch"), 1u);
    const auto alone =
        ConvertAlone(1, 160, 1728, 2, 200000, 200000, 100000, 100000, 0, 0, ChangeLists(page), {});
    const auto seen = LibtiffPages(dir, made);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0] == ToRaster(alone.lines, 864));
}

// Grey and colour pages written as they come: PIL reads the same samples.
TEST(FacadeInterop, GreyAndColourPagesAsWritten) {
    RequireTools();
    orvltest::TempDir dir;
    const std::string path = dir.file("samples.tif");
    const uint32_t w = 37;
    const uint32_t h = 11;
    const std::vector<uint8_t> grey = GreyPage(w, h, 1);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 13);
    ImgXFile f;
    int error = 0;
    ASSERT_TRUE(f.Open(path.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
    ASSERT_EQ(WritePage(f, 1, {IMG_ENC_GRAY8, IMG_ENC_GRAY8, w, 0}, grey, 5), 0);
    ASSERT_EQ(WritePage(f, 2, {IMG_ENC_RGB24, IMG_ENC_RGB24, w, 0}, rgb, 64), 0);
    ASSERT_TRUE(f.Close(1, error));
    const char* script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
for n in range(2):
    im.seek(n)
    sys.stdout.write('%s %d %d %s\n' % (im.mode, im.size[0], im.size[1], im.tobytes().hex()))
)";
    const auto r = orvltest::run({orvltest::kPython, "-c", script, path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto hex = [](const std::vector<uint8_t>& v) {
        static const char* digits = "0123456789abcdef";
        std::string s;
        for (uint8_t b : v) {
            s += digits[b >> 4];
            s += digits[b & 15];
        }
        return s;
    };
    const std::string want = "L 37 11 " + hex(grey) + "\nRGB 37 11 " + hex(rgb) + "\n";
    EXPECT_EQ(r.out, want);
}

namespace {

// The raster with black and white swapped.
Raster Inverted(Raster r) {
    for (auto& row : r.rows)
        for (uint8_t& b : row)
            b = uint8_t(~b);
    // Bits past the width stay 0.
    const uint32_t spare = (8 - r.width % 8) % 8;
    if (spare)
        for (auto& row : r.rows)
            row.back() &= uint8_t(0xFF << spare);
    return r;
}

// Page 1 of the file read through the facade in `enc`, decoded back to a
// raster where that is coded.
Raster ReadPage1(const std::string& path, IMG_ENCODING enc) {
    int error = 0;
    ImgXFile f;
    EXPECT_TRUE(f.Open(path.c_str(), IMG_OPEN_READ, error));
    EXPECT_TRUE(f.SelectPage(1, error));
    uint32_t width = 0, lines = 0;
    f.GetPageDimensions(width, lines);
    EXPECT_TRUE(f.InitializePageRead(enc, IMG_BO_MSB_FIRST, error)) << error;
    const ReadResult r = ReadAll(f);
    EXPECT_TRUE(r.ok) << r.error;
    f.EndPageRead(error);
    f.Close(1, error);
    return DecodePage(r.data, enc, width, IMG_BO_MSB_FIRST);
}

} // namespace

// Pages of other writers stored black-is-zero (PhotometricInterpretation 1)
// read as libtiff shows them, not inverted, in every encoding asked for.
TEST(FacadeInterop, BlackIsZeroFaxPagesOfOtherWritersReadTheRightWayRound) {
    RequireTools();
    ASSERT_TRUE(orvltest::have_program("tiffset")) << "tiffset is needed (scripts/deps.sh)";
    orvltest::TempDir dir;
    const Raster page = MixedPage(1728, 80, 77);
    // Our writer stores the inverted page white-is-zero; with the tag set to
    // black-is-zero the file shows the page itself.
    const std::string g4 = dir.file("g4.tif");
    int error = 0;
    {
        ImgXFile f;
        ASSERT_TRUE(f.Open(g4.c_str(), IMG_OPEN_CREATE | IMG_OPEN_READWRITE, error));
        ASSERT_EQ(WritePage(f, 1,
                            {IMG_ENC_BILEVEL, IMG_ENC_MMR, 1728, 0, IMG_RES_INCH, 200000, 200000,
                             IMG_BO_MSB_FIRST, IMG_BO_MSB_FIRST},
                            Packed(Inverted(page))),
                  0);
        ASSERT_TRUE(f.Close(1, error));
    }
    const auto set = orvltest::run({"tiffset", "-s", "262", "1", g4});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    // libtiff keeps the polarity when it codes the page again as MH and MR.
    const std::string mh = dir.file("mh.tif"), mr = dir.file("mr.tif");
    for (const auto& [out, coding] : {std::pair{mh, "g3:1d"}, std::pair{mr, "g3:2d"}}) {
        const auto cp = orvltest::run({"tiffcp", "-c", coding, "-r", "100000", g4, out});
        ASSERT_EQ(cp.exit_code, 0) << cp.err;
    }
    for (const std::string& file : {g4, mh, mr}) {
        SCOPED_TRACE(file);
        const auto info = orvltest::run({"tiffinfo", file});
        EXPECT_NE(info.out.find("min-is-black"), std::string::npos) << info.out;
        const auto seen = LibtiffPages(dir, file);
        ASSERT_EQ(seen.size(), 1u);
        ASSERT_TRUE(seen[0] == page) << "libtiff shows the page";
        for (IMG_ENCODING enc : {IMG_ENC_MH, IMG_ENC_MR, IMG_ENC_MMR, IMG_ENC_BILEVEL}) {
            SCOPED_TRACE(enc);
            EXPECT_TRUE(ReadPage1(file, enc) == page);
        }
    }
}
