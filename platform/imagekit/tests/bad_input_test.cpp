// Damaged, hostile and unusual input: every reader answers a clear code and
// never reads or writes out of bounds (run under ASan too).
#include <gtest/gtest.h>

#include <filesystem>

#include "bmp_headers.h"
#include "kit_test_util.h"
#include "testsupport.h"

using namespace kittest;

namespace {

// Checks the exact return codes the kit gives for damaged, odd and out-of-order input. Small
// builders lay out BMP, PCX and TIFF bytes field by field, while the JPEG cases take a file the
// kit itself saved and patch it at a marker found in it. load_bytes puts such bytes into a file in
// a temporary folder, loads it and hands back only the code; the image is dropped. Tables of cases
// carry a text that names the failing row. The last tests drive the line readers and writers
// directly, because there the order and number of calls is what is being checked.
int32_t load_bytes(const std::vector<uint8_t>& bytes, Format f, const std::string& name = "x") {
    orvltest::TempDir dir;
    const std::string path = dir.file(name);
    write_bytes(path, bytes);
    Image img;
    return load(path, f, &img);
}

// A BMP header (14 + 40 bytes) with the given fields and nothing after it.
std::vector<uint8_t> bmp_header(int32_t w, int32_t h, uint16_t bits, uint32_t compression,
                                uint32_t colours, uint32_t offset = 54) {
    return bmp_headers({.width = w,
                        .height = h,
                        .bits = bits,
                        .compression = compression,
                        .colours = colours,
                        .offset = offset});
}

// Two palette entries of four bytes, black and white, follow the 54 header bytes, so the
// run-length data starts at 62; a test below counts on that number for its file size. Compression
// 1 is RLE8, and the positive height means the first coded line is the bottom one.
std::vector<uint8_t> rle8_bmp(uint32_t w, uint32_t h, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> v = bmp_header(int32_t(w), int32_t(h), 8, 1, 2, 54 + 8);
    v.insert(v.end(), {0, 0, 0, 0, 255, 255, 255, 0});
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

// The first column and row (bytes 4 to 7) stay 0, which is why the last ones are w - 1 and h - 1.
// Nothing ties `bpl` or `data` to the size, so a case can make them disagree on purpose.
std::vector<uint8_t> pcx(uint16_t w, uint16_t h, uint8_t bpp, uint8_t planes, uint16_t bpl,
                         const std::vector<uint8_t>& data, uint8_t version = 5) {
    std::vector<uint8_t> v(128, 0);
    v[0] = 0x0A;
    v[1] = version;
    v[2] = 1;
    v[3] = bpp;
    v[8] = uint8_t(w - 1), v[9] = uint8_t((w - 1) >> 8);
    v[10] = uint8_t(h - 1), v[11] = uint8_t((h - 1) >> 8);
    v[65] = planes;
    v[66] = uint8_t(bpl), v[67] = uint8_t(bpl >> 8);
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

std::vector<uint8_t> good_jpeg() {
    orvltest::TempDir dir;
    const std::string f = dir.file("g.jpg");
    save(pattern(ImageClass::Rgb, 64, 48), f, Format::Jpeg, 85);
    return read_bytes(f);
}

// Gives the index of the 0xFF, so a segment's length is at +2 and, in a frame header, the
// precision at +4, the height at +5 and the width at +7. It is a plain byte search from the start
// that does not step over segments. Callers assert against npos before they add to the result.
size_t find_marker(const std::vector<uint8_t>& v, uint8_t m) {
    for (size_t i = 0; i + 1 < v.size(); ++i)
        if (v[i] == 0xFF && v[i + 1] == m)
            return i;
    return std::string::npos;
}

} // namespace

TEST(KitBadInput, BmpHeadersAreCheckedBeforeUse) {
    // These files end with the header, so a code other than kErrRead shows that the fields were
    // judged before the missing data was noticed. The size rows separate two limits: 100000 is too
    // long for one side (kErrBadSize), while 60000 x 60000 has acceptable sides but too much in
    // total (kErrTooLarge).
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t rc;
    } cases[] = {
        {"2^31 colours", bmp_header(4, 4, 8, 0, 0x80000000u), kErrCorrupt},
        {"300 colours at 8 bits", bmp_header(4, 4, 8, 0, 300), kErrCorrupt},
        {"17 colours at 4 bits", bmp_header(4, 4, 4, 0, 17), kErrCorrupt},
        {"width 100000", bmp_header(100000, 4, 24, 0, 0), kErrBadSize},
        {"width 0", bmp_header(0, 4, 24, 0, 0), kErrBadSize},
        {"negative width", bmp_header(-5, 4, 24, 0, 0), kErrBadSize},
        {"height -2^31", bmp_header(4, INT32_MIN, 24, 0, 0), kErrBadSize},
        {"height 0", bmp_header(4, 0, 24, 0, 0), kErrBadSize},
        {"60000 x 60000 RGB", bmp_header(60000, 60000, 24, 0, 0), kErrTooLarge},
        {"pixels missing", bmp_header(4, 4, 24, 0, 0), kErrRead},
        {"palette missing", bmp_header(4, 4, 8, 0, 0), kErrRead},
        {"2 bits", bmp_header(4, 4, 2, 0, 0), kErrUnsupported},
        {"RLE8 at 24 bits", bmp_header(4, 4, 24, 1, 0), kErrUnsupported},
        {"JPEG inside", bmp_header(4, 4, 24, 4, 0), kErrUnsupported},
        {"top-down RLE", bmp_header(4, -4, 8, 1, 0), kErrCorrupt},
        {"pixel offset past the end", bmp_header(1, 1, 24, 0, 0, 5000), kErrRead},
        {"short header", {'B', 'M', 0, 0}, kErrRead},
        {"not a BMP", {'X', 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kErrCorrupt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(load_bytes(c.bytes, Format::Bmp), c.rc) << c.what;

    // Compression 3 means bit masks, three of four bytes each, hence the pixel offset of 54 + 12.
    std::vector<uint8_t> odd = bmp_header(4, 4, 32, 3, 0, 54 + 12);
    for (uint32_t m : {0x00F0F000u, 0x0000FF00u, 0x000000FFu}) // red mask has a hole
        le32(odd, m);
    // 4 x 4 pixels of 32 bits are 64 bytes, so the pixel data is complete and the code cannot come
    // from a short file.
    odd.resize(odd.size() + 64);
    EXPECT_EQ(load_bytes(odd, Format::Bmp), kErrCorrupt);
    std::vector<uint8_t> big_header = bmp_header(4, 4, 24, 0, 0);
    // The low byte of the info header's own size, 40 in the files built here.
    big_header[14] = 64; // an OS/2 2.x header
    EXPECT_EQ(load_bytes(big_header, Format::Bmp), kErrUnsupported);
}

TEST(KitBadInput, BmpRunLengthDataMayNotLeaveTheImage) {
    // Data comes in pairs of count and value; a count of 0 is an escape: 0 ends the line, 1 ends
    // the bitmap, 2 moves by the next two bytes, and 3 or more gives that many literal pixels. In
    // an image 6 wide, a run of 4 and then 4 literals would reach column 8. Moving right past the
    // edge is corrupt, but moving down past the last line is accepted and the load succeeds, even
    // with a run after it.
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int32_t rc;
    } cases[] = {
        {"run past the right edge", {10, 1, 0, 1}, kErrCorrupt},
        {"absolute run past the edge", {4, 1, 0, 4, 1, 1, 1, 1, 0, 1}, kErrCorrupt},
        {"delta past the edge", {0, 2, 9, 0, 0, 1}, kErrCorrupt},
        {"data ends early", {6, 1, 0, 0, 6}, kErrRead},
        {"absolute run cut short", {0, 6, 1, 1}, kErrRead},
        {"delta down past the bottom", {0, 2, 0, 200, 6, 1}, kOk},
        {"no end of bitmap, all lines done", {6, 1, 0, 0, 6, 1, 0, 0, 6, 1, 0, 0}, kOk},
    };
    for (const Case& c : cases)
        EXPECT_EQ(load_bytes(rle8_bmp(6, 3, c.data), Format::Bmp), c.rc) << c.what;
}

TEST(KitBadInput, TopDownBmpIsRead) {
    std::vector<uint8_t> v = bmp_header(1, -2, 24, 0, 0);
    // One 24-bit pixel is 3 bytes, padded to 4, so each line ends in a 0 that must not show up in
    // the pixels. Blue comes first in the file and red first in the image: 1 2 3 is read as 3 2 1.
    // With the negative height the first stored line is also the first image line.
    v.insert(v.end(), {1, 2, 3, 0, 4, 5, 6, 0});
    orvltest::TempDir dir;
    write_bytes(dir.file("t.bmp"), v);
    Image img;
    ASSERT_EQ(load(dir.file("t.bmp"), Format::Detect, &img), kOk);
    EXPECT_EQ(img.pixels(), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST(KitBadInput, PcxRunsAndHeadersAreChecked) {
    // 8 x 2 grey, 8 bytes a line.
    struct Case {
        // A byte of 0xC0 or above holds a count in its low six bits: 0xC8 is a run of 8, one full
        // line. In the crossing case the runs are 9 and 7, which add up to exactly the 16 bytes of
        // both lines, so only the crossing itself can be what is refused.
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t rc;
    } cases[] = {
        {"good", pcx(8, 2, 8, 1, 8, {0xC8, 7, 0xC8, 9}), kOk},
        {"run crosses the line end", pcx(8, 2, 8, 1, 8, {0xC9, 7, 0xC7, 9}), kErrCorrupt},
        {"run of 63 in a line of 8", pcx(8, 2, 8, 1, 8, {0xFF, 7}), kErrCorrupt},
        {"data ends early", pcx(8, 2, 8, 1, 8, {0xC8, 7, 0xC4}), kErrRead},
        {"run value missing", pcx(8, 2, 8, 1, 8, {0xC8}), kErrRead},
        {"bytes per line 0", pcx(8, 2, 8, 1, 0, {}), kErrCorrupt},
        {"bytes per line too small", pcx(80, 2, 8, 1, 8, {}), kErrCorrupt},
        {"3 bits", pcx(8, 2, 3, 1, 8, {}), kErrUnsupported},
        {"8 bits x 2 planes", pcx(8, 2, 8, 2, 8, {}), kErrUnsupported},
        {"version 9", pcx(8, 2, 8, 1, 8, {}, 9), kErrCorrupt},
        {"short header", {0x0A, 5, 1}, kErrRead},
    };
    for (const Case& c : cases)
        EXPECT_EQ(load_bytes(c.bytes, Format::Pcx), c.rc) << c.what;
    // xmax below xmin
    std::vector<uint8_t> v = pcx(8, 2, 8, 1, 8, {});
    // Moves the first column to 9 while the last one is still 7.
    v[4] = 9;
    EXPECT_EQ(load_bytes(v, Format::Pcx), kErrBadSize);
}

TEST(KitBadInput, JpegDamageGivesClearCodes) {
    const std::vector<uint8_t> good = good_jpeg();
    // Proves the undamaged file loads, so each code below is due to the change made to it.
    ASSERT_EQ(load_bytes(good, Format::Jpeg), kOk);
    const size_t sof = find_marker(good, 0xC0), sos = find_marker(good, 0xDA);
    ASSERT_NE(sof, std::string::npos);
    ASSERT_NE(sos, std::string::npos);

    // Ends halfway between the start-of-scan marker and the end of the file.
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(sos + (good.size() - sos) / 2));
    EXPECT_EQ(load_bytes(cut, Format::Jpeg), kErrRead) << "truncated in the scan";
    std::vector<uint8_t> header_only(good.begin(), good.begin() + long(sof + 2));
    EXPECT_EQ(load_bytes(header_only, Format::Jpeg), kErrRead) << "marker without length";
    std::vector<uint8_t> no_length(good.begin(), good.begin() + long(sof + 2));
    // The scan marker now sits where the frame's length belongs, so those two bytes are 0xFF 0xDA,
    // or 65498 as a big-endian length. That is expected to be corrupt, unlike the case above,
    // where the file simply stops after the marker and the read fails.
    no_length.insert(no_length.end(), good.begin() + long(sos), good.end());
    EXPECT_EQ(load_bytes(no_length, Format::Jpeg), kErrCorrupt) << "marker, then a marker";
    std::vector<uint8_t> twelve = good;
    twelve[sof + 4] = 12;
    EXPECT_EQ(load_bytes(twelve, Format::Jpeg), kErrUnsupported) << "12-bit precision";
    std::vector<uint8_t> zero_height = good;
    // The height is two bytes, and both have to be cleared.
    zero_height[sof + 5] = zero_height[sof + 6] = 0;
    EXPECT_EQ(load_bytes(zero_height, Format::Jpeg), kErrUnsupported) << "height 0";
    EXPECT_EQ(load_bytes({0xFF, 0xD8}, Format::Jpeg), kErrRead) << "SOI only";
    EXPECT_EQ(load_bytes({}, Format::Jpeg), kErrRead) << "empty";
}

namespace {

// A one-strip TIFF (little-endian) of the given size and compression whose
// strip holds `strip` bytes; 1 bit a pixel, white is zero.
std::vector<uint8_t> tiff_bytes(uint32_t w, uint32_t h, uint16_t compression,
                                const std::vector<uint8_t>& strip) {
    // An 8-byte header, then the only directory, then the strip.
    std::vector<uint8_t> v{'I', 'I', 42, 0};
    le32(v, 8);
    const uint16_t entries = 8;
    // The strip's offset: header, entry count, 12 bytes an entry and the link to a next directory,
    // 8 + 2 + 96 + 4 = 110. It is worked out from `entries`, so adding an entry below means
    // raising that number too, or the offset no longer points at the strip.
    const uint32_t data = 8 + 2 + 12 * entries + 4;
    le16(v, entries);
    // The value is written as 32 bits even for type 3, which is a 16-bit one. In little-endian
    // order the low half comes first, so a small value reads the same either way.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        le16(v, tag);
        le16(v, type);
        le32(v, 1);
        le32(v, value);
    };
    // Tags go in rising order, as TIFF requires.
    entry(256, 4, w);
    entry(257, 4, h);
    entry(258, 3, 1);
    entry(259, 3, compression);
    entry(262, 3, 0);
    entry(273, 4, data);
    entry(278, 4, h);
    entry(279, 4, uint32_t(strip.size()));
    le32(v, 0);
    v.insert(v.end(), strip.begin(), strip.end());
    return v;
}

} // namespace

// Tiny files whose headers declare huge images: what a declared size may
// allocate is bounded by what the file's coded data can give, and the rest
// is refused as corrupt before the pixels are allocated.
TEST(KitBadInput, HugeDeclaredSizesInTinyFilesAreRefused) {
    // rle8_bmp puts 62 bytes in front, which makes the file 1178 bytes. The 1116 bytes here are
    // 558 end-of-line codes, fewer than the 2000 lines of the smaller BMP case, so neither
    // declared height can be reached.
    std::vector<uint8_t> rle(1178 - 62, 0);
    for (size_t i = 0; i + 1 < rle.size(); i += 2)
        rle[i] = 0, rle[i + 1] = 0; // end-of-line codes
    // Reads as 50 runs of one byte of value 0xC1. Even at the longest run of 63, 100 bytes could
    // give no more than 3150 pixels.
    std::vector<uint8_t> pcx_runs(100, 0xC1);
    // A grey JPEG: 32768 x 32768 is just within the kit's largest image.
    orvltest::TempDir dir;
    ASSERT_EQ(save(pattern(ImageClass::Grey, 16, 16), dir.file("g.jpg"), Format::Jpeg, 85), kOk);
    std::vector<uint8_t> huge_jpeg = read_bytes(dir.file("g.jpg"));
    const size_t sof = find_marker(huge_jpeg, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    // 0x80 0x00 is 32768 in JPEG's big-endian order. Only the frame header changes; the coded data
    // is still that of a 16 x 16 image.
    for (size_t at : {sof + 5, sof + 7}) { // height, width: 32768
        huge_jpeg[at] = 0x80;
        huge_jpeg[at + 1] = 0;
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        Format format;
    } cases[] = {
        {"RLE8 BMP 32768 x 32768 in 1178 bytes", rle8_bmp(32768, 32768, rle), Format::Bmp},
        {"RLE8 BMP 20000 x 2000", rle8_bmp(20000, 2000, rle), Format::Bmp},
        {"PCX 32768 x 32768 grey in 228 bytes", pcx(32768, 32768, 8, 1, 32768, pcx_runs),
         Format::Pcx},
        {"uncompressed TIFF 32768 x 32768", tiff_bytes(32768, 32768, 1, std::vector<uint8_t>(64)),
         Format::Tiff},
        {"G4 TIFF 32768 x 32768", tiff_bytes(32768, 32768, 4, std::vector<uint8_t>(64)),
         Format::Tiff},
        {"PackBits TIFF 32768 x 32768", tiff_bytes(32768, 32768, 32773, std::vector<uint8_t>(64)),
         Format::Tiff},
        {"TIFF whose strip claims more than the file", tiff_bytes(32768, 32768, 8, {}),
         Format::Tiff},
        {"grey JPEG frame of 32768 x 32768", huge_jpeg, Format::Jpeg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the premise: a case that grew large would no longer test a tiny file.
        EXPECT_LT(c.bytes.size(), 4000u);
        EXPECT_EQ(load_bytes(c.bytes, c.format), kErrCorrupt);
    }
}

// The bound leaves real files alone: a blank A4 page at 300 dpi in G4
// (a bit a line) and a blank JPEG page are tiny and load.
TEST(KitBadInput, HighlyCompressedRealPagesStillLoad) {
    orvltest::TempDir dir;
    const std::string g4 = dir.file("blank.tif"), jpg = dir.file("blank.jpg");
    Image blank;
    ASSERT_EQ(Image::create(2480, 3508, ImageClass::Bilevel, 1, &blank), kOk);
    ASSERT_EQ(save(blank, g4, Format::Tiff, 4), kOk);
    Image grey;
    ASSERT_EQ(Image::create(2480, 3508, ImageClass::Grey, 8, &grey), kOk);
    ASSERT_EQ(save(grey, jpg, Format::Jpeg, 75), kOk);
    for (const std::string& f : {g4, jpg}) {
        SCOPED_TRACE(f);
        // Shows the pages really are highly compressed: the grey one has 8699840 pixels, so
        // staying under this limit means more than 43 pixels to a byte.
        EXPECT_LT(std::filesystem::file_size(f), 200000u);
        Image back;
        ASSERT_EQ(load(f, Format::Detect, &back), kOk);
        EXPECT_EQ(back.width(), 2480u);
        EXPECT_EQ(back.height(), 3508u);
    }
}

TEST(KitBadInput, UnknownFormatsAndMissingFiles) {
    Image img;
    EXPECT_EQ(load_bytes({1, 2, 3, 4, 5, 6, 7, 8}, Format::Detect), kErrUnknownFormat);
    // With detection on, an empty file has no known format; loaded as a JPEG, as in the test
    // above, it is a read error.
    EXPECT_EQ(load_bytes({}, Format::Detect), kErrUnknownFormat);
    EXPECT_EQ(load("/nonexistent/folder/x.bmp", Format::Detect, &img), kErrOpen);
    // An empty path is turned down as an argument, not tried and reported as kErrOpen.
    EXPECT_EQ(load("", Format::Detect, &img), kErrBadArgument);
    orvltest::TempDir dir;
    EXPECT_EQ(load(dir.path(), Format::Detect, &img), kErrOpen) << "a folder";
}

TEST(KitBadInput, ExtensionsAreComparedWithoutCaseOnTheFileName) {
    const std::string upper = "/data/In Box/Scan.JPG";
    const std::string copy = upper;
    EXPECT_EQ(format_from_extension(upper), Format::Jpeg);
    EXPECT_EQ(upper, copy); // the caller's path is not changed
    // Only what follows the last separator counts, and a backslash is one too. In x.jpg.d/readme
    // the dots belong to the folder, and .jpg/ has no file name left after the slash, so both give
    // Detect.
    const std::pair<const char*, Format> table[] = {
        {"a.BMP", Format::Bmp},
        {"b.Tiff", Format::Tiff},
        {"c.pcx", Format::Pcx},
        {"d.FPX", Format::FlashPix},
        {"e.jpeg", Format::Jpeg},
        {"f.txt", Format::Detect},
        {"x.jpg.d/readme", Format::Detect},
        {"x.bmp/file.pcx", Format::Pcx},
        {"C:\\scan\\page.TIF", Format::Tiff},
        {"noext", Format::Detect},
        {".jpg/", Format::Detect},
    };
    for (auto [path, f] : table)
        EXPECT_EQ(format_from_extension(path), f) << path;

    orvltest::TempDir dir;
    const std::string f = dir.file("Scan.JPG");
    // With Detect the writer is chosen by the extension, here in capitals; the descriptor read
    // back confirms that a JPEG was written.
    ASSERT_EQ(save(pattern(ImageClass::Grey, 9, 9), f, Format::Detect, 1), kOk);
    Image img;
    FileDescriptor d;
    ASSERT_EQ(load(f, Format::Detect, &img, 0, &d), kOk);
    EXPECT_EQ(d.format, Format::Jpeg);
    EXPECT_TRUE(std::filesystem::exists(f));
}

TEST(KitBadInput, WritersRefuseWhatTheyCanNotWrite) {
    orvltest::TempDir dir;
    const std::string jpg = dir.file("bw.jpg");
    EXPECT_EQ(save(pattern(ImageClass::Bilevel, 8, 8), jpg, Format::Jpeg), kErrBadClass);
    // A refused save must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(jpg));
    EXPECT_EQ(save(pattern(ImageClass::Grey, 8, 8), dir.file("x.xyz"), Format::Detect),
              kErrUnknownFormat);
    EXPECT_EQ(save(pattern(ImageClass::Grey, 8, 8), dir.file("no/such/folder.bmp"), Format::Bmp),
              kErrOpen);
    Image empty;
    EXPECT_EQ(save(empty, dir.file("e.bmp"), Format::Bmp), kErrWrongState);

    FileDescriptor d;
    d.format = Format::Bmp;
    d.width = 4;
    d.height = 3;
    d.image_class = ImageClass::Palette;
    d.bits = 8;
    std::unique_ptr<FileWriter> w;
    ASSERT_EQ(FileWriter::create(dir.file("p.bmp"), d, &w), kOk);
    // Three lines of four one-byte pixels, the whole image.
    uint8_t lines[12] = {};
    EXPECT_EQ(w->write_lines(lines, 1), kErrWrongState) << "palette missing";
    // The failed write is remembered: close answers kErrWrite although write_lines itself gave
    // kErrWrongState.
    EXPECT_EQ(w->close(), kErrWrite);

    d.image_class = ImageClass::Grey;
    ASSERT_EQ(FileWriter::create(dir.file("g.bmp"), d, &w), kOk);
    // The buffer holds three lines, so a fourth has to be refused before any are read from it. The
    // refusal does no lasting harm, as the next call with two lines succeeds.
    EXPECT_EQ(w->write_lines(lines, 4), kErrWrongState) << "more lines than the image";
    EXPECT_EQ(w->write_lines(lines, 2), kOk);
    // Too late once lines have been written.
    EXPECT_EQ(w->set_resolution(1, 1), kErrWrongState);
    // Two of the three lines were given, so the image is incomplete; closing a second time gives
    // the same code.
    EXPECT_EQ(w->close(), kErrWrongState) << "a line missing";
    EXPECT_EQ(w->close(), kErrWrongState);
    d.bits = 4;
    EXPECT_EQ(FileWriter::create(dir.file("g.bmp"), d, &w), kErrBadClass);
}

TEST(KitBadInput, ReadersRefuseReadingPastTheLastLine) {
    orvltest::TempDir dir;
    const std::string f = dir.file("r.pcx");
    ASSERT_EQ(save(pattern(ImageClass::Rgb, 5, 4), f, Format::Pcx), kOk);
    std::unique_ptr<FileReader> r;
    ASSERT_EQ(FileReader::open(f, Format::Detect, 0, &r), kOk);
    // Room for five lines of 5 RGB pixels, one more than the image has, so the first call asks for
    // no more than the buffer can hold.
    std::vector<uint8_t> buf(15 * 5);
    EXPECT_EQ(r->read_lines(buf.data(), 5), kErrWrongState);
    EXPECT_EQ(r->read_lines(buf.data(), 3), kOk);
    // The refused call consumed nothing: the count is 3, not 5 or 8. Two more would pass the end
    // at 4 and are refused, one is accepted, and asking for zero lines at the end is still fine.
    EXPECT_EQ(r->lines_read(), 3u);
    EXPECT_EQ(r->read_lines(buf.data(), 2), kErrWrongState);
    EXPECT_EQ(r->read_lines(buf.data(), 1), kOk);
    EXPECT_EQ(r->read_lines(buf.data(), 0), kOk);
    // Pages count from 0, the page opened above.
    EXPECT_EQ(FileReader::open(f, Format::Pcx, 1, &r), kErrBadArgument) << "page 1 of a PCX";
}
