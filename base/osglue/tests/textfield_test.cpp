// Cutting text for fixed-width fields at a character boundary, and the
// fields of osglue that are filled through it.
#include <gtest/gtest.h>

#include <string>

#include "osglue/debuglog_ring.h"
#include "osglue/profile.h"
#include "osglue/textfield.h"
#include "testsupport.h"

using orvl::osglue::copy_text_field;
using orvl::osglue::utf8_fit;

namespace {

// True when `s` is well-formed UTF-8 (python3 decides).
bool valid_utf8(const std::string& s) {
    auto r = orvltest::run(
        {orvltest::kPython, "-c", "import sys; sys.stdin.buffer.read().decode('utf-8')"}, s);
    return r.exit_code == 0;
}

} // namespace

TEST(TextField, CutsBeforeAStraddlingCharacter) {
    // "aé" is 61 c3 a9, "€" is e2 82 ac, "𝄞" is f0 9d 84 9e.
    struct Case {
        std::string text;
        size_t room;
        size_t fit;
    } cases[] = {
        {"abc", 5, 3},
        {"abc", 3, 3},
        {"abc", 2, 2},
        {"a\xc3\xa9", 2, 1}, // é would be split
        {"a\xc3\xa9", 3, 3},
        {"\xe2\x82\xac\xe2\x82\xac", 4, 3},
        {"\xe2\x82\xac\xe2\x82\xac", 5, 3},
        {"\xe2\x82\xac", 2, 0},
        {"x\xf0\x9d\x84\x9e", 4, 1}, // 4-byte character
        {"x\xf0\x9d\x84\x9ey", 5, 5},
        {"\x80\x80\x80\x80\x80", 3, 3}, // no UTF-8 around the cut: at the byte
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " room " + std::to_string(c.room));
        EXPECT_EQ(utf8_fit(c.text, c.room), c.fit);
    }
}

TEST(TextField, CopyTerminatesOrPadsTheField) {
    char field[5]; // room for 4 bytes: "ab" and half of the euro sign
    memset(field, 'Z', sizeof field);
    EXPECT_EQ(copy_text_field(field, sizeof field,
                              std::string("ab\xe2\x82\xac"
                                          "c")),
              2u);
    EXPECT_STREQ(field, "ab");
    EXPECT_EQ(field[3], 'Z'); // only terminated
    EXPECT_EQ(copy_text_field(field, sizeof field,
                              "ab\xe2\x82\xac"
                              "c",
                              99, true),
              2u);
    EXPECT_EQ(std::string(field, sizeof field), std::string("ab\0\0\0", 5));
    EXPECT_EQ(copy_text_field(field, sizeof field, nullptr, 10, true), 0u);
    EXPECT_EQ(field[0], 0);
    EXPECT_EQ(copy_text_field(field, 0, "abc", 3), 0u);
    // The text ends at its first zero byte.
    EXPECT_EQ(copy_text_field(field, sizeof field, std::string("a\0bcd", 5)), 1u);
}

TEST(TextField, LogLinesAndProfileValuesStayWholeCharacters) {
    orvltest::ScopedInstance inst;
    std::string value;
    for (int i = 0; i < 40; ++i)
        value += "\xc3\xa9"; // é
    orvl::osglue::debuglog::LineRing ring(2, 10);
    const std::string_view kept = ring.append(value);
    EXPECT_EQ(kept.size(), 8u);
    EXPECT_TRUE(valid_utf8(std::string(kept)));

    for (const char* section : {"Public", "Object API"}) { // ini file and key store
        SCOPED_TRACE(section);
        ASSERT_EQ(WrtProfileString(section, "Name", value.c_str()), SYS_OK);
        char out[8];
        EXPECT_EQ(ReadProfileStr(section, "Name", out, sizeof out, ""), 6);
        EXPECT_TRUE(valid_utf8(out));
    }
    // A value longer than the ini reads keep (255 bytes) is cut whole too.
    std::string longer = "x";
    for (int i = 0; i < 200; ++i)
        longer += "\xc3\xa9";
    ASSERT_EQ(WrtProfileString("Public", "Long", longer.c_str()), SYS_OK);
    char big[600];
    EXPECT_EQ(ReadProfileStr("Public", "Long", big, sizeof big, ""), 255);
    EXPECT_TRUE(valid_utf8(big));
}
