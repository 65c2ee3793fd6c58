// lcd and the string helpers, table-driven.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corekit/corekit.h"

namespace {

// Runs the number and text helpers over tables of inputs and expected results. Each table row
// becomes one test through a parameterised fixture, and the PrintTo overloads give failing rows a
// readable name. Decimal and Hex share one row type, as do Strip and Blanks. The text helpers edit
// their argument in place, so those tests first copy the row's literal into a writable buffer.
struct GcdCase {
    uint32_t a, b, want;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as GcdCase.
void PrintTo(const GcdCase& c, std::ostream* os) {
    *os << c.a << "," << c.b;
}

class Gcd : public ::testing::TestWithParam<GcdCase> {};

TEST_P(Gcd, Euclid) {
    EXPECT_EQ(lcd(GetParam().a, GetParam().b), GetParam().want);
    // Swapping the arguments must not change the answer, so the row 7, 0 also covers 0, 7.
    EXPECT_EQ(lcd(GetParam().b, GetParam().a), GetParam().want);
}

// One zero gives the other number and two zeros give 0. Values above 2^31, such as 4000000000,
// would expose signed arithmetic.
INSTANTIATE_TEST_SUITE_P(Pairs, Gcd,
                         ::testing::Values(GcdCase{12, 18, 6}, GcdCase{7, 0, 0}, GcdCase{0, 0, 0},
                                           GcdCase{5, 5, 5}, GcdCase{1, 1, 1},
                                           GcdCase{4000000000u, 1, 1},
                                           GcdCase{4000000000u, 3000000000u, 1000000000u},
                                           GcdCase{0xFFFFFFFFu, 0xFFFFFFFEu, 1},
                                           GcdCase{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
                                           GcdCase{1000, 250, 250}, GcdCase{17, 5, 1},
                                           GcdCase{2971215073u, 1836311903u, 1}));

// width is a minimum number of digits, never a limit: 100 with width 2 stays "100".
struct NumCase {
    uint32_t value;
    uint16_t width;
    const char* want;
};

void PrintTo(const NumCase& c, std::ostream* os) {
    *os << c.value << "/" << c.width;
}

class Decimal : public ::testing::TestWithParam<NumCase> {};

TEST_P(Decimal, Int2StrPad) {
    // Ten digits for 4294967295 plus the terminator.
    char buf[11];
    // The filler holds no zero byte, so the comparison passes only if the helper writes the
    // terminator itself.
    std::memset(buf, 'X', sizeof buf);
    Int2StrPad(GetParam().value, buf, GetParam().width);
    EXPECT_STREQ(buf, GetParam().want);
}

// Padding stops at ten digits: widths 10, 11 and 65535 all give "0000000007", which just fits the
// buffer. Width 0 still prints one digit for 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decimal,
    ::testing::Values(NumCase{42, 5, "00042"}, NumCase{0, 0, "0"}, NumCase{0, 1, "0"},
                      NumCase{0, 3, "000"}, NumCase{4294967295u, 0, "4294967295"},
                      NumCase{4294967295u, 3, "4294967295"}, NumCase{7, 10, "0000000007"},
                      NumCase{7, 11, "0000000007"}, NumCase{7, 65535, "0000000007"},
                      NumCase{1000000000, 0, "1000000000"}, NumCase{100, 2, "100"},
                      NumCase{905, 0, "905"}));

class Hex : public ::testing::TestWithParam<NumCase> {};

TEST_P(Hex, Int2Hex) {
    char buf[9];
    std::memset(buf, 'X', sizeof buf);
    Int2Hex(GetParam().value, buf, GetParam().width);
    EXPECT_STREQ(buf, GetParam().want);
}

// Here padding stops at eight digits, so width 9 gives the same as 8. Letters come out in upper
// case, and 0x0A0B0C with width 0 loses its leading zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Hex,
    ::testing::Values(NumCase{255, 4, "00FF"}, NumCase{171, 0, "AB"}, NumCase{0, 0, "0"},
                      NumCase{0, 2, "00"}, NumCase{0xFFFFFFFFu, 0, "FFFFFFFF"},
                      NumCase{0x10, 0, "10"}, NumCase{1, 8, "00000001"}, NumCase{1, 9, "00000001"},
                      NumCase{0xDEADBEEF, 3, "DEADBEEF"}, NumCase{0x0A0B0C, 0, "A0B0C"}));

TEST(Int2Str, IsPadWidthZero) {
    char buf[11];
    Int2Str(0, buf);
    EXPECT_STREQ(buf, "0");
    Int2Str(4294967295u, buf);
    EXPECT_STREQ(buf, "4294967295");
}

// There is nothing to compare; the test passes when all five calls return.
TEST(Int2Str, NullBufferIsIgnored) {
    Int2Str(5, nullptr);
    Int2StrPad(5, nullptr, 3);
    Int2Hex(5, nullptr, 3);
    StripStr(nullptr);
    RmBlanks(nullptr);
}

struct TextCase {
    const char* in;
    const char* want;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.in));
}

class Strip : public ::testing::TestWithParam<TextCase> {};

TEST_P(Strip, StripStr) {
    std::string s = GetParam().in;
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    StripStr(buf.data());
    EXPECT_STREQ(buf.data(), GetParam().want);
}

// Only the ends are trimmed, so "a b" keeps its space. The byte 0xA0 does not count as white
// space.
INSTANTIATE_TEST_SUITE_P(Cases, Strip,
                         ::testing::Values(TextCase{"  ab\t", "ab"}, TextCase{"", ""},
                                           TextCase{" \t\n\v\f\r", ""}, TextCase{"a b", "a b"},
                                           TextCase{"\r\nline\r\n", "line"},
                                           TextCase{"\xA0x\xA0", "\xA0x\xA0"}, TextCase{"x", "x"},
                                           TextCase{"  lead", "lead"},
                                           TextCase{"trail  ", "trail"}));

class Blanks : public ::testing::TestWithParam<TextCase> {};

TEST_P(Blanks, RmBlanks) {
    std::string s = GetParam().in;
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    RmBlanks(buf.data());
    EXPECT_STREQ(buf.data(), GetParam().want);
}

// White space goes from the middle as well, while bytes from 0x80 up stay: only the space is taken
// out of the last row.
INSTANTIATE_TEST_SUITE_P(Cases, Blanks,
                         ::testing::Values(TextCase{"a b c", "abc"}, TextCase{"", ""},
                                           TextCase{" \t\n\v\f\r", ""}, TextCase{"\tx \ry\n", "xy"},
                                           TextCase{"\xC3\xA9 \x85", "\xC3\xA9\x85"}));

} // namespace
