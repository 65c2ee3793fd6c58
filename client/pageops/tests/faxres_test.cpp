// The choice of a device fax resolution for a document.
#include "pageops/pageops.h"

#include <gtest/gtest.h>

namespace {

// Checks how resolution codes turn into dots per inch and how a device's list is searched for the
// entry nearest to a document. The helper builds list entries whose resolutions are codes, while
// the document's resolution is passed in plain dots per inch. Each choice is judged by the
// resolution, the far flag and the list index handed back.
DsaFaxResolution entry(uint32_t x, uint32_t y, uint32_t kind, uint32_t width = 1728) {
    DsaFaxResolution e{};
    e.x_resolution = x;
    e.y_resolution = y;
    e.kind = kind;
    e.line_width = width;
    return e;
}

TEST(FaxResolution, CodesToDotsPerInch) {
    const uint32_t dpi[12] = {100, 200, 240, 300, 360, 400, 600, 204, 406, 98, 196, 391};
    // Each code is a single bit whose number picks the value: bit 7, 0x80, is 204.
    for (int bit = 0; bit < 12; ++bit)
        EXPECT_EQ(DocXResolutionDpi(1u << bit), dpi[bit]) << bit;
    // With the top bit set, the remaining bits are the dots per inch themselves.
    EXPECT_EQ(DocXResolutionDpi(0x80000000u | 150), 150u);
    EXPECT_EQ(DocXResolutionDpi(0), 0u);
    EXPECT_EQ(DocXResolutionDpi(3), 0u); // two bits name no resolution
}

struct Case {
    uint32_t x, y, fine;
    uint32_t want_x, want_y, want_far;
    uint16_t want_index;
};

TEST(FaxResolution, ChoosesSmallestRelativeDistance) {
    // 0x80 = 204, 0x200 = 98, 0x400 = 196, 0x4 = 240 (fine kind 16), 0x1 = 100.
    const DsaFaxResolution list[] = {entry(0x80, 0x200, 1), entry(0x80, 0x400, 1),
                                     entry(0x80, 0x400, 1), entry(0x8, 0x8, 16),
                                     entry(0x1, 0x1, 1),    entry(0, 0x400, 1)};
    // The score adds the percentages by which x and y are off. For 190 lines, 196 is 6 off, about
    // 3 percent; 98 is 92 off, 93 percent of 98.
    const Case cases[] = {
        {204, 190, 0, 204, 196, 0, 1}, // 0 + 3 against 0 + 93; equal scores keep the first
        {204, 98, 0, 204, 98, 0, 0},   {204, 190, 1, 300, 300, 1, 3}, // fine takes only kind 16
        {100, 100, 0, 100, 100, 0, 4}, {204, 210, 0, 204, 196, 1, 1}, // 7 percent off in y: far
    };
    for (const Case& c : cases) {
        // Start values that no case expects, so an output left unwritten fails the comparison.
        uint32_t x = 0, y = 0, far = 9;
        uint16_t index = 99;
        ASSERT_EQ(DocXConvertDocResToDevFaxRes(c.x, c.y, list, 6, c.fine, &x, &y, &far, &index), 0);
        EXPECT_EQ(x, c.want_x) << c.x << "x" << c.y;
        EXPECT_EQ(y, c.want_y) << c.x << "x" << c.y;
        EXPECT_EQ(far, c.want_far) << c.x << "x" << c.y;
        EXPECT_EQ(index, c.want_index) << c.x << "x" << c.y;
    }
}

TEST(FaxResolution, NothingFitsOrMissingArguments) {
    const DsaFaxResolution only16[] = {entry(0x80, 0x400, 16)};
    uint32_t x, y, far;
    uint16_t index;
    // A request that is not fine does not fall back to kind 16, even when the resolution matches
    // exactly.
    EXPECT_EQ(DocXConvertDocResToDevFaxRes(204, 196, only16, 1, 0, &x, &y, &far, &index), 1);
    const DsaFaxResolution zero[] = {entry(0, 0, 1)};
    // Code 0 names no resolution, so the entry cannot be chosen although its kind fits.
    EXPECT_EQ(DocXConvertDocResToDevFaxRes(204, 196, zero, 1, 0, &x, &y, &far, &index), 1);
    EXPECT_EQ(DocXConvertDocResToDevFaxRes(204, 196, nullptr, 1, 0, &x, &y, &far, &index), 1);
    EXPECT_EQ(DocXConvertDocResToDevFaxRes(204, 196, only16, 1, 1, &x, &y, &far, nullptr), 1);
    // Fine without any kind-16 entry falls back to kind 1.
    const DsaFaxResolution one[] = {entry(0x80, 0x200, 1)};
    ASSERT_EQ(DocXConvertDocResToDevFaxRes(204, 98, one, 1, 1, &x, &y, &far, &index), 0);
    EXPECT_EQ(index, 0);
    // Entries past the tenth are not looked at.
    DsaFaxResolution many[11];
    for (auto& e : many)
        e = entry(0x1, 0x1, 1);
    // An exact match in eleventh place: had it been looked at, the index would be 10 and the far
    // flag 0.
    many[10] = entry(0x80, 0x400, 1);
    ASSERT_EQ(DocXConvertDocResToDevFaxRes(204, 196, many, 11, 0, &x, &y, &far, &index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(far, 1u);
}

} // namespace
