// The spooling interface: packets and coded data of a spooled page, raw
// models, line splits, write failures and short writes, large buffers, the
// debug files inside the instance.
#include "spoolkit.h"

#include "inifile/inifile.h"
#include "instance/instance.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace spooltest;

namespace {

struct Spooled {
    Sink sink;
    uint16_t open = 0, start = 0, end = 0, close = 0;
    std::vector<uint16_t> writes;
};

// Opens a job, spools `page` in writes of `chunk` bytes and closes it.
void Spool(Driver& d, const std::vector<uint8_t>& page, size_t chunk, Spooled& s) {
    OVJOB job = reinterpret_cast<uintptr_t>(&s.sink);
    s.open = OVOpenJobEx("AppName", "Title", 0, &d, Driver::Query, Sink::Write, &job);
    if (s.open != OV_SUCCESS)
        return;
    s.start = OVStartSpoolPage(job, &d);
    for (size_t at = 0; at < page.size(); at += chunk) {
        const size_t n = std::min(chunk, page.size() - at);
        s.writes.push_back(OVWriteSpool(job, page.data() + at, uint16_t(n), &d));
    }
    s.end = OVEndSpoolPage(job, &d);
    s.close = OVCloseJob(job, &d);
}

void SetIni(const char* file, const char* section, const char* key, const char* value) {
    const std::string path = orvl::instance::path(orvl::instance::Folder::Windows) + "/" + file;
    ASSERT_EQ(orvl::inifile::write(path, section, key, std::string_view(value)),
              orvl::inifile::Status::Ok);
}

} // namespace

// Model 44 at 600 dpi: start job with ids 1 to 9, a start page with the
// height, print data that decodes back to the page, end page, end job.
TEST(SpoolBridge, Model44PageDecodesBack) {
    orvltest::ScopedInstance inst;
    const uint32_t width = 5104, height = 1100;
    const std::vector<uint8_t> page = Page(width / 8, height, 1);
    Driver d = Model(44, width, height);
    Spooled s;
    Spool(d, page, 7001, s);
    ASSERT_EQ(s.open, OV_SUCCESS);
    EXPECT_EQ(s.start, 14u); // the start page packet's byte count
    EXPECT_EQ(s.end, 8u);    // end page packet written whole
    EXPECT_EQ(s.close, OV_SUCCESS);
    for (uint16_t w : s.writes)
        EXPECT_FALSE(OVIsFailure(int16_t(w)));

    // The 62-byte start-job packet, byte for byte: mask 0x1FF.
    std::vector<uint8_t> want = {0x45, 0x43, 2, 0, 54, 0, 0, 0};
    const uint32_t values[9] = {14, 0x0202, 600, 600, 5104, height, 0x4104, 3, 1};
    for (uint16_t id = 1; id <= 9; ++id) {
        uint8_t item[6];
        PSFPut16(item, id);
        PSFPut32(item + 2, values[id - 1]);
        want.insert(want.end(), item, item + 6);
    }
    ASSERT_GE(s.sink.bytes.size(), want.size());
    EXPECT_EQ(std::vector<uint8_t>(s.sink.bytes.begin(), s.sink.bytes.begin() + 62), want);
    // The start page: only id 6.
    const std::vector<uint8_t> sp = {0x45, 0x43, 4, 0, 6, 0, 0, 0, 6, 0, 0x4C, 0x04, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(s.sink.bytes.begin() + 62, s.sink.bytes.begin() + 76), sp);
    // The stream ends with end page and end job, both without items.
    const std::vector<uint8_t> tail = {0x45, 0x43, 5, 0, 0, 0, 0, 0, 0x45, 0x43, 3, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(s.sink.bytes.end() - 16, s.sink.bytes.end()), tail);

    const Parsed p = ParseStream(s.sink.bytes);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.controls.size(), 4u);
    EXPECT_EQ(p.controls[0].second.value[6], 0x4104u);
    ASSERT_EQ(p.pages.size(), 1u);
    EXPECT_GT(p.pages[0].size(), 1000u);
    EXPECT_EQ(Decode(p.pages[0], 0x4104, width), Inverted(page));
}

// Model 23 codes with 0x1104 and leaves id 1 out: a 56-byte start job.
TEST(SpoolBridge, Model23LeavesIdOneOut) {
    orvltest::ScopedInstance inst;
    const std::vector<uint8_t> page = Page(2544 / 8, 300, 2);
    Driver d = Model(23, 2544, 300, 300);
    Spooled s;
    Spool(d, page, 318 * 3 + 5, s);
    ASSERT_EQ(s.open, OV_SUCCESS);
    EXPECT_EQ(PSFGet32(s.sink.bytes.data() + 4), 48u);
    EXPECT_EQ(PSFGet16(s.sink.bytes.data() + 8), 2u);
    const Parsed p = ParseStream(s.sink.bytes);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.controls[0].second.value[0], 0u);
    EXPECT_EQ(p.controls[0].second.value[6], 0x1104u);
    EXPECT_EQ(Decode(p.pages[0], 0x1104, 2544), Inverted(page));
}

// Raw models write the caller's bytes unchanged, with no packets.
TEST(SpoolBridge, RawModelPassesBytes) {
    orvltest::ScopedInstance inst;
    const std::vector<uint8_t> page = Page(100, 50, 3);
    Driver d = Model(31, 800, 50);
    Spooled s;
    Spool(d, page, 333, s);
    EXPECT_EQ(s.open, OV_SUCCESS);
    EXPECT_EQ(s.sink.bytes, page);
    EXPECT_EQ(s.writes.front(), 333u);

    // An unknown model follows [Common] "Print Format": raw when 0; coded
    // but without a data format when nonzero, so the open fails.
    Driver u = Model(99, 800, 50);
    Spooled r;
    Spool(u, page, 5000, r);
    EXPECT_EQ(r.open, OV_SUCCESS);
    EXPECT_EQ(r.sink.bytes, page);
    ASSERT_EQ(WrtProfileInt("Common", "Print Format", 1), 0);
    Spooled c;
    Spool(u, page, 5000, c);
    EXPECT_EQ(c.open, OV_OPEN_FAILURE);
    EXPECT_TRUE(c.sink.bytes.empty());
}

// Lines split anywhere code as whole lines; half a line left at the end of
// the page is dropped and logged.
TEST(SpoolBridge, SplitLinesAndDroppedTail) {
    orvltest::ScopedInstance inst;
    SetIni("orvldbg.ini", "Debug", "OVSpool", "3");
    const uint32_t w = 638;
    const std::vector<uint8_t> page = Page(w, 3, 4);
    Driver d = Model(44, w * 8, 2);
    Sink sink;
    OVJOB job = reinterpret_cast<uintptr_t>(&sink);
    ASSERT_EQ(OVOpenJobEx("a", "t", 0, &d, Driver::Query, Sink::Write, &job), OV_SUCCESS);
    ASSERT_FALSE(OVIsFailure(int16_t(OVStartSpoolPage(job, &d))));
    // Half a line, then one and a half lines, then half a line more.
    EXPECT_EQ(OVWriteSpool(job, page.data(), w / 2, &d), 1u);
    EXPECT_FALSE(OVIsFailure(int16_t(OVWriteSpool(job, page.data() + w / 2, w + w / 2, &d))));
    EXPECT_FALSE(OVIsFailure(int16_t(OVWriteSpool(job, page.data() + 2 * w, w / 2, &d))));
    EXPECT_FALSE(OVIsFailure(int16_t(OVEndSpoolPage(job, &d))));
    EXPECT_EQ(OVCloseJob(job, &d), OV_SUCCESS);
    const Parsed p = ParseStream(sink.bytes);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Decode(p.pages[0], 0x4104, w * 8),
              Inverted(std::vector<uint8_t>(page.begin(), page.begin() + 2 * w)));
    const std::string log =
        orvltest::read_file(orvl::instance::path(orvl::instance::Folder::Log) + "/ovspool.txt");
    EXPECT_NE(log.find("  Error:  PSFEndPage()  BytesInAccum 319  Width 638.\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("OVOpenJob(\"a\", \"t\").\n"), std::string::npos);
    EXPECT_NE(log.find("  ModelId 44  XRes 600  YRes 600  PixelWidth 5104.\n"), std::string::npos);
}

// Write failures: an error code fails the call; a write that takes 0 bytes
// is a failure too; short writes are continued until every byte is taken.
TEST(SpoolBridge, WriteFailuresAndShortWrites) {
    orvltest::ScopedInstance inst;
    const uint32_t width = 2544;
    const std::vector<uint8_t> page = Page(width / 8, 400, 5);
    Driver d = Model(44, width, 400);
    Spooled full;
    Spool(d, page, 4000, full);
    ASSERT_EQ(full.open, OV_SUCCESS);

    // Every write takes at most 5 bytes: the same stream arrives.
    Spooled shortw;
    shortw.sink.script = [](uint16_t n, size_t) { return int32_t(std::min<uint16_t>(n, 5)); };
    Spool(d, page, 4000, shortw);
    EXPECT_EQ(shortw.open, OV_SUCCESS);
    EXPECT_EQ(shortw.close, OV_SUCCESS);
    EXPECT_EQ(shortw.sink.bytes, full.sink.bytes);

    for (int32_t answer : {-3, -1, -3 & ~0x4000, 0}) {
        // Failing the open's start-job write fails the open.
        Spooled o;
        o.sink.script = [answer](uint16_t, size_t) { return answer; };
        Spool(d, page, 4000, o);
        EXPECT_EQ(o.open, OV_OPEN_FAILURE) << answer;

        // Failing from the first print data write on.
        Sink sink;
        sink.script = [answer](uint16_t n, size_t call) { return call < 2 ? int32_t(n) : answer; };
        OVJOB job = reinterpret_cast<uintptr_t>(&sink);
        ASSERT_EQ(OVOpenJobEx("a", "t", 0, &d, Driver::Query, Sink::Write, &job), OV_SUCCESS);
        EXPECT_FALSE(OVIsFailure(int16_t(OVStartSpoolPage(job, &d))));
        bool failed = false;
        for (size_t at = 0; at < page.size() && !failed; at += 4000)
            failed = OVIsFailure(int16_t(OVWriteSpool(
                job, page.data() + at, uint16_t(std::min<size_t>(4000, page.size() - at)), &d)));
        if (!failed)
            failed = OVIsFailure(int16_t(OVEndSpoolPage(job, &d)));
        EXPECT_TRUE(failed) << answer;
        OVCloseJob(job, &d);
    }
}

// A 64 KB spool buffer gives print data packets of 64 KB, written in pieces
// that fit the 16-bit length; the dump file in the instance holds the whole
// stream.
TEST(SpoolBridge, LargeBufferAndDumpFile) {
    orvltest::ScopedInstance inst;
    SetIni("orvl.ini", "Product", "OVSpoolBuffer", "64");
    SetIni("orvldbg.ini", "Debug", "OVSpoolData", "2");
    const uint32_t width = 5104, height = 800;
    std::vector<uint8_t> page(size_t(width / 8) * height);
    uint32_t x = 7;
    for (auto& b : page) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    Driver d = Model(45, width, height);
    Spooled s;
    Spool(d, page, 60000, s);
    ASSERT_EQ(s.open, OV_SUCCESS);
    uint16_t biggest = 0;
    for (uint16_t n : s.sink.calls)
        biggest = std::max(biggest, n);
    EXPECT_EQ(biggest, OV_MAX_WRITE);
    bool sawBigPacket = false;
    for (size_t at = 0; at + 8 <= s.sink.bytes.size();) {
        const uint32_t body = PSFGet32(s.sink.bytes.data() + at + 4);
        sawBigPacket |= PSFGet16(s.sink.bytes.data() + at + 2) == 1 && body == 65536;
        at += 8 + body;
    }
    EXPECT_TRUE(sawBigPacket);
    const Parsed p = ParseStream(s.sink.bytes);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Decode(p.pages[0], 0x4104, width), Inverted(page));
    const std::string dump =
        orvltest::read_file(orvl::instance::path(orvl::instance::Folder::Log) + "/ovspool.dat");
    EXPECT_EQ(dump, std::string(s.sink.bytes.begin(), s.sink.bytes.end()));
}

// A width that is not whole bytes is coded as its whole bytes only.
TEST(SpoolBridge, WidthNotMultipleOfEight) {
    orvltest::ScopedInstance inst;
    const std::vector<uint8_t> page = Page(638, 20, 6);
    for (uint32_t width : {5105u, 5111u}) {
        Driver d = Model(44, width, 20);
        Spooled s;
        Spool(d, page, 1000, s);
        ASSERT_EQ(s.open, OV_SUCCESS);
        const Parsed p = ParseStream(s.sink.bytes);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.controls[0].second.value[4], 5104u);
        EXPECT_EQ(Decode(p.pages[0], 0x4104, 5104), Inverted(page));
    }
    // Below one byte there is nothing to code: the open fails.
    Driver d = Model(44, 7, 20);
    Spooled s;
    Spool(d, page, 1000, s);
    EXPECT_EQ(s.open, OV_OPEN_FAILURE);
}

TEST(SpoolBridge, HandlesAndMisc) {
    orvltest::ScopedInstance inst;
    Driver d = Model(44, 5104, 10);
    EXPECT_EQ(OVOpenJobEx("a", "t", 0, &d, Driver::Query, Sink::Write, nullptr), OV_OPEN_FAILURE);
    uint8_t row[638] = {};
    EXPECT_EQ(OVWriteSpool(0, row, sizeof row, &d), 0u);
    EXPECT_EQ(OVWriteSpool(12345, row, sizeof row, &d), 0u);
    EXPECT_EQ(OVStartSpoolPage(12345, &d), OV_FAILURE);
    EXPECT_EQ(OVCloseJob(12345, &d), OV_FAILURE);
    EXPECT_EQ(OVIsJob(0), -1);
    EXPECT_EQ(OVIsJob(5), 0);
    EXPECT_EQ(OVWriteDialog(0, 0, 0, 0), -1);
    // Without a write callback a coded job can not write its start packet.
    OVJOB job = 0;
    EXPECT_EQ(OVOpenJob("a", "t", 0, &d, Driver::Query, &job), OV_OPEN_FAILURE);
    Sink sink;
    job = reinterpret_cast<uintptr_t>(&sink);
    ASSERT_EQ(OVOpenJobEx("a", "t", 0, &d, Driver::Query, Sink::Write, &job), OV_SUCCESS);
    EXPECT_EQ(OVDeleteJob(job, 0, 0), OV_SUCCESS);
    EXPECT_EQ(OVCloseJob(job, &d), OV_SUCCESS);
    EXPECT_EQ(OVCloseJob(job, &d), OV_FAILURE); // gone
    // Nothing was written outside the instance's log folder, and with the
    // levels at 0 no debug file exists.
    EXPECT_FALSE(std::filesystem::exists(orvl::instance::path(orvl::instance::Folder::Log) +
                                         "/ovspool.txt"));
}
