// Bad replies: checksums, short replies, list and data lengths beyond what
// the buffers hold or what arrived.
#include "relix_fixture.h"

using namespace orvltest;

// The refused replies come before the good one, while id still holds 7, so a call that stored the
// value ahead of its checks would be caught.
TEST_F(RelixTest, FixedRepliesAreChecked) {
    uint16_t id = 7;
    reply(0x0606, hex("12 34 00 00 00 01")); // sum not 0
    EXPECT_EQ(RelixGetActivityId(h, &id), RELIXERR_CHECKSUM);
    reply(0x0606, hex("12 34 00")); // short
    EXPECT_EQ(RelixGetActivityId(h, &id), RELIXERR_UNDERRUN);
    EXPECT_EQ(id, 7);
    // The sum of 12 and 34 is 46 hex, so with_sum makes the last byte BA; the id is then read high
    // byte first.
    reply(0x0606, with_sum(hex("12 34 00 00 00 00")));
    EXPECT_EQ(RelixGetActivityId(h, &id), RELIXERR_SUCCESS);
    EXPECT_EQ(id, 0x1234);
}

TEST_F(RelixTest, ListRepliesAreChecked) {
    uint16_t ids[2] = {}, count = 9;
    // The first reply claims 11 bytes after its four-byte header but brings 10, so it is both too
    // long and cut short. Code 11 shows that the room for two ids is judged before what arrived.
    struct Case {
        Bytes reply;
        uint16_t code;
    } cases[] = {
        {with_sum(hex("00 00 00 0B 01 02 00 00 03 04 00 00 00 00")), 11}, // L beyond the buffer
        {with_sum(hex("00 00 00 FF 00 00")), 11},
        {hex("00 00 00 06 01 02 00"), 10},         // fewer bytes than L
        {hex("00 00 00 06 01 02 00 00 00 01"), 9}, // bad sum
        {hex("00 00"), 10},
        {with_sum(hex("05 00 00 01 00")), 0}, // L below 2: no entries
    };
    for (const Case& c : cases) {
        reply(0x0606, c.reply);
        EXPECT_EQ(RelixGetActivityIdList(h, 2, ids, &count, nullptr), c.code);
    }
    // Success with no entries must store a zero, as count started at 9.
    EXPECT_EQ(count, 0);
}

TEST_F(RelixTest, QueueReadHeaderIsChecked) {
    uint8_t buf[4];
    uint16_t len = 99;
    // The sum covers the ten header bytes alone: with_sum is applied before cat appends the data.
    // In the last case 02 + FE gives 0, which the data 01 02 would spoil.
    struct Case {
        Bytes reply;
        uint16_t code;
    } cases[] = {
        {hex("00 00 00 02 00"), 10},                     // header cut short
        {hex("00 00 00 02 00 00 00 00 00 01 AA BB"), 9}, // header sum wrong
        {cat(with_sum(hex("00 00 00 05 00 00 00 00 00 00")), hex("01 02 03 04")), 11},
        {cat(with_sum(hex("00 00 00 04 00 00 00 00 00 00")), hex("01 02")), 10},
        {cat(with_sum(hex("00 00 00 02 00 00 00 00 00 00")), hex("01 02")), 0},
    };
    for (const Case& c : cases) {
        reply(0x0606, c.reply);
        EXPECT_EQ(RelixQueueGet(h, 0x41, buf, sizeof buf, &len, nullptr, nullptr), c.code);
    }
    // The accepted reply stands last, so len is its 2.
    EXPECT_EQ(len, 2);
}

TEST_F(RelixTest, ImageAndSystemDataLengthsAreChecked) {
    uint8_t buf[4];
    uint16_t len = 99;
    uint8_t flags = 0;
    reply(0x0606, hex("00 00 00 05 01 02 03 04"));
    EXPECT_EQ(RelixRequestImageData(h, 0x60, buf, 4, 0, &flags, &len), RELIXERR_OVERRUN);
    reply(0x0606, hex("00 00 00 04 01 02"));
    EXPECT_EQ(RelixRequestImageData(h, 0x60, buf, 4, 0, &flags, &len), RELIXERR_UNDERRUN);
    reply(0x0606, hex("01 00"));
    EXPECT_EQ(RelixRequestImageData(h, 0x60, buf, 4, 0, &flags, &len), RELIXERR_UNDERRUN);
    // None of the three refusals may touch len.
    EXPECT_EQ(len, 99);
    reply(0x0606, hex("00 00 00 00 00 09 01 02 03 04"));
    EXPECT_EQ(RelixRequestSystemData(h, buf, 4, &len, nullptr), RELIXERR_OVERRUN);
    // These bytes sum to 0C hex and are still accepted, so this reply carries no checksum.
    reply(0x0606, hex("03 00 00 00 00 03 01 02 03"));
    EXPECT_EQ(RelixRequestSystemData(h, buf, 4, &len, &flags), RELIXERR_SUCCESS);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(flags, 3);
}

// A good status word without data must not pass as a successful read.
TEST_F(RelixTest, StatusOnlyReplyToAReadIsAnUnderrun) {
    uint8_t status = 0;
    reply(0x0606);
    EXPECT_EQ(RelixGetScannerStatus(h, nullptr, &status, nullptr, nullptr, nullptr),
              RELIXERR_UNDERRUN);
}
