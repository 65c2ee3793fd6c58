// The streaming JPEG to raw lines converter, judged by djpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "instance/instance.h"
#include "jpeg_test_util.h"
#include "jpegbridge/jpegbridge.h"
#include "testsupport.h"

using namespace jbtest;

namespace {

// What one run of stream() leaves behind. last_rc comes from the last write or read, but
// last_status only from writes, as the read call has no status argument. final_state is taken
// before the handle is closed.
struct Outcome {
    Bytes out;
    uint32_t final_state = 0;
    IsrDefs::ISTAT last_rc = IsrDefs::OK_STATUS;
    int last_status = 0;
};

// Feeds the JPEG in pieces of `in_piece` bytes, then reads in pieces of
// `out_piece` bytes until the handle finishes or fails.
Outcome stream(const Bytes& jpeg, size_t in_piece, size_t out_piece, uint32_t flags = 0) {
    Outcome r;
    // Starts at -1 so that the check for 0 shows that the call really set it.
    int status = -1;
    OVCImageConvert* h = OVCImageConvertInitialize(3, 9, flags, &status);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(status, 0);
    if (!h)
        return r;
    size_t at = 0;
    while (OVCImageConvertNextOperation(h) == OVC_TAKING_INPUT) {
        // The piece that reaches the end carries the last flag, with no empty piece after it: 500
        // bytes in pieces of 64 are seven full ones and one of 52. in_piece must not be 0, or the
        // input would never advance.
        const size_t n = std::min(in_piece, jpeg.size() - at);
        const bool last = at + n == jpeg.size();
        r.last_rc = OVCWriteImageData(h, jpeg.data() + at, uint32_t(n), last, &r.last_status);
        at += n;
        if (r.last_rc != IsrDefs::OK_STATUS)
            break;
    }
    std::vector<char> buf(out_piece);
    while (OVCImageConvertNextOperation(h) == OVC_GIVING_OUTPUT) {
        uint32_t got = 0;
        r.last_rc = OVCReadImageData(h, buf.data(), uint32_t(buf.size()), &got);
        // Appended before the result is checked, so bytes delivered along with a failure are kept.
        r.out.append(buf.data(), got);
        if (r.last_rc != IsrDefs::OK_STATUS)
            break;
    }
    r.final_state = OVCImageConvertNextOperation(h);
    EXPECT_EQ(OVCImageConvertClose(&h), IsrDefs::OK_STATUS);
    EXPECT_EQ(h, nullptr);
    return r;
}

size_t tmp_files() {
    const std::string tmp = orvl::instance::path(orvl::instance::Folder::Tmp);
    // Counts the direct entries of the instance's Tmp folder; a default directory_iterator is the
    // end position.
    return size_t(std::distance(std::filesystem::directory_iterator(tmp),
                                std::filesystem::directory_iterator()));
}

} // namespace

TEST(JpegStream, SevenBytePiecesGiveDjpegsLines) {
    orvltest::ScopedInstance inst;
    for (bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        const Bytes jpeg = cjpeg(173, 91, colour);
        Bytes want;
        ASSERT_EQ(djpeg(jpeg, &want), 0);
        // Output blocks larger than a line, and smaller than one.
        for (size_t out_piece : {size_t(4096), size_t(5), size_t(173 * 3)}) {
            // A colour line is 173 * 3 = 519 bytes, so the reads cover nearly eight lines, a
            // fraction of a line and exactly one line. For grey, 519 bytes are three lines.
            const Outcome r = stream(jpeg, 7, out_piece);
            EXPECT_EQ(r.final_state, OVC_FINISHED) << out_piece;
            // The size is compared separately because the EXPECT_TRUE below says nothing about how
            // two outputs differ.
            EXPECT_EQ(r.out.size(), want.size()) << out_piece;
            EXPECT_TRUE(r.out == want) << out_piece;
        }
    }
    EXPECT_EQ(tmp_files(), 0u) << "temporary files are deleted at close";
}

TEST(JpegStream, TheRepairFlagDecodesDeviceFiles) {
    orvltest::ScopedInstance inst;
    const Bytes original = cjpeg(64, 120, true);
    Bytes want;
    ASSERT_EQ(djpeg(original, &want), 0);
    const Bytes device = with_dnl(original);
    // Flag 1 turns the repair on. The frame header now says height 0, so the 120 lines can only
    // come from the DNL segment.
    const Outcome fixed = stream(device, 1000, 65536, 1);
    EXPECT_EQ(fixed.final_state, OVC_FINISHED);
    EXPECT_TRUE(fixed.out == want);
    const Outcome raw = stream(device, 1000, 65536, 0);
    EXPECT_EQ(raw.final_state, OVC_FAILED);
    // Without the flag the height of 0 is an error, with the same status 7 that a file which is no
    // JPEG gets.
    EXPECT_EQ(raw.last_rc, 7);
    EXPECT_EQ(raw.last_status, 7);
}

TEST(JpegStream, DamagedInputFailsClearly) {
    orvltest::ScopedInstance inst;
    const Bytes jpeg = cjpeg(100, 100, true);
    // Cut inside the scan: the header reads, the lines do not.
    const Outcome cut = stream(jpeg.substr(0, jpeg.size() / 2), 512, 100000);
    EXPECT_EQ(cut.final_state, OVC_FAILED);
    EXPECT_EQ(cut.last_rc, IsrDefs::ERROR_STATUS);
    // Not a JPEG at all.
    const Outcome junk = stream(Bytes(500, 'x'), 64, 100);
    EXPECT_EQ(junk.final_state, OVC_FAILED);
    EXPECT_EQ(junk.last_status, 7);
    // Repair asked for on a file that is not a JPEG.
    const Outcome bad_fix = stream(Bytes(500, 'x'), 64, 100, 1);
    EXPECT_EQ(bad_fix.final_state, OVC_FAILED);
    // The repair step reports its own status, 4, where the same bytes without the flag give 7.
    EXPECT_EQ(bad_fix.last_status, 4);
    // Failed runs must clean up their temporary files just as finished ones do.
    EXPECT_EQ(tmp_files(), 0u);
}

TEST(JpegStream, HandlesAndStatesAreChecked) {
    orvltest::ScopedInstance inst;
    int status = -1;
    EXPECT_EQ(OVCImageConvertInitialize(3, 10, 0, &status), nullptr);
    EXPECT_EQ(status, 2);
    // The status pointer is optional.
    EXPECT_EQ(OVCImageConvertInitialize(1, 9, 0, nullptr), nullptr);
    EXPECT_EQ(OVCImageConvertNextOperation(nullptr), uint32_t(OVC_FAILED));
    EXPECT_EQ(OVCWriteImageData(nullptr, "x", 1, 0, &status), IsrDefs::CALL_ERROR);
    EXPECT_EQ(status, 5);
    // Preset to a value other than 0, so the check shows that a refused read still clears the
    // count.
    uint32_t got = 7;
    char buf[16];
    EXPECT_EQ(OVCReadImageData(nullptr, buf, sizeof buf, &got), IsrDefs::CALL_ERROR);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(OVCImageConvertClose(nullptr), IsrDefs::CALL_ERROR);
    OVCImageConvert* none = nullptr;
    EXPECT_EQ(OVCImageConvertClose(&none), IsrDefs::CALL_ERROR);
    EXPECT_EQ(OVCImageConvertAbort(), IsrDefs::OK_STATUS);

    OVCImageConvert* h = OVCImageConvertInitialize(3, 9, 0, &status);
    ASSERT_NE(h, nullptr);
    // Reading before the input is complete gives nothing.
    EXPECT_EQ(OVCReadImageData(h, buf, sizeof buf, &got), IsrDefs::OK_STATUS);
    // OK with no bytes does not mean the end: the same answer comes before the input is complete
    // and after the last line. Only OVCImageConvertNextOperation tells the two apart.
    EXPECT_EQ(got, 0u);
    const Bytes jpeg = cjpeg(8, 8, false);
    ASSERT_EQ(OVCWriteImageData(h, jpeg.data(), uint32_t(jpeg.size()), 1, &status),
              IsrDefs::OK_STATUS);
    EXPECT_EQ(OVCImageConvertNextOperation(h), uint32_t(OVC_GIVING_OUTPUT));
    // Input after the last piece is refused with status 6, and the output is not disturbed: the
    // read below still gives the full image.
    EXPECT_EQ(OVCWriteImageData(h, "x", 1, 1, &status), IsrDefs::INTERNAL_ERROR);
    EXPECT_EQ(status, 6);
    char all[64];
    ASSERT_EQ(OVCReadImageData(h, all, sizeof all, &got), IsrDefs::OK_STATUS);
    // 8 x 8 grey samples are 64 bytes, so one read drains the image and the handle is finished at
    // once.
    EXPECT_EQ(got, 64u);
    EXPECT_EQ(OVCImageConvertNextOperation(h), uint32_t(OVC_FINISHED));
    EXPECT_EQ(OVCReadImageData(h, all, sizeof all, &got), IsrDefs::OK_STATUS);
    EXPECT_EQ(got, 0u);
    // Close sets h to null, but this copy keeps the old address. The second close must recognise
    // it as closed, which a null check alone can not do.
    OVCImageConvert* copy = h;
    EXPECT_EQ(OVCImageConvertClose(&h), IsrDefs::OK_STATUS);
    EXPECT_EQ(OVCImageConvertClose(&copy), IsrDefs::CALL_ERROR) << "a closed handle";
}

TEST(JpegStream, HandlesOnTwoThreadsAreIndependent) {
    orvltest::ScopedInstance inst;
    const Bytes a = cjpeg(120, 80, true), b = cjpeg(90, 70, false);
    Bytes want_a, want_b;
    ASSERT_EQ(djpeg(a, &want_a), 0);
    ASSERT_EQ(djpeg(b, &want_b), 0);
    Outcome ra, rb;
    // Each thread fills an Outcome of its own, read only after the joins. Both handles work in the
    // same instance's folders, and the odd piece sizes make their calls interleave differently.
    std::thread t1([&] { ra = stream(a, 13, 999); });
    std::thread t2([&] { rb = stream(b, 17, 77); });
    t1.join();
    t2.join();
    EXPECT_TRUE(ra.out == want_a);
    EXPECT_TRUE(rb.out == want_b);
}
