// Pages of SANE's test backend written through the scan file writers and
// judged by PIL, djpeg and tiffinfo against scanimage's own files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "judge.h"
#include "sane_pages.h"
#include "scanfiles/scanfiles.h"
#include "testsupport.h"

namespace sf = orvl::scanfiles;
using scanfiles_test::Judge;
using scanfiles_test::Judged;
using scanfiles_test::Options;
using scanfiles_test::PageParams;

namespace {

struct Written {
    PageParams params;
    int32_t status = -1;
    std::string path;
    std::vector<uint8_t> rows; // every transfer row as handed to the writer
};

// Scans a page and writes it as `file_type` into `folder`, the way the scan
// session does: reads joined into rows, SANE's 1-bit rows (1 = black)
// inverted once.
Written ScanToFile(const Options& options, uint32_t file_type, const std::string& folder) {
    Written w;
    sf::ImageFileSet set;
    std::unique_ptr<sf::RowJoiner> joiner;
    int32_t status = 0;
    const auto begin = [&](const PageParams& p) {
        status = sf::OpenImageFile(set, folder, file_type, {p.width, p.height, p.bits, 75, 75});
        joiner = std::make_unique<sf::RowJoiner>(p.bytes_per_row, p.height);
        w.params = p;
    };
    const auto sink = [&](uint32_t first, uint32_t count, std::span<const uint8_t> rows,
                          uint32_t bpr) -> int32_t {
        std::vector<uint8_t> band(rows.begin(), rows.end());
        if (w.params.bits == 1)
            for (uint8_t& b : band)
                b = uint8_t(~b);
        w.rows.insert(w.rows.end(), band.begin(), band.end());
        return set.writer->WriteLines(first, count, band, bpr);
    };
    const auto read = [&](std::span<const uint8_t> bytes) {
        if (status == 0)
            status = joiner->Add(bytes, sink);
    };
    w.params = scanfiles_test::ScanPage(options, begin, read);
    if (status == 0 && joiner && joiner->rows_done() != w.params.height)
        status = -2;
    const int32_t closed = sf::CloseImageFile(set, status != 0);
    w.status = status != 0 ? status : closed;
    if (!set.files.empty())
        w.path = set.files.back();
    return w;
}

// scanimage's page for the same options, as PIL reads it.
Judged Scanimage(const Options& options, const std::string& out,
                 const std::string& format = "pnm") {
    Judged j;
    if (!scanfiles_test::RunScanimage(options, format, out, &j.error))
        return j;
    return Judge(out);
}

Options Page(const std::string& mode, const std::string& depth, const std::string& picture) {
    return {{"mode", mode},       {"depth", depth}, {"test-picture", picture},
            {"resolution", "75"}, {"tl-x", "0"},    {"tl-y", "0"},
            {"br-x", "60"},       {"br-y", "40"}};
}

class SaneFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!orvltest::have_program("scanimage"))
            GTEST_SKIP() << "scanimage is not installed";
    }
    orvltest::TempDir dir_;
};

TEST_F(SaneFiles, OneBitGridBmpIsBilevelWithTwoEntriesAndTopRowLast) {
    const Options opts = Page("Gray", "1", "Grid");
    const Written w = ScanToFile(opts, 0, dir_.path());
    ASSERT_TRUE(w.params.ok) << w.params.error;
    ASSERT_EQ(w.status, 0);
    const Judged ours = Judge(w.path);
    const Judged theirs = Scanimage(opts, dir_.file("sane.pnm"));
    ASSERT_TRUE(ours.ok) << ours.error;
    ASSERT_TRUE(theirs.ok) << theirs.error;
    EXPECT_EQ(ours.format, "BMP");
    EXPECT_EQ(ours.mode, "1");
    EXPECT_EQ(ours.width, theirs.width);
    EXPECT_EQ(ours.height, theirs.height);
    EXPECT_EQ(ours.pixels, theirs.pixels);

    // Two palette entries, black then white, and the first scanned row at
    // the end of the file.
    const std::vector<uint8_t> file = scanfiles_test::ReadBytes(w.path);
    ASSERT_GT(file.size(), 62u);
    EXPECT_EQ(file[10], 62);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.begin() + 62),
              (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
    const size_t stride = (w.params.width + 31) / 32 * 4;
    ASSERT_EQ(file.size(), 62 + stride * w.params.height);
    const size_t used = (w.params.width + 7) / 8;
    std::vector<uint8_t> top(w.rows.begin(), w.rows.begin() + used);
    if (w.params.width % 8)
        top.back() &= uint8_t(0xFF00 >> (w.params.width % 8)); // bits past the width are clear
    EXPECT_EQ(std::vector<uint8_t>(file.end() - stride, file.end() - stride + used), top);
    // The grid has black in its first row, so the comparison above can fail.
    EXPECT_NE(std::vector<uint8_t>(w.rows.begin(), w.rows.begin() + used),
              std::vector<uint8_t>(used, 0xFF));
}

TEST_F(SaneFiles, ColourBmpStoresBlueGreenRed) {
    const Options opts = Page("Color", "8", "Color pattern");
    const Written w = ScanToFile(opts, 0, dir_.path());
    ASSERT_TRUE(w.params.ok) << w.params.error;
    ASSERT_EQ(w.status, 0);
    const Judged ours = Judge(w.path);
    const Judged theirs = Scanimage(opts, dir_.file("sane.pnm"));
    ASSERT_TRUE(ours.ok && theirs.ok) << ours.error << theirs.error;
    EXPECT_EQ(ours.mode, "RGB");
    EXPECT_EQ(ours.pixels, theirs.pixels);

    // Every stored row (the top one last) holds each pixel as B, G, R.
    const std::vector<uint8_t> file = scanfiles_test::ReadBytes(w.path);
    const size_t row = size_t(w.params.width) * 3, stride = (row + 3) / 4 * 4;
    ASSERT_EQ(file.size(), 54 + stride * w.params.height);
    ASSERT_EQ(w.rows.size(), row * w.params.height);
    size_t differing = 0;
    for (size_t y = 0; y < w.params.height; ++y) {
        const uint8_t* stored = file.data() + file.size() - stride * (y + 1);
        const uint8_t* given = w.rows.data() + row * y;
        for (size_t x = 0; x < w.params.width; ++x) {
            ASSERT_EQ(stored[3 * x], given[3 * x + 2]) << x << "," << y;
            ASSERT_EQ(stored[3 * x + 1], given[3 * x + 1]) << x << "," << y;
            ASSERT_EQ(stored[3 * x + 2], given[3 * x]) << x << "," << y;
            differing += given[3 * x] != given[3 * x + 2];
        }
    }
    EXPECT_GT(differing, 0u) << "the pattern has no pixel whose red differs from blue";
}

// SANE handing over one byte a read gives the same files, byte for byte.
TEST_F(SaneFiles, OneByteReadsWriteTheSameFile) {
    for (const auto& [mode, depth] : {std::pair{"Gray", "1"}, {"Gray", "8"}, {"Color", "8"}}) {
        SCOPED_TRACE(std::string(mode) + " " + depth);
        Options opts = Page(mode, depth, "Grid");
        opts[6].second = "20"; // a smaller page: one byte a read is slow
        opts[7].second = "20";
        const Written whole = ScanToFile(opts, 0, dir_.path());
        opts.push_back({"read-limit", "yes"});
        opts.push_back({"read-limit-size", "1"});
        const Written bytes = ScanToFile(opts, 0, dir_.path());
        ASSERT_TRUE(whole.params.ok && bytes.params.ok) << whole.params.error << bytes.params.error;
        ASSERT_EQ(whole.status, 0);
        ASSERT_EQ(bytes.status, 0);
        EXPECT_NE(whole.path, bytes.path);
        EXPECT_EQ(orvltest::run({"cmp", whole.path, bytes.path}).exit_code, 0);
    }
}

// Pixels lost at the end of each line: the file is that much narrower, each
// row taken from its own stride, the picture otherwise the same (BMP and
// the kit's TIFF).
TEST_F(SaneFiles, LostPixelsNarrowTheFileAndKeepTheRows) {
    for (const uint32_t type : {0u, 4u})
        for (const auto& [mode, depth, bytes] :
             {std::tuple{"Gray", "1", 1}, {"Gray", "8", 1}, {"Color", "8", 3}}) {
            SCOPED_TRACE(std::string(sf::FileTypeExtension(type)) + " " + mode + " " + depth);
            Options opts = Page(mode, depth, "Grid");
            const Written full = ScanToFile(opts, type, dir_.path());
            opts.push_back({"ppl-loss", "7"});
            const Written lossy = ScanToFile(opts, type, dir_.path());
            ASSERT_TRUE(full.params.ok && lossy.params.ok);
            ASSERT_EQ(lossy.status, 0);
            ASSERT_EQ(lossy.params.width + 7, full.params.width);
            EXPECT_EQ(lossy.params.bytes_per_row, full.params.bytes_per_row);
            const Judged a = Judge(full.path);
            const Judged b = Judge(lossy.path);
            ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
            ASSERT_EQ(b.width, full.params.width - 7);
            ASSERT_EQ(b.height, a.height);
            const size_t wa = size_t(a.width) * bytes, wb = size_t(b.width) * bytes;
            for (uint32_t y = 0; y < a.height; ++y)
                ASSERT_TRUE(std::equal(b.pixels.begin() + y * wb, b.pixels.begin() + (y + 1) * wb,
                                       a.pixels.begin() + y * wa))
                    << "row " << y;
        }
}

struct KitCase {
    uint32_t file_type;
    const char* mode;
    const char* depth;
    const char* pil_format;
    const char* pil_mode;
};

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    uint64_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff += uint64_t(std::abs(int(a[i]) - int(b[i])));
    return double(diff) / double(a.size());
}

// FlashPix, JPEG, PCX and TIFF of one-bit, grey and colour pages open in
// PIL with the page's size and pixels; a JPEG is compared with scanimage's
// JPEG of the page (the same codec and quality) and, loosely, with the
// exact pixels.
TEST_F(SaneFiles, KitAndFlashPixFilesOpenInPil) {
    const KitCase cases[] = {
        {1, "Gray", "1", "FPX", "RGB"},  {1, "Gray", "8", "FPX", "RGB"},
        {1, "Color", "8", "FPX", "RGB"}, {2, "Gray", "1", "JPEG", "L"},
        {2, "Gray", "8", "JPEG", "L"},   {2, "Color", "8", "JPEG", "RGB"},
        {3, "Gray", "1", "PCX", "1"},    {3, "Gray", "8", "PCX", "L"},
        {3, "Color", "8", "PCX", "RGB"}, {4, "Gray", "1", "TIFF", "1"},
        {4, "Gray", "8", "TIFF", "L"},   {4, "Color", "8", "TIFF", "RGB"},
    };
    for (const KitCase& c : cases) {
        SCOPED_TRACE(std::string(c.pil_format) + " " + c.mode + " " + c.depth);
        const bool colour = std::string(c.mode) == "Color";
        Options opts = Page(c.mode, c.depth, colour ? "Color pattern" : "Grid");
        if (c.file_type == 1) {
            // PIL reads a FlashPix edge tile as if it were cut to the image:
            // these pages are 320 pixels (five tiles) wide.
            opts[3].second = "254";
            opts[6].second = "32";
            opts[7].second = "20";
        }
        const Written w = ScanToFile(opts, c.file_type, dir_.path());
        ASSERT_TRUE(w.params.ok) << w.params.error;
        ASSERT_EQ(w.status, 0);
        EXPECT_EQ(w.path.substr(w.path.size() - 4), sf::FileTypeExtension(c.file_type));
        const Judged ours = Judge(w.path);
        const Judged theirs = Scanimage(opts, dir_.file("sane.pnm"));
        ASSERT_TRUE(ours.ok) << ours.error;
        ASSERT_TRUE(theirs.ok) << theirs.error;
        EXPECT_EQ(ours.format, c.pil_format);
        EXPECT_EQ(ours.mode, c.pil_mode);
        EXPECT_EQ(ours.width, theirs.width);
        EXPECT_EQ(ours.height, theirs.height);
        std::vector<uint8_t> expected = theirs.pixels;
        if (ours.mode == "RGB" && theirs.mode != "RGB")
            expected = scanfiles_test::GreyToRgb(expected);
        ASSERT_EQ(ours.pixels.size(), expected.size());
        if (c.file_type != 2) {
            const auto [a, b] =
                std::mismatch(ours.pixels.begin(), ours.pixels.end(), expected.begin());
            EXPECT_TRUE(a == ours.pixels.end())
                << "first difference at byte " << (a - ours.pixels.begin()) << ": " << int(*a)
                << " for " << int(*b) << " (width " << ours.width << ")";
            continue;
        }
        EXPECT_LT(MeanDifference(ours.pixels, expected), colour ? 32.0 : 12.0);
        if (std::string(c.depth) == "8") {
            const Judged jpeg = Scanimage(opts, dir_.file("sane.jpg"), "jpeg");
            ASSERT_TRUE(jpeg.ok) << jpeg.error;
            ASSERT_EQ(jpeg.pixels.size(), ours.pixels.size());
            EXPECT_LT(MeanDifference(ours.pixels, jpeg.pixels), 1.0);
        }
    }
}

// A one-bit page as JPEG is an 8-bit grey JPEG, as djpeg decodes it.
TEST_F(SaneFiles, OneBitJpegIsEightBitGrey) {
    if (!orvltest::have_program("djpeg"))
        GTEST_SKIP() << "djpeg is not installed";
    const Written w = ScanToFile(Page("Gray", "1", "Grid"), 2, dir_.path());
    ASSERT_EQ(w.status, 0);
    const orvltest::RunResult r = orvltest::run({"djpeg", "-pnm", w.path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string head =
        "P5\n" + std::to_string(w.params.width) + " " + std::to_string(w.params.height) + "\n255\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_EQ(r.out.size(), head.size() + size_t(w.params.width) * w.params.height);
}

// TIFF pages pass tiffinfo with the scan's resolution.
TEST_F(SaneFiles, TiffPassesTiffinfoWithItsResolution) {
    if (!orvltest::have_program("tiffinfo"))
        GTEST_SKIP() << "tiffinfo is not installed";
    for (const auto& [mode, depth] : {std::pair{"Gray", "1"}, {"Gray", "8"}, {"Color", "8"}}) {
        SCOPED_TRACE(std::string(mode) + " " + depth);
        const Written w = ScanToFile(Page(mode, depth, "Grid"), 4, dir_.path());
        ASSERT_EQ(w.status, 0);
        const orvltest::RunResult r = orvltest::run({"tiffinfo", w.path});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("Resolution: 75, 75 pixels/inch"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Image Width: " + std::to_string(w.params.width) +
                             " Image Length: " + std::to_string(w.params.height)),
                  std::string::npos)
            << r.out;
    }
}

} // namespace
