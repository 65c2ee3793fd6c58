// The spooler side: a fax job stream into a page-image file judged by
// libtiff's tools, and the request at a peer's relay slot.
#include "tcspooler/tcspooler.h"

#include "childproc.h"
#include "journalsrc/journalsrc.h"
#include "relaychannel/relaychannel.h"
#include "relaypeer.h"
#include "tcraster/pageheader.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>

using namespace orvl;
using orvl::tcraster::FaxPageHeader;

namespace {

std::vector<uint8_t> header_bytes(const FaxPageHeader& h) {
    std::vector<uint8_t> b(tcraster::kPageHeaderSize);
    tcraster::PackPageHeader(h, std::span<uint8_t, tcraster::kPageHeaderSize>(b.data(), b.size()));
    return b;
}

// 1728 pixels at one bit each give the 216 bytes a line; the tests change single fields from here.
FaxPageHeader portrait(uint32_t lines, uint16_t yres, const std::string& name = "Report") {
    FaxPageHeader h;
    h.width = 1728;
    h.height = lines;
    h.bytesPerLine = 216;
    h.xResolution = 200;
    h.yResolution = yres;
    h.portrait = 1;
    h.docName = name;
    return h;
}

// A page of the driver's bits (1 = white) with some black.
std::vector<uint8_t> page_bits(uint32_t lines, uint32_t seed) {
    std::vector<uint8_t> p(static_cast<size_t>(lines) * 216, 0xFF);
    // The seed fixes the pattern, so a failure repeats, while different seeds give the pages
    // different content.
    std::mt19937 rng(seed);
    for (int i = 0; i < 400; ++i) {
        // x is a byte column, so each of the 400 marks is 8 pixels wide and up to 8 lines high,
        // cut off at the page's end.
        const uint32_t y = rng() % lines, x = rng() % 200;
        for (uint32_t k = 0; k < 8 && y + k < lines; ++k)
            p[(y + k) * 216 + x] = 0x00;
    }
    return p;
}

// Needs both a nonzero answer and the full byte count, since a write can fail in either respect.
bool write_all(FaxSpoolJob* job, const std::vector<uint8_t>& bytes) {
    uint32_t written = 0;
    const int ok =
        DrvSplWritePrinter(job, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    return ok && written == bytes.size();
}

// Takes a value out of the peer's JSON line as raw text: up to the next quote for strings, up to a
// comma or brace for numbers. Escapes are not undone.
std::string field(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\": ";
    const auto at = json.find(key);
    if (at == std::string::npos)
        return "<none>";
    const auto from = at + key.size();
    if (json[from] == '"')
        return json.substr(from + 1, json.find('"', from + 1) - from - 1);
    return json.substr(from, json.find_first_of(",}", from) - from);
}

} // namespace

// Follows a whole job from the header to the redirector's slot, then reads the file back with
// outside tools and compares every bit with what was written.
TEST(FaxSpooler, ThreePortraitPagesBecomeG4PagesAndOneRequest) {
    orvltest::ScopedInstance instance;
    // Must exist before the close, since CloseJob looks for the redirector's slot only once.
    orvltest::PeerSlot slot(instance.home());
    journalsrc::use_memory_sink(true);
    // The name is shared by the whole process, so it is cleared for the header's name to count.
    SetSplDocName(nullptr);
    FaxSpoolJob* job = DrvSplStartDoc(nullptr, 41);
    ASSERT_NE(job, nullptr);
    const std::string path = tcspooler::image_path(job);
    EXPECT_EQ(path.rfind(instance.home() + "/root/tmp/fax/FAX", 0), 0u) << path;
    std::vector<std::vector<uint8_t>> pages;
    for (uint32_t p = 0; p < 3; ++p) {
        ASSERT_TRUE(DrvSplStartPage(job));
        // Only the first page carries a header; DrvSplStartPage opens the other two from the
        // stored one.
        if (p == 0) {
            ASSERT_TRUE(write_all(job, header_bytes(portrait(2200, 200))));
        }
        pages.push_back(page_bits(2200, p + 1));
        // Far more than one container block of 65535 bytes, so this also covers the split into
        // pieces of whole lines.
        ASSERT_TRUE(write_all(job, pages.back())); // 475200 bytes in one write
        ASSERT_TRUE(DrvSplEndPage(job));
    }
    DrvSplEndDoc(job);
    const tcspooler::CloseResult closed = tcspooler::CloseJob(job, true);
    EXPECT_TRUE(closed.handed_over);
    EXPECT_EQ(closed.image_path, path);

    const std::string recv = slot.peer->line();
    EXPECT_EQ(recv.rfind("RECV 730 728 ", 0), 0u) << recv;
    const std::string fields = slot.peer->line();
    EXPECT_EQ(field(fields, "size"), "724") << fields;
    EXPECT_EQ(field(fields, "verb"), "1") << fields;
    // No tag was set for this job, so the request carries the default 0.
    EXPECT_EQ(field(fields, "tag"), "0") << fields;
    EXPECT_EQ(field(fields, "image"), path) << fields;
    EXPECT_EQ(field(fields, "name"), "Report") << fields; // the header's name
    EXPECT_EQ(field(fields, "comment"), tcspooler::kComment) << fields;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    // The literal is four backslashes: the two that origin() puts before the host name, each
    // doubled by the JSON.
    EXPECT_EQ(field(fields, "origin"), "\\\\\\\\" + std::string(host).substr(0, 15)) << fields;

    const orvltest::RunResult info = orvltest::run({"tiffinfo", path});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    size_t g4 = 0, at = 0;
    // Moving one past each match keeps find from returning the same one again.
    while ((at = info.out.find("CCITT Group 4", at)) != std::string::npos)
        ++g4, ++at;
    EXPECT_EQ(g4, 3u) << info.out;
    EXPECT_NE(info.out.find("Image Width: 1728 Image Length: 2200"), std::string::npos);
    orvltest::TempDir out;
    // Unpacks the pages, so the strips read below are plain bits that can be compared byte for
    // byte.
    ASSERT_EQ(orvltest::run({"tiffcp", "-c", "none", path, out.file("plain.tif")}).exit_code, 0);
    const orvltest::RunResult strips =
        orvltest::run({orvltest::kPython, std::string(ORVL_TEST_DIR) + "/tests/tiffstrips.py",
                       out.file("plain.tif")});
    ASSERT_EQ(strips.exit_code, 0) << strips.err;
    std::istringstream lines(strips.out);
    for (const auto& page : pages) {
        std::string w, l, photometric, hex;
        lines >> w >> l >> photometric >> hex;
        EXPECT_EQ(w, "1728");
        EXPECT_EQ(l, "2200");
        EXPECT_EQ(photometric, "0"); // 0 is white
        std::string want;
        char two[3];
        for (uint8_t b : page) {
            // The cast is needed because ~ works on int: without it 0xFF would print as ffffff00
            // rather than 00.
            snprintf(two, sizeof two, "%02x", static_cast<uint8_t>(~b));
            want += two;
        }
        // Compared as a bool so that a mismatch prints this one sentence and not two strings of
        // 950400 digits.
        EXPECT_TRUE(hex == want) << "the page's bits are not the inverted stream";
    }
    journalsrc::use_memory_sink(false);
    EXPECT_TRUE(std::filesystem::exists(path)); // the redirector owns it now
}

// The first case shows a name set for the process winning over the header's; the second clears it
// and expects a header name of 70 characters to arrive as 63.
TEST(FaxSpooler, SetNameAndLongNames) {
    orvltest::ScopedInstance instance;
    orvltest::PeerSlot slot(instance.home());
    struct Case {
        const char* set;
        std::string header_name, want;
    } cases[] = {{"Set by a program", "Header", "Set by a program"},
                 {nullptr, std::string(70, 'n'), std::string(63, 'n')}};
    for (const Case& c : cases) {
        SetSplDocName(c.set);
        FaxSpoolJob* job = DrvSplStartDoc(nullptr, 1);
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(write_all(job, header_bytes(portrait(1100, 100, c.header_name))));
        ASSERT_TRUE(write_all(job, page_bits(1100, 3)));
        ASSERT_TRUE(DrvSplEndPage(job));
        DrvSplEndDoc(job);
        EXPECT_TRUE(tcspooler::CloseJob(job, true).handed_over);
        // The peer answers with two lines per request; the first is dropped here because the
        // fields are in the second.
        slot.peer->line();
        EXPECT_EQ(field(slot.peer->line(), "name"), c.want);
    }
    // Otherwise the name would carry over to later tests in the same process.
    SetSplDocName(nullptr);
}

TEST(FaxSpooler, WritesOfPartLines) {
    orvltest::ScopedInstance instance;
    journalsrc::use_memory_sink(true);
    // Removes events left by earlier tests, since the count is checked below.
    journalsrc::clear_recorded_events();
    std::vector<std::string> warnings;
    // The hook refers to a local vector, so it has to be taken out again before the test returns.
    tcspooler::set_warning_hook([&](const std::string& w) { warnings.push_back(w); });
    FaxSpoolJob* job = DrvSplStartDoc(nullptr, 1);
    ASSERT_NE(job, nullptr);
    // A header write longer than 280 bytes: the rest is ignored.
    auto head = header_bytes(portrait(100, 100));
    head.resize(300, 0xAB);
    ASSERT_TRUE(write_all(job, head));
    // 10 lines and a half: reported whole, 10 lines written.
    std::vector<uint8_t> part(216 * 10 + 100, 0xFF);
    // 2260 bytes hold 10 lines of 216 and 100 bytes more. The write still reports all 2260.
    ASSERT_TRUE(write_all(job, part));
    uint32_t written = 99;
    // 215 bytes are 0 whole lines, which is refused rather than taken as an empty write.
    EXPECT_FALSE(DrvSplWritePrinter(job, part.data(), 215, &written)); // under one line
    EXPECT_EQ(tcspooler::last_error(), 1803u);
    // Exactly one warning: the long header and the dropped half line before it raised none.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Drvx_WriteScanLines fails 1");
    const auto events = journalsrc::recorded_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "tcspooler");
    EXPECT_EQ(events[0].id, 8738u);
    EXPECT_EQ(events[0].type, JOURNAL_TYPE_WARNING);
    ASSERT_EQ(events[0].strings.size(), 2u);
    EXPECT_EQ(events[0].strings[0].rfind("Fax40UM error: ", 0), 0u);
    EXPECT_EQ(events[0].strings[1], "Drvx_WriteScanLines fails 1");
    // Later writes of the job go on.
    std::vector<uint8_t> rest(216 * 90, 0xFF);
    // 10 lines are in already, so these 90 fill the page to its 100 exactly and the next single
    // line is the 101st.
    EXPECT_TRUE(write_all(job, rest));
    EXPECT_FALSE(write_all(job, std::vector<uint8_t>(216, 0xFF))); // past the page's lines
    ASSERT_TRUE(DrvSplEndPage(job));
    DrvSplEndDoc(job);
    const auto closed = tcspooler::CloseJob(job, false);
    EXPECT_FALSE(closed.handed_over);
    const orvltest::RunResult info = orvltest::run({"tiffinfo", closed.image_path});
    EXPECT_NE(info.out.find("Image Width: 1728 Image Length: 100"), std::string::npos) << info.out;
    unlink(closed.image_path.c_str());
    tcspooler::set_warning_hook(nullptr);
    journalsrc::use_memory_sink(false);
}

// With portrait 0 the line count comes from the width, 1100, and the height of 864 plays no part.
// The image width still follows from the 216 bytes a line.
TEST(FaxSpooler, LandscapeUsesTheWidthAsLines) {
    orvltest::ScopedInstance instance;
    FaxSpoolJob* job = DrvSplStartDoc(nullptr, 1);
    ASSERT_NE(job, nullptr);
    FaxPageHeader h = portrait(864, 100);
    h.width = 1100;
    h.portrait = 0;
    ASSERT_TRUE(write_all(job, header_bytes(h)));
    // Each write holds one line and 60 spare bytes. Were the spare bytes carried over, the lines
    // would drift and the page would fill before the 1100th write.
    std::vector<uint8_t> line(276, 0xFF);
    for (int i = 0; i < 1100; ++i)
        ASSERT_TRUE(write_all(job, line)); // 216 bytes of each 276 are a line
    ASSERT_TRUE(DrvSplEndPage(job));
    DrvSplEndDoc(job);
    const auto closed = tcspooler::CloseJob(job, false);
    const orvltest::RunResult info = orvltest::run({"tiffinfo", closed.image_path});
    EXPECT_NE(info.out.find("Image Width: 1728 Image Length: 1100"), std::string::npos) << info.out;
    unlink(closed.image_path.c_str());
}

TEST(FaxSpooler, HeadersOutsideTheFaxFailTheJob) {
    orvltest::ScopedInstance instance;
    // Each case changes a valid header in one respect. The good ones mark the edges: one byte
    // short of a full header, exactly 20000 lines, an RGB line of whole pixels, and a line as long
    // as a container block. 1000 RGB bytes fail because 1000 is no multiple of 3.
    struct Case {
        const char* what;
        size_t size;
        uint16_t bpl;
        uint32_t lines, format;
        uint16_t yres;
        bool good;
    } cases[] = {
        {"0 bytes", 0, 216, 1100, 1, 100, false},
        {"279 bytes", 279, 216, 1100, 1, 100, true},
        {"no bytes per line", 280, 0, 1100, 1, 100, false},
        {"10^6 lines", 280, 216, 1000000, 1, 100, false},
        {"20000 lines", 280, 216, 20000, 1, 100, true},
        {"RGB of part pixels", 280, 1000, 100, 5, 100, false},
        {"RGB 1728 bytes", 280, 1728, 100, 5, 100, true},
        {"300 dpi", 280, 216, 1100, 1, 300, false},
        {"65535 bytes a line", 280, 65535, 10, 1, 200, true},
    };
    for (const Case& c : cases) {
        // A new job each time, because an accepted header would make the next write count as scan
        // lines.
        FaxSpoolJob* job = DrvSplStartDoc(nullptr, 1);
        ASSERT_NE(job, nullptr);
        FaxPageHeader h = portrait(c.lines, c.yres);
        h.bytesPerLine = c.bpl;
        h.colorFormat = c.format;
        auto bytes = header_bytes(h);
        // Cuts bytes off the end, so the 279-byte case loses just the last one.
        bytes.resize(c.size);
        uint32_t written = 0;
        EXPECT_EQ(DrvSplWritePrinter(job, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                     &written) != 0,
                  c.good)
            << c.what;
        if (!c.good) {
            EXPECT_EQ(tcspooler::last_error(), 1803u) << c.what;
        }
        // Works for accepted and refused headers alike: the job's file exists since the start,
        // even if no page was ever opened in it.
        const auto closed = tcspooler::CloseJob(job, false);
        unlink(closed.image_path.c_str());
    }
}

TEST(FaxSpooler, WithoutRedirectorNothingIsSent) {
    orvltest::ScopedInstance instance;
    std::string shown;
    // Catches the text the relay channel would show the user when it finds no slot.
    relaychannel::set_prompt_hook([&](const std::string& text) { shown = text; });
    FaxSpoolJob* job = DrvSplStartDoc(nullptr, 1);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(write_all(job, header_bytes(portrait(1100, 100))));
    ASSERT_TRUE(write_all(job, page_bits(1100, 9)));
    ASSERT_TRUE(DrvSplEndPage(job));
    DrvSplAbort(job); // an aborted job is handed over all the same
    DrvSplEndDoc(job);
    const auto closed = tcspooler::CloseJob(job, true);
    EXPECT_FALSE(closed.handed_over);
    EXPECT_NE(shown.find("Status Monitor is not open"), std::string::npos) << shown;
    EXPECT_TRUE(std::filesystem::exists(closed.image_path)); // left for the caller
    // The hook refers to the local string, so it must not outlive the test.
    relaychannel::set_prompt_hook(nullptr);
}
