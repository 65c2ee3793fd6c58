// Port request block layout: sizes, the header and segment fields as bytes.
#include "portapi/prb.h"

#include <gtest/gtest.h>

using namespace orvl::portapi;

// Pins the request block down as raw bytes, so that a change of offsets, byte order or size rule
// shows at once. Blocks come from ParRequestAllocate and go back through ParRequestFree; in
// between, fields are read from the image directly or through the accessors.
TEST(PrbLayout, BlockSizeRule) {
    struct Case {
        // The size is 36 + 36 * segments, at least 108: 3 gives 144 and 1819 gives 65520. With
        // 1820 the sum, 65556, no longer fits 16 bits and the answer is 108.
        uint16_t segments, size;
    } cases[] = {{0, 108}, {1, 108}, {2, 108}, {3, 144}, {6, 252}, {1819, 65520}, {1820, 108}};
    for (const Case& c : cases) {
        EXPECT_EQ(block_size(c.segments), c.size) << c.segments;
        PRB* b = ParRequestAllocate(c.segments);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->image.size(), c.size);
        ParRequestFree(b);
    }
}

TEST(PrbLayout, InitWritesLittleEndianFields) {
    PRB* b = ParRequestAllocate(3);
    // The fill tells zeroed bytes from untouched ones; three segments make the block 144 bytes, so
    // byte 108 exists.
    std::fill(b->image.begin(), b->image.end(), 0xEE);
    uint8_t data[7];
    ParRequestInit(b, 0x8103, 2, 1, 0x0001, data, 0x01020304);
    const std::vector<uint8_t>& m = b->image;
    // Header: function, state, result, flags, port; 108 bytes zeroed.
    EXPECT_EQ(m[0], 0x03);
    EXPECT_EQ(m[1], 0x81);
    EXPECT_EQ(m[6], 0x01);
    EXPECT_EQ(m[8], 0x01);
    EXPECT_EQ(m[28], 1); // one segment
    EXPECT_EQ(m[29], 0);
    // Segment 0 from offset 36: sub-code 2, length at +14.
    EXPECT_EQ(m[36], 2);
    EXPECT_EQ(m[50], 0x04);
    EXPECT_EQ(m[51], 0x03);
    EXPECT_EQ(m[52], 0x02);
    EXPECT_EQ(m[53], 0x01);
    EXPECT_EQ(segment_buffer(*b, 0), data);
    for (size_t i = 54; i < 108; ++i)
        EXPECT_EQ(m[i], 0) << i;
    EXPECT_EQ(m[108], 0xEE); // beyond the first 108 bytes nothing is touched
    ParRequestFree(b);
}

TEST(PrbLayout, InitWithoutBufferHasNoSegment) {
    PRB* b = ParRequestAllocate(1);
    // With a null buffer the sub-code 7 and length 99 are dropped, but flags and port are still
    // stored.
    ParRequestInit(b, 0x8013, 7, 2, 0x1000, nullptr, 99);
    EXPECT_EQ(get16(*b, kSegmentCount), 0);
    EXPECT_EQ(seg16(*b, 0, kSegSubcode), 0);
    EXPECT_EQ(get16(*b, kFlags), 0x1000);
    EXPECT_EQ(get16(*b, kPort), 2);
    ParRequestFree(b);
}

TEST(PrbLayout, AbortEndsTheBlockEarly) {
    PRB* b = ParRequestAllocate(1);
    EXPECT_EQ(ParRequestAbort(b), PRB_ERR_INVALID_COMMAND);
    EXPECT_EQ(get16(*b, kState), PRB_STATE_ENDED_EARLY);
    EXPECT_EQ(get16(*b, kResult), PRB_ERR_INVALID_COMMAND);
    EXPECT_EQ(ParRequestLock(b), 1);
    EXPECT_EQ(ParRequestUnlock(b), 1);
    ParRequestFree(b);
}
