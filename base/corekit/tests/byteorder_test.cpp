// Byte order helpers against fixed byte images.
#include "corekit/byteorder.h"

#include <array>

#include <gtest/gtest.h>

using namespace orvl::corekit;

TEST(ByteOrder, LoadsReadFixedImages) {
    const std::array<uint8_t, 6> b{0x00, 0x34, 0x12, 0x78, 0x56, 0xFF};
    EXPECT_EQ(load_le16(b, 1), 0x1234);
    EXPECT_EQ(load_le32(b, 1), 0x56781234u);
    EXPECT_EQ(load_be16(b, 1), 0x3412);
    EXPECT_EQ(load_be32(b, 2), 0x127856FFu);
    EXPECT_EQ(load_le32(b, 2), 0xFF567812u); // top byte set: no sign spread
}

TEST(ByteOrder, StoresWriteOnlyTheirField) {
    std::array<uint8_t, 6> b{};
    b.fill(0xAA);
    store_le16(b, 0, 0xBEEF);
    store_le32(b, 2, 0x01020304);
    EXPECT_EQ(b, (std::array<uint8_t, 6>{0xEF, 0xBE, 0x04, 0x03, 0x02, 0x01}));
    b.fill(0xAA);
    store_be16(b, 1, 0xBEEF);
    store_be32(b, 2, 0x01020304); // overwrites the low byte of the 16-bit field
    EXPECT_EQ(b, (std::array<uint8_t, 6>{0xAA, 0xBE, 0x01, 0x02, 0x03, 0x04}));
}
