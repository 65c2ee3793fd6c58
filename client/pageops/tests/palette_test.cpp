// The combination palette handed out as a palette block of the caller.
#include "pageops/pageops.h"

#include <gtest/gtest.h>

TEST(PageOpsPaletteTest, CombinationPaletteWithBothOutputsRequired) {
    DocXPalette palette{};
    uint32_t count = 0;
    EXPECT_EQ(DocXGetPalette(nullptr, &count), 12);
    EXPECT_EQ(DocXGetPalette(&palette, nullptr), 12);
    ASSERT_EQ(DocXGetPalette(&palette, &count), 0);
    EXPECT_EQ(count, 228u);
    EXPECT_EQ(palette.count, 228);
    EXPECT_EQ(palette.version, 0x300);
    // The four greys, then the colour cube 4 + 32 r + 4 g + b.
    const struct {
        int index, red, green, blue;
    } cases[] = {{0, 0, 0, 0},
                 {1, 128, 128, 128},
                 {3, 255, 255, 255},
                 {4, 0, 0, 0},
                 {4 + 32 * 3 + 4 * 2 + 1, 128, 73, 85},
                 {227, 255, 255, 255}};
    for (const auto& c : cases) {
        const DocXPaletteEntry& e = palette.entries[c.index];
        EXPECT_EQ(e.red, c.red) << c.index;
        EXPECT_EQ(e.green, c.green) << c.index;
        EXPECT_EQ(e.blue, c.blue) << c.index;
        EXPECT_EQ(e.flags, 0) << c.index;
    }
    EXPECT_EQ(palette.entries[228].red, 0); // unused entries stay clear
}
