// FixJpeg, judged by djpeg and PIL.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "jpeg_test_util.h"
#include "jpegbridge/jpegbridge.h"
#include "testsupport.h"

using namespace jbtest;

namespace {

// Checks FixJpeg on small JPEG files built in a temporary folder, by comparing bytes and by
// letting independent decoders read the result. The tests cover the height repair, the JFIF
// density segment, files that need no change, damaged input and a rewrite that runs out of room.
// pil_dpi returns the error text when the script fails, so a failed comparison shows the reason.
std::string pil_dpi(const std::string& f) {
    const auto r = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
         "print(im.size, im.info.get('dpi'), im.info.get('jfif_density'))",
         f});
    return r.exit_code == 0 ? r.out : r.err;
}

// Counts byte pairs anywhere, not parsed segments. Coded JPEG data puts a 0 after an FF byte, so
// the scan adds no false hits.
size_t count_marker(const Bytes& j, uint8_t m) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < j.size(); ++i)
        n += uint8_t(j[i]) == 0xFF && uint8_t(j[i + 1]) == m;
    return n;
}

} // namespace

TEST(FixJpeg, DjpegRefusesTheDeviceFileAndDecodesItAfterTheRepair) {
    orvltest::TempDir dir;
    const Bytes original = cjpeg(16, 2200, true);
    Bytes want;
    ASSERT_EQ(djpeg(original, &want), 0);
    const Bytes device = with_dnl(original);
    Bytes pixels;
    EXPECT_NE(djpeg(device, &pixels), 0) << "djpeg takes a frame height of 0";

    const std::string f = dir.file("device.jpg");
    write(f, device);
    ASSERT_EQ(FixJpeg(f.c_str(), 200, 200), IsrDefs::OK_STATUS);
    const Bytes fixed = read(f);
    // From the marker, 2 bytes of marker, 2 of length and 1 of precision put the height at offsets
    // 5 and 6, high byte first: 0x0898 is 8 x 256 + 152 = 2200.
    const size_t sof = find_marker(fixed, 0xC0);
    EXPECT_EQ(uint8_t(fixed[sof + 5]), 0x08); // 2200
    EXPECT_EQ(uint8_t(fixed[sof + 6]), 0x98);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(djpeg(fixed, &pixels, &w, &h), 0);
    EXPECT_EQ(h, 2200u);
    // The repair must not touch the coded data, so the pixels equal those of the file before its
    // height was removed.
    EXPECT_EQ(pixels, want);
    EXPECT_EQ(pil_dpi(f), "(16, 2200) (200, 200) (200, 200)\n");
    EXPECT_EQ(count_marker(fixed, 0xE0), 1u) << "one JFIF segment";
}

TEST(FixJpeg, WithoutDnlTheHeightStaysAndTheSegmentFollowsSoi) {
    orvltest::TempDir dir;
    const Bytes plain = strip_app0(cjpeg(40, 30, false));
    ASSERT_EQ(count_marker(plain, 0xE0), 0u);
    const std::string f = dir.file("plain.jpg");
    write(f, plain);
    ASSERT_EQ(FixJpeg(f.c_str(), 200, 200), IsrDefs::OK_STATUS);
    const Bytes fixed = read(f);
    const Bytes segment{char(0xFF), char(0xE0), 0x00, 0x10, 'J',        'F',  'I',        'F', 0,
                        1,          2,          1,    0x00, char(0xC8), 0x00, char(0xC8), 0,   0};
    EXPECT_EQ(fixed.substr(0, 2), plain.substr(0, 2));
    EXPECT_EQ(fixed.substr(2, 18), segment);
    // The new segment is 18 bytes long and follows the 2 bytes of SOI, so the old content goes on
    // at offset 20.
    EXPECT_EQ(fixed.substr(20), plain.substr(2));
    EXPECT_EQ(pil_dpi(f), "(40, 30) (200, 200) (200, 200)\n");
}

TEST(FixJpeg, AnExistingJfifSegmentGetsTheDensity) {
    orvltest::TempDir dir;
    const Bytes with_app0 = cjpeg(40, 30, true);
    ASSERT_EQ(count_marker(with_app0, 0xE0), 1u);
    const std::string f = dir.file("jfif.jpg");
    write(f, with_app0);
    // Two different densities, so that swapping x and y would show.
    ASSERT_EQ(FixJpeg(f.c_str(), 300, 150), IsrDefs::OK_STATUS);
    const Bytes fixed = read(f);
    // An equal size shows that the density was overwritten in place and no second segment was
    // added.
    EXPECT_EQ(fixed.size(), with_app0.size());
    EXPECT_EQ(count_marker(fixed, 0xE0), 1u);
    EXPECT_EQ(pil_dpi(f), "(40, 30) (300, 150) (300, 150)\n");
}

TEST(FixJpeg, OneDensityZeroOrNothingToRepairLeavesTheFile) {
    orvltest::TempDir dir;
    const Bytes plain = strip_app0(cjpeg(24, 24, true));
    const std::string f = dir.file("p.jpg");
    write(f, plain);
    // A density counts only when both values are set; with one at 0 no segment is inserted.
    EXPECT_EQ(FixJpeg(f.c_str(), 200, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(read(f), plain);
    EXPECT_EQ(FixJpeg(f.c_str(), 0, 0), IsrDefs::OK_STATUS);
    EXPECT_EQ(read(f), plain);
    // Only the repaired file remains in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(FixJpeg, MarkersInsideSegmentsAreNotTakenForTheFrame) {
    // An APP1 segment that carries a thumbnail with its own SOF0 in front
    // of the real frame.
    orvltest::TempDir dir;
    const Bytes device = with_dnl(cjpeg(32, 48, true));
    const Bytes thumb{char(0xFF), char(0xD8), char(0xFF), char(0xC0), 0,         11,
                      8,          0,          0x10,       0,          0x10,      1,
                      1,          0x11,       0,          char(0xFF), char(0xD9)};
    // The segment length counts its own 2 bytes, the 6 of the Exif header and the 17 of the
    // thumbnail, 25 in all, but not the marker.
    Bytes app1{char(0xFF), char(0xE1), 0, char(2 + 6 + thumb.size())};
    // The explicit 6 keeps the two zero bytes, at which a plain C string would end.
    app1 += Bytes("Exif\0\0", 6) + thumb;
    Bytes file = device.substr(0, 2) + app1 + device.substr(2);
    const std::string f = dir.file("exif.jpg");
    write(f, file);
    // A search for the bytes FF C0 would meet the thumbnail first and write the height there;
    // stepping over segments by their length finds the real frame.
    ASSERT_EQ(FixJpeg(f.c_str(), 0, 0), IsrDefs::OK_STATUS);
    const Bytes fixed = read(f);
    EXPECT_EQ(fixed.substr(0, 2 + app1.size()), file.substr(0, 2 + app1.size()))
        << "the thumbnail's frame is untouched";
    Bytes pixels;
    uint32_t w = 0, h = 0;
    ASSERT_EQ(djpeg(fixed, &pixels, &w, &h), 0);
    EXPECT_EQ(h, 48u);
}

TEST(FixJpeg, BadFilesGiveClearCodes) {
    orvltest::TempDir dir;
    EXPECT_EQ(FixJpeg(nullptr, 0, 0), IsrDefs::PARAMETER_ERROR);
    EXPECT_EQ(FixJpeg(dir.file("missing.jpg").c_str(), 0, 0), IsrDefs::FILE_OPEN_ERROR);
    const std::string text = dir.file("text.jpg");
    write(text, "this is not a JPEG");
    EXPECT_EQ(FixJpeg(text.c_str(), 200, 200), IsrDefs::DATA_READ_ERROR);
    // A refused file must keep its content.
    EXPECT_EQ(read(text), "this is not a JPEG");
    // A frame cut inside its height.
    const Bytes j = cjpeg(8, 8, false);
    const std::string cut = dir.file("cut.jpg");
    // Keeps 6 bytes from the marker on, offsets 0 to 5: the high byte of the height is there and
    // the low byte is missing.
    write(cut, j.substr(0, find_marker(j, 0xC0) + 6));
    EXPECT_EQ(FixJpeg(cut.c_str(), 0, 0), IsrDefs::DATA_READ_ERROR);
    // A marker no JPEG carries (0x01) where a marker is expected.
    const std::string odd = dir.file("odd.jpg");
    write(odd, Bytes{char(0xFF), char(0xD8), char(0xFF), 0x01, 0, 0});
    EXPECT_EQ(FixJpeg(odd.c_str(), 0, 0), IsrDefs::DATA_READ_ERROR);
}

TEST(FixJpeg, AFailedRewriteLeavesTheOriginalWhole) {
    orvltest::TempDir dir;
    // Without its APP0 segment the file has to grow to take the density, which the limit below
    // forbids. The height patch keeps the size and still goes through.
    const Bytes device = with_dnl(strip_app0(cjpeg(64, 64, true)));
    const std::string f = dir.file("d.jpg");
    write(f, device);
    // Files may not grow past the original's size: the copy with its APP0
    // segment can not be written.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = device.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const IsrDefs::ISTAT rc = FixJpeg(f.c_str(), 200, 200);
    // The limit holds for the whole process, so it is lifted before any check can leave the test
    // or write output.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(rc, IsrDefs::DATA_WRITE_ERROR);
    // The height was patched in place (step 2); the file is otherwise whole
    // and decodes; no temporary copy is left.
    const Bytes now = read(f);
    EXPECT_EQ(now.size(), device.size());
    Bytes pixels;
    EXPECT_EQ(djpeg(now, &pixels), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}
