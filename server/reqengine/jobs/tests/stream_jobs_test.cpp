// Stream jobs: ring limits, the conversions (planes to pixels, JPEG judged by
// djpeg), device selection, bad formats and widths, abortion, sessions that
// end without closing, and a slow conversion that holds up no other stream.
#include "reqengine/jobs/serverjobs.h"

#include "pagecodec/imgconvert.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace rj = orvl::reqengine::jobs;
using rj::StreamJobRef;

namespace {

// TearDown ends both of these sessions, so a job a test leaves open under either one is given
// back. Session 3, which some tests use as a bystander, is not ended there and must close what it
// opens.
constexpr uint32_t kProducer = 1, kDevice = 2;

// Least significant byte first: 1000 (0x3E8) becomes E8 03 00 00, and 65536 becomes 00 00 01 00.
std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The 24-byte page resolution with the line width at offset 8.
std::vector<uint8_t> resolution(uint32_t width) {
    // Bytes outside 8 to 11 stay zero, so the line width is the one value that differs between the
    // resolutions the tests write.
    std::vector<uint8_t> r(24, 0);
    auto w = le32(width);
    std::copy(w.begin(), w.end(), r.begin() + 8);
    return r;
}

class StreamJobsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, rj::StreamJobsInitialize()); }
    void TearDown() override {
        // The observer goes first because the slow-conversion test installs a lambda that refers
        // to its own local variables. It must not be called once the test body has returned.
        rj::SetStreamConvertObserverForTest(nullptr);
        rj::SessionEnded(kProducer);
        rj::SessionEnded(kDevice);
        rj::StreamJobsShutdown();
    }

    // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed
    // open the test carries on with the returned reference.
    StreamJobRef open_new(uint32_t session = kProducer) {
        StreamJobRef j;
        EXPECT_EQ(0, rj::StreamJobOpen(session, rj::STREAM_OPEN_NEW, 0, 0, &j));
        return j;
    }
    // Type 3 goes with four-byte values. The tests pass 5 for the 24-byte resolution, 2 for
    // two-byte words and 4 for text. The status is returned so that callers can also expect a
    // failure.
    uint16_t put(const StreamJobRef& j, uint32_t attr, const std::vector<uint8_t>& v,
                 uint8_t type = 3) {
        return rj::StreamJobWriteAttribute(j, 1, type, attr, 0, v);
    }
    // As the tests use the codes: 4 is colour planes, 5 colour pixels, 6 JPEG, 3 grey, 2 device
    // raster and 1 bilevel lines, while 0 on either side gives a plain copy. An ASSERT that fails
    // here leaves this helper but not the calling test.
    void formats(const StreamJobRef& j, uint32_t write, uint32_t read) {
        ASSERT_EQ(0, put(j, 1600, le32(write)));
        ASSERT_EQ(0, put(j, 1601, le32(read)));
    }
    // Producer and consumer take turns until the consumer sees the end:
    // what the consumer read. Blocks of `block` bytes, reads of `max`.
    std::string pump(const StreamJobRef& prod, const StreamJobRef& cons, const std::string& in,
                     size_t block, uint16_t max) {
        std::string out;
        size_t at = 0;
        std::vector<uint8_t> buf(max);
        // The bound turns a stream that never reports its end into a test failure instead of an
        // endless loop.
        for (int round = 0; round < 200000; ++round) {
            // The first round writes even when the input is empty, since the end flag travels with
            // a write and the consumer would otherwise never see the end.
            if (at < in.size() || round == 0) {
                const size_t n = std::min(block, in.size() - at);
                uint16_t taken = 0;
                EXPECT_EQ(0, rj::StreamJobWriteData(
                                 prod, {reinterpret_cast<const uint8_t*>(in.data()) + at, n},
                                 at + n == in.size(), &taken));
                // The ring may take less than was offered. The rest is offered again next round
                // with the end flag worked out afresh, and a flag sent with a block taken only in
                // part does not end the stream.
                at += taken;
            }
            uint16_t end = 0, len = 0;
            // A read may return status 0 with no bytes and no end, for instance while a line is
            // still incomplete. That is not an error; the next round writes more.
            const uint16_t st = rj::StreamJobReadData(cons, max, &end, &len, buf.data());
            EXPECT_EQ(0, st);
            if (st != 0)
                break;
            EXPECT_LE(len, max);
            out.append(reinterpret_cast<const char*>(buf.data()), len);
            if (end)
                return out;
        }
        ADD_FAILURE() << "the stream did not end";
        return out;
    }

    // As a member it is destroyed after TearDown, so the stream jobs are shut down while the
    // instance still exists.
    orvltest::ScopedInstance inst_;
};

TEST_F(StreamJobsTest, AWriteTakesWhatTheRingHasRoomFor) {
    StreamJobRef j = open_new();
    EXPECT_EQ(0x0F000000u, rj::StreamJobGetId(j) & 0xFF000000u);
    std::vector<uint8_t> data(40000, 0x5A);
    uint16_t taken = 0;
    ASSERT_EQ(0, rj::StreamJobWriteData(j, data, 1, &taken));
    // Of the 40000 bytes offered, 32768 fit and 7232 are left over. The end flag was set, yet the
    // next write is still accepted with status 0, so a block taken in part has not ended the
    // stream.
    EXPECT_EQ(0x8000, taken);
    ASSERT_EQ(0, rj::StreamJobWriteData(j, data, 1, &taken));
    EXPECT_EQ(0, taken); // full: the producer sends the rest again later
    // Without formats nothing can be read.
    uint8_t buf[16];
    uint16_t end = 0, len = 0;
    EXPECT_EQ(0x8019, rj::StreamJobReadData(j, sizeof buf, &end, &len, buf));
}

TEST_F(StreamJobsTest, PlanesAreReadBackInPixelOrder) {
    StreamJobRef j = open_new();
    formats(j, 4, 5);
    ASSERT_EQ(0, put(j, 1012, resolution(2), 5));
    // With width 2 a line is six bytes: bytes 0-1 are the first plane, 2-3 the second and 4-5 the
    // third. Pixel 0 gathers bytes 0, 2 and 4 ("RGB"), pixel 1 bytes 1, 3 and 5 ("rgb").
    const std::string in = {'R', 'r', 'G', 'g', 'B', 'b'};
    EXPECT_EQ("RGBrgb", pump(j, j, in, 6, 100));

    // Three lines of width 5 written in odd blocks, read in odd sizes.
    StreamJobRef k = open_new();
    formats(k, 4, 5);
    ASSERT_EQ(0, put(k, 1012, resolution(5), 5));
    std::string planes, pixels;
    for (int line = 0; line < 3; ++line) {
        for (int plane = 0; plane < 3; ++plane)
            for (int x = 0; x < 5; ++x)
                planes += char(line * 100 + plane * 10 + x);
        for (int x = 0; x < 5; ++x)
            for (int plane = 0; plane < 3; ++plane)
                pixels += char(line * 100 + plane * 10 + x);
    }
    // A line is 15 bytes, so with blocks of 7 the first line is complete only after the third
    // write, and reads of 4 cut across both pixels and lines.
    EXPECT_EQ(pixels, pump(k, k, planes, 7, 4));
}

TEST_F(StreamJobsTest, EqualOrUnsetFormatsCopyTheBytes) {
    const std::pair<uint32_t, uint32_t> pairs[] = {{5, 5}, {0, 6}, {6, 0}};
    // The input is about three times the ring's 32768 bytes, so the ring's space has to be used
    // over again.
    std::string in(100000, '\0');
    // Dividing by 251 shifts the pattern, which would otherwise repeat every 256 bytes and could
    // hide a block that was lost or doubled.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = char(i * 7 + i / 251);
    for (auto [w, r] : pairs) {
        StreamJobRef j = open_new();
        formats(j, w, r);
        EXPECT_EQ(in, pump(j, j, in, 5000, 3000)) << w << "," << r;
        rj::StreamJobClose(kProducer, j);
    }
}

TEST_F(StreamJobsTest, BadFormatsAndLineWidthsAreRefusedAtTheFirstRead) {
    // The formats are raw bytes rather than numbers so that a case can give them a wrong size. One
    // type serves both attributes, so in the word and text cases the well-formed value is written
    // with the odd type too.
    struct Case {
        const char* what;
        std::vector<uint8_t> write, read;
        uint8_t type;
        std::vector<uint8_t> res;
    } cases[] = {
        {"width 0", le32(4), le32(5), 3, resolution(0)},
        {"width 10^9", le32(4), le32(5), 3, resolution(1000000000)},
        {"width 65536", le32(2), le32(1), 3, resolution(65536)},
        {"resolution not 24 bytes", le32(4), le32(5), 3, std::vector<uint8_t>(16, 1)},
        {"no resolution", le32(4), le32(5), 3, {}},
        {"1600 as a word", {4, 0}, le32(5), 2, resolution(2)},
        {"1601 as a text", le32(4), {'f', 'i', 'v', 'e', 0}, 4, resolution(2)},
        {"device raster read as colour", le32(2), le32(5), 3, resolution(8)},
        {"colour planes read as JPEG", le32(4), le32(6), 3, resolution(8)},
    };
    for (const Case& c : cases) {
        StreamJobRef j = open_new();
        ASSERT_EQ(0, put(j, 1600, c.write, c.type));
        ASSERT_EQ(0, put(j, 1601, c.read, c.type));
        // An empty res means that attribute 1012 is not written at all, which is the "no
        // resolution" case.
        if (!c.res.empty()) {
            ASSERT_EQ(0, put(j, 1012, c.res, 5));
        }
        // The data and the end flag go in before the refused read, so the later good read can show
        // that the refusal consumed nothing.
        uint16_t taken = 0;
        const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
        ASSERT_EQ(0, rj::StreamJobWriteData(j, data, 1, &taken));
        uint8_t buf[64];
        // Starting len at 9 proves that the refused read sets it to 0 itself.
        uint16_t end = 9, len = 9;
        EXPECT_EQ(0x8019, rj::StreamJobReadData(j, sizeof buf, &end, &len, buf)) << c.what;
        EXPECT_EQ(0, len) << c.what;
        // The job stays: once the producer fixes its attributes the read
        // prepares again and the data is still there.
        formats(j, 4, 5);
        ASSERT_EQ(0, put(j, 1012, resolution(2), 5));
        ASSERT_EQ(0, rj::StreamJobReadData(j, sizeof buf, &end, &len, buf)) << c.what;
        EXPECT_EQ(6, len);
        EXPECT_EQ(1, end);
        // Width 2 splits the six bytes into planes 1 2, 3 4 and 5 6, so the first pixel is 1 3 5
        // and the second 2 4 6.
        EXPECT_EQ(std::vector<uint8_t>({1, 3, 5, 2, 4, 6}), std::vector<uint8_t>(buf, buf + 6));
        EXPECT_EQ(0, rj::StreamJobClose(kProducer, j));
    }
    // The widest accepted line.
    StreamJobRef j = open_new();
    formats(j, 4, 5);
    // One below the width of 65536 refused above. No data is written, so the read's status is the
    // whole check.
    ASSERT_EQ(0, put(j, 1012, resolution(65535), 5));
    uint8_t buf[8];
    uint16_t end = 0, len = 0;
    EXPECT_EQ(0, rj::StreamJobReadData(j, sizeof buf, &end, &len, buf));
}

TEST_F(StreamJobsTest, ADeviceTakesOnlyReadyJobsOfItsMask) {
    StreamJobRef fax = open_new();
    ASSERT_EQ(0, put(fax, 1000, le32(1)));
    StreamJobRef got;
    // Type 1 matches mask 5 (binary 101), so this open fails for one reason only: the job has not
    // been signalled yet.
    EXPECT_EQ(0x8017, rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_NEXT_READY, 0, 5, &got));
    ASSERT_EQ(0, rj::StreamJobSignalEvent(fax, 6500, 0));
    // Mask 4 (binary 100) does not contain type 1. The miss must leave the job ready, because the
    // next open with mask 5 has to find it.
    EXPECT_EQ(0x8017, rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_NEXT_READY, 0, 4, &got));
    ASSERT_EQ(0, rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_NEXT_READY, 0, 5, &got));
    EXPECT_EQ(fax.get(), got.get());
    // Taken: not ready again until signalled again.
    StreamJobRef again;
    EXPECT_EQ(0x8017, rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_NEXT_READY, 0, 5, &again));
    ASSERT_EQ(0, rj::StreamJobSignalEvent(fax, 6500, 0));
    EXPECT_EQ(0, rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_NEXT_READY, 0, 1, &again));
    // A job type that is not 4 bytes never matches; unknown modes are refused.
    StreamJobRef odd = open_new();
    // The two bytes would match mask 0xFFFF if they were read as a number, so the refusal below
    // comes from the value's size.
    ASSERT_EQ(0, put(odd, 1000, {0xFF, 0xFF}, 2));
    rj::StreamJobSignalEvent(odd, 6500, 0);
    EXPECT_EQ(0x8017, rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_NEXT_READY, 0, 0xFFFF, &again));
    // An unknown mode has its own status, 0x8008, whereas a search that finds no job gives 0x8017,
    // for an id as well as for a mask.
    EXPECT_EQ(0x8008, rj::StreamJobOpen(kDevice, 4, 0, 0, &again));
    EXPECT_EQ(0x8017, rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_BY_ID, 0x0F00FFFF, 0, &again));
}

TEST_F(StreamJobsTest, AbortionInMidStreamStopsBothSides) {
    for (bool by_delete : {false, true}) {
        StreamJobRef j = open_new();
        formats(j, 0, 0);
        std::vector<uint8_t> data(1000, 7);
        uint16_t taken = 0, end = 0, len = 0;
        // No end flag is given: of the 1000 bytes, 100 are read next and 900 are still waiting
        // when the abortion comes.
        ASSERT_EQ(0, rj::StreamJobWriteData(j, data, 0, &taken));
        uint8_t buf[100];
        ASSERT_EQ(0, rj::StreamJobReadData(j, sizeof buf, &end, &len, buf));
        EXPECT_EQ(100, len);
        EXPECT_EQ(0, end);
        if (by_delete) {
            // Deleting the abortion attribute aborts too, even when it was
            // never written (the delete itself then fails).
            EXPECT_EQ(0x800D, rj::StreamJobWriteAttribute(j, 3, 0, 1028, 0, {}));
        } else {
            ASSERT_EQ(0, put(j, 1028, le32(1)));
        }
        EXPECT_EQ(0x800D, rj::StreamJobWriteData(j, data, 0, &taken));
        EXPECT_EQ(0, taken);
        // The 900 waiting bytes are not delivered after the abortion. The reader gets 0x800E,
        // while the writer gets 0x800D.
        EXPECT_EQ(0x800E, rj::StreamJobReadData(j, sizeof buf, &end, &len, buf));
        EXPECT_EQ(0, len);
        // Attributes stay readable, and the job can still be closed.
        uint16_t alen = 0;
        uint8_t type = 0, value[4];
        EXPECT_EQ(0, rj::StreamJobReadAttribute(j, 1600, 0, 4, &alen, &type, value));
        EXPECT_EQ(0, rj::StreamJobClose(kProducer, j));
    }
    // A write after the end of the stream aborts it as well.
    StreamJobRef j = open_new();
    uint16_t taken = 0;
    const uint8_t b[3] = {1, 2, 3};
    ASSERT_EQ(0, rj::StreamJobWriteData(j, b, 1, &taken));
    // The first block was taken whole with its end flag, so the stream has ended. This differs
    // from the full ring, where a repeated write with the flag gives status 0.
    EXPECT_EQ(0x800D, rj::StreamJobWriteData(j, b, 1, &taken));
}

TEST_F(StreamJobsTest, ASessionThatEndsGivesBackEveryReferenceItHeld) {
    StreamJobRef mine = open_new(kProducer);
    const uint32_t id = rj::StreamJobGetId(mine);
    // The device opens it by id twice and drops without closing.
    StreamJobRef a, b;
    ASSERT_EQ(0, rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_BY_ID, id, 0, &a));
    ASSERT_EQ(0, rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_BY_ID, id, 0, &b));
    // Both opens of the device must be given back here. If one were left, the job would outlive
    // the producer's close and the last lookup by id would still find it.
    rj::SessionEnded(kDevice);
    StreamJobRef probe;
    ASSERT_EQ(0, rj::StreamJobOpen(3, rj::STREAM_OPEN_BY_ID, id, 0, &probe));
    // Without this close, session 3 would hold a reference of its own and keep the job alive.
    rj::StreamJobClose(3, probe);
    // The producer's close is the last reference: the job is gone.
    rj::StreamJobClose(kProducer, mine);
    // mine, a and b still refer to the job object in this test. Gone means that its id can no
    // longer be opened.
    EXPECT_EQ(0x8017, rj::StreamJobOpen(3, rj::STREAM_OPEN_BY_ID, id, 0, &probe));

    // An opener that drops after the producer closed: gone with the drop.
    StreamJobRef second = open_new(kProducer);
    const uint32_t id2 = rj::StreamJobGetId(second);
    ASSERT_EQ(0, rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_BY_ID, id2, 0, &a));
    rj::StreamJobClose(kProducer, second);
    rj::StreamJobClose(kProducer, second); // holds none any more: nothing happens
    // Finding the job here shows that the second close by the producer did not use up the
    // reference held by the device.
    ASSERT_EQ(0, rj::StreamJobOpen(3, rj::STREAM_OPEN_BY_ID, id2, 0, &probe));
    rj::StreamJobClose(3, probe);
    rj::SessionEnded(kDevice);
    EXPECT_EQ(0x8017, rj::StreamJobOpen(3, rj::STREAM_OPEN_BY_ID, id2, 0, &probe));
    // The dropped job's ring is aborted for a caller that still holds it.
    uint16_t taken = 0;
    const uint8_t d[1] = {1};
    EXPECT_EQ(0x800D, rj::StreamJobWriteData(a, d, 0, &taken));
}

// One stream's consumer is held inside its conversion; every operation of a
// second stream, and opening and closing jobs, still completes.
TEST_F(StreamJobsTest, ASlowConversionHoldsUpNoOtherStream) {
    StreamJobRef slow = open_new();
    formats(slow, 0, 0);
    const uint32_t slow_id = rj::StreamJobGetId(slow);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    // A promise can be set only once, so just the first conversion of the slow stream is held. The
    // id is compared first, so calls for other streams return without touching this flag.
    bool first = true;
    rj::SetStreamConvertObserverForTest([&, released](uint32_t id) {
        if (id != slow_id || !first)
            return;
        first = false;
        entered.set_value();
        released.wait();
    });
    uint16_t taken = 0;
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(0, rj::StreamJobWriteData(slow, data, 0, &taken));
    // The read runs on its own thread because it blocks in the observer. A failed read yields -1,
    // which cannot be mistaken for a length.
    auto reader = std::async(std::launch::async, [&] {
        uint8_t buf[16];
        uint16_t end = 0, len = 0;
        const uint16_t st = rj::StreamJobReadData(slow, sizeof buf, &end, &len, buf);
        return st == 0 ? len : -1;
    });
    // Waiting until the reader is inside its conversion is what gives the test its meaning;
    // otherwise the other stream could finish before anything was held.
    entered.get_future().wait();
    auto other = std::async(std::launch::async, [&] {
        StreamJobRef fast = open_new(kDevice);
        formats(fast, 4, 5);
        put(fast, 1012, resolution(1), 5);
        const std::string out = pump(fast, fast, "abc", 3, 16);
        uint16_t t = 0;
        const uint16_t wst =
            rj::StreamJobWriteData(slow, data, 0, &t); // the blocked stream's producer
        StreamJobRef dev;
        const uint16_t ost = rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_BY_ID, slow_id, 0, &dev);
        rj::StreamJobClose(kDevice, fast);
        rj::StreamJobClose(kDevice, dev);
        return out == "abc" && wst == 0 && t == 4 && ost == 0;
    });
    // The outcome is stored and checked only after the release. The futures of std::async wait for
    // their threads when destroyed, so leaving the test before the release would hang it.
    const bool done = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(done) << "another stream waited for a conversion";
    EXPECT_TRUE(other.get());
    EXPECT_EQ(8, reader.get()); // its own 4 bytes and the 4 written meanwhile
}

// JPEG data read as pixels gives exactly djpeg's raster, in any block sizes.
class JpegStreamTest : public StreamJobsTest {};

std::string pnm_raster(const std::string& pnm) {
    // "P5" or "P6", width, height, maxval, one whitespace byte, then raster.
    size_t at = 0;
    // The fields are the magic, width, height and maxval. Exactly one byte is skipped after them,
    // since the raster itself may begin with a byte that looks like whitespace. For "P6\n203
    // 77\n255\n" the loop stops at 13 and the raster starts at 14.
    for (int field = 0; field < 4; ++field) {
        while (at < pnm.size() && isspace(uint8_t(pnm[at])))
            ++at;
        while (at < pnm.size() && !isspace(uint8_t(pnm[at])))
            ++at;
    }
    return pnm.substr(at + 1);
}

TEST_F(JpegStreamTest, JpegStreamGivesTheLinesOfDjpeg) {
    ASSERT_TRUE(orvltest::have_program("djpeg")) << "djpeg (libjpeg-turbo-progs) is needed";
    const std::string jpg_rgb = inst_.home() + "/colour.jpg";
    const std::string jpg_grey = inst_.home() + "/grey.jpg";
    // Neither 203 nor 77 is a multiple of 8, so the JPEG has partly used blocks at its right and
    // bottom edges, which must be cut off in the pixels.
    auto r = orvltest::run({orvltest::kPython, "-c",
                            "import sys\nfrom PIL import Image\n"
                            "im = Image.new('RGB', (203, 77))\n"
                            "im.putdata([((x * 5) % 256, (y * 3) % 256, (x * y) % 256)"
                            " for y in range(77) for x in range(203)])\n"
                            "im.save(sys.argv[1], quality=90)\n"
                            "im.convert('L').save(sys.argv[2], quality=80)\n",
                            jpg_rgb, jpg_grey});
    ASSERT_EQ(0, r.exit_code) << r.err;
    struct Case {
        std::string file;
        uint32_t read_format;
        size_t block;
        uint16_t max;
    } cases[] = {{jpg_rgb, 5, 4096, 1000}, {jpg_rgb, 5, 777, 65535}, {jpg_grey, 3, 10000, 333}};
    for (const Case& c : cases) {
        const auto d = orvltest::run({"djpeg", "-pnm", c.file});
        ASSERT_EQ(0, d.exit_code) << d.err;
        const std::string expected = pnm_raster(d.out);
        // That is 46893 bytes for colour and 15631 for grey. The check makes sure the header was
        // stripped correctly before the streams are compared.
        ASSERT_EQ(c.read_format == 5 ? 203u * 77 * 3 : 203u * 77, expected.size());
        StreamJobRef prod = open_new(kProducer);
        // The producer gives only the job type and its own format. The device finds the job
        // through its mask and then chooses colour or grey itself, which it must do before its
        // first read. No resolution is written for JPEG.
        ASSERT_EQ(0, put(prod, 1000, le32(1)));
        ASSERT_EQ(0, put(prod, 1600, le32(6)));
        rj::StreamJobSignalEvent(prod, 6500, 0);
        StreamJobRef dev;
        ASSERT_EQ(0, rj::StreamJobOpen(kDevice, rj::STREAM_OPEN_NEXT_READY, 0, 1, &dev));
        ASSERT_EQ(0, put(dev, 1601, le32(c.read_format)));
        const std::string got = pump(prod, dev, orvltest::read_file(c.file), c.block, c.max);
        // Comparing inside EXPECT_TRUE makes a failure print the two sizes rather than thousands
        // of raw bytes.
        EXPECT_TRUE(got == expected) << c.file << " block " << c.block << ": " << got.size()
                                     << " bytes against " << expected.size();
        rj::StreamJobClose(kProducer, prod);
        rj::StreamJobClose(kDevice, dev);
    }
}

TEST_F(JpegStreamTest, DamagedJpegFailsTheReadAndAbortsTheStream) {
    StreamJobRef j = open_new();
    formats(j, 6, 5);
    std::string junk(5000, 'x');
    uint16_t taken = 0;
    ASSERT_EQ(0, rj::StreamJobWriteData(
                     j, {reinterpret_cast<const uint8_t*>(junk.data()), junk.size()}, 1, &taken));
    uint8_t buf[256];
    uint16_t end = 0, len = 0;
    // Bad data is final, unlike bad formats: those give 0x8019 and leave the job usable, while
    // this gives 0x800E and the next write finds the stream aborted.
    EXPECT_EQ(0x800E, rj::StreamJobReadData(j, sizeof buf, &end, &len, buf));
    EXPECT_EQ(0x800D, rj::StreamJobWriteData(j, buf, 0, &taken));
}

} // namespace

namespace {

// Device raster coding of `rows` (1 = white, most significant bit first),
// made by the page codec's own converter.
std::string raster_of(const std::string& rows, uint32_t width) {
    // An empty string reports a failed conversion, and the caller asserts that it got something.
    ImgConvert enc;
    int error = 0;
    if (!enc.Initialize(IMG_ENC_BILEVEL_W1, width, IMG_BO_MSB_FIRST, IMG_ENC_RASTER,
                        IMG_BO_LSB_FIRST, 2048, error))
        return {};
    enc.ProvideInput(rows.data(), uint32_t(rows.size()));
    // The empty block marks the end of the input, which is why a later request for more input
    // counts as a failure in the loop.
    enc.ProvideInput(nullptr, 0);
    std::string out;
    for (int i = 0; i < 100000; ++i) {
        IMG_PROCESS_STS st = 0;
        if (!enc.RunEngine(st) || st == IMG_STS_DATA_ERROR || st == IMG_STS_NEED_INPUT)
            return {};
        if (st == IMG_STS_PAGE_DONE)
            break;
        char buf[4096];
        uint32_t got = 0;
        enc.GetOutput(buf, sizeof buf, got);
        out.append(buf, got);
    }
    enc.Terminate(error);
    return out;
}

TEST_F(StreamJobsTest, DeviceRasterIsReadAsBilevelLines) {
    constexpr uint32_t kWidth = 96, kRows = 40;
    // Rows are 12 bytes, 480 in all. Every seventh row is white; elsewhere a byte is 0x0F when b *
    // 29 + y * 3 has a bit in 0xF0: in row 1, byte 0 gives 3 and is white, byte 1 gives 32 and is
    // 0x0F. Reversed bits would turn 0x0F into 0xF0 and be noticed.
    std::string rows;
    for (uint32_t y = 0; y < kRows; ++y)
        for (uint32_t b = 0; b < kWidth / 8; ++b)
            rows += char(y % 7 == 0 ? 0xFF : (b * 29 + y * 3) & 0xF0 ? 0x0F : 0xFF);
    const std::string coded = raster_of(rows, kWidth);
    ASSERT_FALSE(coded.empty());
    // If the coding equalled the rows, a plain copy would pass the test as well.
    ASSERT_NE(rows, coded);
    // Reads of 5 split each 12-byte line, while 4096 has room for the whole page.
    for (uint16_t max : {uint16_t(5), uint16_t(4096)}) {
        StreamJobRef j = open_new();
        formats(j, 2, 1);
        ASSERT_EQ(0, put(j, 1012, resolution(kWidth), 5));
        EXPECT_EQ(rows, pump(j, j, coded, 17, max)) << max;
        rj::StreamJobClose(kProducer, j);
    }
}

TEST_F(StreamJobsTest, AnIncompleteLastPlaneLineIsDropped) {
    StreamJobRef j = open_new();
    formats(j, 4, 5);
    ASSERT_EQ(0, put(j, 1012, resolution(2), 5));
    // Nine bytes are one line of six and half of another. The stream still ends normally, without
    // an error for the three bytes left over.
    EXPECT_EQ("RGBrgb", pump(j, j, std::string("RrGgBb") + "XYZ", 9, 100));
}

} // namespace
