// The tables between the annotation classes' enumerations and the engine:
// kinds and types both ways, colours with label numbers, nearest colours,
// line and arrow styles.
#include "markup/annot_defs.h"

#include <gtest/gtest.h>

using namespace orvl::markup;

TEST(AnnotDefsTest, KindsAndEngineTypesMapBothWays) {
    const uint16_t types[] = {0, 3, 5, 9, 10, 1, 7, 4, 12, 6, 2};
    for (int32_t kind = 0; kind <= 10; ++kind) {
        EXPECT_EQ(ToolkitTypeOfKind(kind), types[kind]) << kind;
        EXPECT_EQ(KindOfToolkitType(types[kind]), kind) << kind;
    }
    for (uint16_t unmapped : {0, 8, 11, 13, 0xFFFF})
        EXPECT_EQ(KindOfToolkitType(unmapped), 0) << unmapped;
    EXPECT_EQ(ToolkitTypeOfKind(11), 0);
    EXPECT_EQ(ToolkitTypeOfKind(-1), 0);
    EXPECT_TRUE(IsTextType(2));
    EXPECT_TRUE(IsTextType(6));
    EXPECT_FALSE(IsTextType(3));
}

TEST(AnnotDefsTest, ColoursLabelsAndNearestIndexes) {
    const uint32_t pure[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF,
                             0x000000, 0xFFFF00, 0xFF00FF, 0x00FFFF};
    for (int32_t i = 1; i <= 8; ++i) {
        EXPECT_EQ(ColorValue(i), pure[i - 1]) << i;
        EXPECT_TRUE(IsPureColor(pure[i - 1]));
        EXPECT_EQ(NearestColorIndex(pure[i - 1]), i);
        EXPECT_EQ(ColorIndexIgnoringLabel(pure[i - 1]), i);
    }
    EXPECT_EQ(ColorValue(0), 0u);
    EXPECT_EQ(ColorValue(9), 0u); // other indexes are black
    // A label number in the red byte: 255 - n for red, white, magenta and
    // yellow, n for the others.
    EXPECT_EQ(ColorValue(1, 3), 0x0000FCu);
    EXPECT_EQ(ColorValue(8, 3), 0x00FFFCu);
    EXPECT_EQ(ColorValue(2, 3), 0x00FF03u);
    EXPECT_EQ(ColorValue(5, 3), 0x000003u);
    EXPECT_FALSE(IsPureColor(ColorValue(1, 3)));
    EXPECT_EQ(ColorIndexIgnoringLabel(ColorValue(1, 3)), 1);
    EXPECT_EQ(ColorIndexIgnoringLabel(ColorValue(5, 3)), 5);
    EXPECT_EQ(ColorIndexIgnoringLabel(0x123456), 0);
    // Nearest by the sum of byte differences.
    EXPECT_EQ(NearestColorIndex(0x1010F0), 1);
    EXPECT_EQ(NearestColorIndex(0x808080), 4); // white 381 away, black 384
    EXPECT_EQ(NearestColorIndex(0x7F7F7F), 5); // black 381 away, white 384
    EXPECT_EQ(NearestColorIndex(0x00FF7F), 2); // green 127 away, yellow 128
    EXPECT_EQ(NearestColorIndex(0x00FF80), 8); // yellow 127 away, green 128
}

TEST(AnnotDefsTest, LineAndArrowStyles) {
    for (int32_t t = 1; t <= 5; ++t)
        EXPECT_EQ(ToolkitLineStyle(t), t - 1);
    EXPECT_EQ(ToolkitLineStyle(7), 7);
    for (int32_t s = 0; s <= 3; ++s)
        EXPECT_EQ(ToolkitArrowStyle(s, 40), s);
    EXPECT_EQ(ToolkitArrowStyle(9, 40), 40);
}
