// Status lines from monitor states, and the text helpers, without a server.
#include "traywarden/traywarden.h"

#include <gtest/gtest.h>

namespace {

using namespace orvl::traywarden;

// Feeds hand-built monitor states to ComposeLines and the picture functions and compares exact
// texts, icon numbers and frame counts. The table tests walk an array of expected rows; the others
// check single rules, such as lines that must survive or the timer a problem asks for. States come
// from make, and from sending for the sub-states of a transmission. The text helpers and the
// record parser get input at and just past their length limits.
struct LineCase {
    const char* what;
    MonitorState state;
    const char* line1;
    const char* line2;
    int frames;
};

// The default is kNoProblem and not 0, because 0 is a real problem, the open scanner cover.
MonitorState make(uint32_t activity, int problem = kNoProblem, bool warning = false,
                  bool attention = false) {
    MonitorState s;
    s.activity = activity;
    s.problem = problem;
    s.warning = warning;
    s.attention = attention;
    return s;
}

MonitorState sending(uint32_t sub, const char* remote, int page, int total, const char* name) {
    MonitorState s = make(kSending);
    s.record.sub_state = sub;
    s.record.remote = remote;
    s.current_page = page;
    s.total_pages = total;
    s.job_name = name;
    return s;
}

TEST(StatusLines, RowsAsTheStateGives) {
    MonitorState receiving = make(kReceiving);
    receiving.record.sub_state = 2;
    receiving.record.remote2 = "REMOTE-ID";
    receiving.current_page = 3;
    // The copy keeps page 3 and the remote name, so the bare "Receiving..." line shows that
    // sub-state 1 drops both.
    MonitorState receiving_dial = receiving;
    receiving_dial.record.sub_state = 1;
    MonitorState phoning = make(kPhoning);
    // Placeholders in the name and the number must come out unchanged: the name is appended, the
    // number goes through FillString as an argument.
    phoning.job_name = "Call %s%n";
    phoning.phone_number = "%s%n 555";
    MonitorState print = make(kPrintPages);
    print.current_page = 2;
    print.total_pages = 9;
    MonitorState tray = make(0, 25, false, true);
    // 300 does not fit in a byte, where it would become 44.
    tray.tray = 300;
    const LineCase cases[] = {
        {"idle", make(kIdle), "Vantor FAX Status Monitor (Idle...)  ", "", 1},
        {"idle with new fax", make(kIdle | kNewFax), "New fax(es) received in InBox...", "", 2},
        {"downloading", make(kDownloading), "Downloading user settings...", "", 1},
        {"scan button", make(kScanButton), "Scan Push Button is clicked ...", "", 1},
        {"copying", make(kCopying), "Copying...", "", 7},
        {"uploading", make(kUploading), "Uploading incoming fax(es) to Inbox...", "", 7},
        {"printing with pages", print, "Printing... ", "Page 2 of 9", 7},
        {"printing on one line", make(kPrintLine), "Printing... ", " ", 7},
        {"dialling", sending(1, "555", 0, 0, ""), "Dialling...", "", 7},
        {"successful", sending(3, "", 0, 0, ""), "Successful!", "", 7},
        {"failure", sending(4, "", 0, 0, ""), "Failure!", "", 7},
        {"wait, no number", sending(10, "", 0, 0, ""), "Wait for the connection ...", "", 7},
        {"wait, number", sending(10, "555", 0, 0, ""), "Wait for the connection to 555...", "", 7},
        {"sending, total 0", sending(2, "555", 2, 0, "Memo"), "Sending  Memo to 555", "Page 2", 7},
        {"sending, total", sending(2, "", 2, 4, "Memo"), "Sending  Memo", "Page 2 of 4", 7},
        {"receiving", receiving, "Receiving...   from REMOTE-ID", "Page 3", 7},
        {"receiving, dialling", receiving_dial, "Receiving...  ", "", 7},
        {"phoning, texts never formats", phoning, "Phoning...Call %s%n", "Phone Number: %s%n 555",
         1},
        {"wrong device", make(0, 27, true), "Wrong device. Attach correct device",
         "and right-click to Reconnect.", 2},
        {"tray 300", tray, "Attention:  Tray number 300 - Cassette is open.", "Please check.", 2},
        {"attention with warning: warning prefix", make(0, 0, true, true),
         "Warning:  Scanner cover is open.", "Please close the cover.", 2},
        {"device unavailable", make(0, 26, true), "Warning:  Device unavailable. ", "Please check.",
         2},
    };
    for (const LineCase& c : cases) {
        MonitorState s = c.state;
        ComposeLines(s, false);
        EXPECT_EQ(s.line1, c.line1) << c.what;
        EXPECT_EQ(s.line2, c.line2) << c.what;
        EXPECT_EQ(s.frames, c.frames) << c.what;
    }
}

TEST(StatusLines, NoRowKeepsTheLinesAndRedialKeepsLineTwo) {
    MonitorState s = make(0);
    s.line1 = "before";
    s.line2 = "second";
    ComposeLines(s, false);
    EXPECT_EQ(s.line1, "before");
    EXPECT_EQ(s.line2, "second");
    s = sending(11, "", 0, 0, "");
    s.line2 = "kept";
    ComposeLines(s, false);
    EXPECT_EQ(s.line1, "Redialling ...");
    EXPECT_EQ(s.line2, "kept");
    // Printing-only mode leaves the scan-button lines out.
    s = make(kScanButton);
    s.line1 = "kept";
    ComposeLines(s, true);
    EXPECT_EQ(s.line1, "kept");
}

TEST(StatusLines, ProblemsAskForTheirTimers) {
    MonitorState fax = make(0, 24, false, true);
    EXPECT_EQ(ComposeLines(fax, false), 3);
    EXPECT_EQ(fax.line1, "Attention:  Fax failed.");
    EXPECT_EQ(fax.line2, "See Send Fax Manager.");
    MonitorState busy = make(0, 18, false, true);
    EXPECT_EQ(ComposeLines(busy, false), 4);
    MonitorState jam = make(0, 16, true);
    EXPECT_EQ(ComposeLines(jam, false), 0);
}

TEST(MonitorText, ShortenNameAndBoundedCopies) {
    // Up to 24 characters stay whole; a longer name is cut to 21 and gets three dots, so the
    // result is again 24 long.
    EXPECT_EQ(ShortenName(std::string(30, 'a')), std::string(21, 'a') + "...");
    EXPECT_EQ(ShortenName(std::string(24, 'b')), std::string(24, 'b'));
    EXPECT_EQ(ShortenName(std::string(25, 'c')), std::string(21, 'c') + "...");
    // Characters, not bytes: 25 two-byte characters.
    std::string umlauts;
    for (int i = 0; i < 25; ++i)
        umlauts += "\xC3\xA4";
    // 21 characters of two bytes are 42 bytes; a cut counted in bytes could split a character.
    EXPECT_EQ(ShortenName(umlauts), umlauts.substr(0, 42) + "...");
    // An unterminated buffer is cut at the limit, not read past it.
    const uint8_t raw[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(BoundedText(raw, 4), "abcd");
    const uint8_t zero[6] = {'a', 'b', 0, 'd', 'e', 'f'};
    // The limit of 47 is larger than the array, so the zero at index 2 must end the read.
    EXPECT_EQ(BoundedText(zero, 47), "ab");
    const uint8_t split[4] = {'x', 0xC3, 0xA4, 'y'};
    // Two bytes would end between 0xC3 and 0xA4, so the half character is dropped and only "x"
    // remains.
    EXPECT_EQ(BoundedText(split, 2), "x");
}

TEST(MonitorText, FillTakesArgumentsAsText) {
    EXPECT_EQ(FillString("Page %ld of %ld", {"2", "5"}), "Page 2 of 5");
    EXPECT_EQ(FillString(" to %s", {"%s%n%x"}), " to %s%n%x");
    // A doubled percent sign becomes one, and a placeholder without an argument becomes nothing; a
    // lone percent sign at the end stays.
    EXPECT_EQ(FillString("%d%% %s", {"5"}), "5% ");
    EXPECT_EQ(FillString("100%", {}), "100%");
}

TEST(DeviceRecord, OnlyWholeRecordsCount) {
    std::vector<uint8_t> raw(76, 0);
    // The numbers are little-endian at offsets 0, 4 and 8, so setting the low byte is enough; the
    // two names start at 12 and 44.
    raw[0] = 4;
    raw[4] = 10;
    raw[8] = 2;
    for (size_t i = 12; i < 44; ++i)
        raw[i] = '9'; // no terminator: at most 31 characters
    DeviceStatusRecord r = DeviceStatusRecord::parse(raw);
    EXPECT_EQ(r.kind, 4u);
    EXPECT_EQ(r.sub_state, 10u);
    EXPECT_EQ(r.page, 2u);
    EXPECT_EQ(r.remote, std::string(31, '9'));
    // All 32 bytes up to offset 44 are filled, so an empty remote2 shows that the two names do not
    // run into each other.
    EXPECT_EQ(r.remote2, "");
    raw.resize(75);
    // raw[0] is still 4, so kind 0 comes from the record being one byte short.
    EXPECT_EQ(DeviceStatusRecord::parse(raw).kind, 0u);
}

} // namespace

namespace {

// With both flags set the outputs split: picture 21 and tooltip 8 are those of attention, while
// icon 190 and the line prefix are those of a warning.
TEST(Pictures, AttentionWithWarning) {
    MonitorState s = make(0, 0, true, true);
    EXPECT_EQ(PictureBase(s), 21);
    EXPECT_EQ(MainIconSequence(s), (std::vector<int>{190, 189}));
    EXPECT_EQ(TooltipString(s), 8);
    ComposeLines(s, false);
    EXPECT_EQ(s.line1.rfind(MonitorString(7), 0), 0u);
}

TEST(Pictures, StatesToPicturesIconsAndTooltips) {
    struct Case {
        MonitorState s;
        int picture;
        int first_icon;
        size_t icons;
        int tooltip;
        bool reload_only;
    };
    // Phoning shares picture 31 and icon 110 with idle, but its icon is not limited to a forced
    // reload.
    const Case cases[] = {
        {make(kIdle), 31, 110, 1, 50, true},
        {make(kIdle | kNewFax), 213, 215, 2, 40, false},
        {make(kDownloading), 31, 110, 1, 73, true},
        {make(kHostScan), 41, 125, 7, 4, false},
        {make(kPrintPages), 51, 181, 7, 3, false},
        {make(kCopying), 51, 181, 7, 90, false},
        {make(kSending), 61, 167, 7, 5, false},
        {make(kUploading), 71, 191, 7, 91, false},
        {make(kPhoning), 31, 110, 1, 85, false},
        {make(0, 16, true), 11, 190, 2, 7, false},
        {make(0, 9, false, true), 21, 145, 2, 8, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PictureBase(c.s), c.picture) << c.s.activity;
        const auto icons = MainIconSequence(c.s);
        EXPECT_EQ(icons.front(), c.first_icon) << c.s.activity;
        EXPECT_EQ(icons.size(), c.icons) << c.s.activity;
        EXPECT_EQ(TooltipString(c.s), c.tooltip) << c.s.activity;
        EXPECT_EQ(MainIconOnReloadOnly(c.s), c.reload_only) << c.s.activity;
    }
    // The tooltip text ends in one space, the idle status line in two, so the two are separate
    // strings.
    EXPECT_EQ(std::string(MonitorString(50)), "Vantor FAX Status Monitor (Idle...) ");
}

} // namespace
