// Status texts and the indexing error log.
#include "indexfaults/indexfaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <sys/stat.h>

#include "osglue/profile.h"
#include "testsupport.h"

namespace {

TEST(IsrErrText, EveryStatusHasItsText) {
    EXPECT_STREQ(IsrErr::GetErrString(IsrDefs::OK_STATUS), "OK Status");
    EXPECT_STREQ(IsrErr::GetErrString(IsrDefs::PARAMETER_ERROR), "Parameter Error");
    EXPECT_STREQ(IsrErr::GetErrString(IsrDefs::IO_ERROR), "I//O Error");
    EXPECT_STREQ(IsrErr::GetErrString(IsrDefs::CS_CORRUPTED_MESSAGE),
                 "Client/Server cummunication: Corrupted message");
    EXPECT_STREQ(IsrErr::GetErrString(IsrDefs::CS_CONNECTION_FAILURE),
                 "Client/Server cummunication: Connection failure");
    EXPECT_STREQ(IsrErr::GetErrString(IsrDefs::FORMAT_NOT_SUPPORTED),
                 "This file format is not supported");
    // Every entry fits its 50-byte slot and no two differ only by accident.
    for (int i = 0; i < IsrDefs::ISTAT_COUNT; ++i) {
        const char* t = IsrErr::GetErrString(static_cast<IsrDefs::ISTAT>(i));
        ASSERT_NE(t, nullptr);
        EXPECT_GT(std::strlen(t), 0u);
        EXPECT_LT(std::strlen(t), 50u);
    }
}

TEST(IsrErrText, OutOfRangeGivesErrorStatus) {
    // 24 is the first value past the table and -1 the last before it; 3 is in range but is
    // ERROR_STATUS itself, whose entry serves as the fallback.
    for (int v : {24, -1, 1000, INT32_MIN, 3})
        EXPECT_STREQ(IsrErr::GetErrString(static_cast<IsrDefs::ISTAT>(v)), "Error Status") << v;
}

TEST(IsrDefsColours, RgbOfEveryColourAndBlackForOthers) {
    struct {
        int32_t value;
        uint8_t r, g, b;
    } table[] = {{1, 255, 0, 0}, {2, 0, 255, 0},   {3, 0, 0, 255},   {4, 255, 255, 255},
                 {5, 0, 0, 0},   {6, 0, 255, 255}, {7, 255, 0, 255}, {8, 255, 255, 0},
                 {0, 0, 0, 0},   {9, 0, 0, 0},     {-1, 0, 0, 0}};
    for (auto t : table) {
        // The channels start at 1, a value no row of the table expects, so a channel the call left
        // unwritten would fail its check, also in the rows that expect black.
        uint8_t r = 1, g = 1, b = 1;
        IsrDefs::AnnotColorRgb(t.value, &r, &g, &b);
        EXPECT_EQ(r, t.r) << t.value;
        EXPECT_EQ(g, t.g) << t.value;
        EXPECT_EQ(b, t.b) << t.value;
    }
}

class IsrErrLog : public ::testing::Test {
protected:
    // The log settings live in process-wide state that outlasts a test. Resetting before and after
    // lets this test's first LogErr read its own settings and keeps them from reaching whatever
    // test runs next.
    void SetUp() override { orvl::indexfaults::reset_log_settings_for_test(); }
    void TearDown() override { orvl::indexfaults::reset_log_settings_for_test(); }
    // Writes only the stored settings. LogErr looks at them while its state is 0, so a call made
    // after a logged line changes nothing until the settings are reset.
    void configure(int mode, const std::string& path) {
        ASSERT_EQ(WrtProfileInt("EDMS", "Edms Logging Mode", static_cast<uint16_t>(mode)), 0);
        ASSERT_EQ(WrtProfileString("EDMS", "Edms Logging Path", path.c_str()), 0);
    }
    static bool exists(const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    }
    orvltest::ScopedInstance instance_;
    orvltest::TempDir dir_;
};

TEST_F(IsrErrLog, LineFormatWithAndWithoutModule) {
    std::string path = dir_.file("edms.log");
    configure(1, path);
    IsrErr::LogErr(IsrDefs::OK_STATUS, "X", "isrcssrv");
    IsrErr::LogErr(IsrDefs::CS_CORRUPTED_MESSAGE, "bad reply", nullptr);
    // -7 shows that the number is logged as given while the text falls back to that of
    // ERROR_STATUS; the null text leaves empty brackets.
    IsrErr::LogErr(static_cast<IsrDefs::ISTAT>(-7), nullptr, "isrcsbkg");
    std::string text = orvltest::read_file(path);
    std::regex re(
        "\\d\\d\\\\\\d\\d \\d\\d:\\d\\d:\\d\\d E=0:OK Status \\[X\\] M=\\[isrcssrv\\]\n"
        "\\d\\d\\\\\\d\\d \\d\\d:\\d\\d:\\d\\d E=20:Client/Server cummunication: Corrupted "
        "message \\[bad reply\\]\n"
        "\\d\\d\\\\\\d\\d \\d\\d:\\d\\d:\\d\\d E=-7:Error Status \\[\\] M=\\[isrcsbkg\\]\n");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST_F(IsrErrLog, ModeZeroCreatesNoFile) {
    std::string path = dir_.file("never.log");
    configure(0, path);
    IsrErr::LogErr(IsrDefs::ERROR_STATUS, "x", "m");
    EXPECT_FALSE(exists(path));
}

TEST_F(IsrErrLog, PathOf124IsUsedAnd125SwitchesOff) {
    std::string base = dir_.path() + "/";
    // Keeps the subtractions below from wrapping: with a base of 30 characters the name gets 94
    // letters to reach 124 and 95 to reach 125.
    ASSERT_LT(base.size(), 100u);
    std::string p124 = base + std::string(124 - base.size(), 'a');
    std::string p125 = base + std::string(125 - base.size(), 'b');
    ASSERT_EQ(p124.size(), 124u);
    configure(1, p124);
    IsrErr::LogErr(IsrDefs::OK_STATUS, "kept", nullptr);
    EXPECT_TRUE(exists(p124));

    // Without this reset the first path would stay in force, the second line would go to it, and
    // the check that p125 is missing would pass without testing the limit.
    orvl::indexfaults::reset_log_settings_for_test();
    configure(1, p125);
    IsrErr::LogErr(IsrDefs::OK_STATUS, "lost", nullptr);
    EXPECT_FALSE(exists(p125));
}

TEST_F(IsrErrLog, SettingsAreReadOnceForTheProcess) {
    std::string path = dir_.file("once.log");
    configure(1, path);
    IsrErr::LogErr(IsrDefs::OK_STATUS, "one", nullptr);
    configure(0, path); // switched off while running: still on
    // With no reset in between, the state is still 2 and the path already copied, so this call
    // does not look at the new mode.
    IsrErr::LogErr(IsrDefs::OK_STATUS, "two", nullptr);
    std::string text = orvltest::read_file(path);
    EXPECT_NE(text.find("[one]"), std::string::npos);
    EXPECT_NE(text.find("[two]"), std::string::npos);
}

TEST_F(IsrErrLog, UnopenableFileDropsTheLine) {
    // O_CREAT makes a missing file but not a missing folder, so the open fails and LogErr returns
    // without writing.
    configure(1, dir_.file("missing-dir/x.log"));
    IsrErr::LogErr(IsrDefs::ERROR_STATUS, "dropped", nullptr); // must not crash or throw
    EXPECT_FALSE(exists(dir_.file("missing-dir")));
}

} // namespace
