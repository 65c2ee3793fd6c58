// The packet emitter: golden bytes, the room rule, the version rule for ids
// 8 and 9, and the error codes.
#include "streamwriter/streamwriter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fills all nine values whatever the version, so a missing item can only come from the mask or the
// version rule.
QRNSetting Block(uint32_t version) {
    QRNSetting b{};
    b.version = version;
    const uint32_t values[9] = {14, 0x0202, 600, 600, 5104, 6600, 0x4104, 2, 1};
    for (int i = 0; i < 9; ++i)
        b.value[i] = values[i];
    return b;
}

// Builds the bytes by shifting instead of calling PSFPut16 and PSFPut32, so the expected packet
// does not depend on the helpers the emitter uses. Value 600 (0x258) becomes 58 02 00 00.
std::vector<uint8_t> Item(uint16_t id, uint32_t v) {
    return {uint8_t(id),     uint8_t(id >> 8), uint8_t(v),
            uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

} // namespace

TEST(Emitter, StartJobGoldenBytes) {
    const QRNSetting b = Block(3);
    // The 0xEE filler makes a write past the packet's end visible.
    std::vector<uint8_t> buf(68, 0xEE);
    // Starting from 99 proves that the call sets both results, including the zero error code on
    // success.
    uint32_t len = 99, err = 99;
    // Mask 0x1FE has bits 1 to 8 set, which selects ids 2 to 9: eight items, 48 body bytes and 56
    // in all.
    ASSERT_TRUE(PSFEmitStartJob(&b, 0x1FE, buf.data(), 68, &len, &err));
    EXPECT_EQ(len, 56u);
    EXPECT_EQ(err, 0u);
    std::vector<uint8_t> want = {0x45, 0x43, 0x02, 0x00, 48, 0, 0, 0};
    const uint32_t values[9] = {14, 0x0202, 600, 600, 5104, 6600, 0x4104, 2, 1};
    for (uint16_t id = 2; id <= 9; ++id) {
        auto item = Item(id, values[id - 1]);
        want.insert(want.end(), item.begin(), item.end());
    }
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 56), want);
    EXPECT_EQ(buf[56], 0xEE); // nothing written past the packet

    // Mask 0x1FF adds id 1 first: 62 bytes.
    ASSERT_TRUE(PSFEmitStartJob(&b, 0x1FF, buf.data(), 68, &len, &err));
    EXPECT_EQ(len, 62u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 8, buf.begin() + 14), Item(1, 14));
}

TEST(Emitter, VersionDecidesIds8And9) {
    struct Case {
        uint32_t version;
        uint32_t length;
    };
    // The same mask asks for eight items each time. Version 1 drops ids 8 and 9 (44 bytes),
    // version 2 drops only id 9 (50 bytes), and version 3 keeps them all (56 bytes).
    for (const Case& c : {Case{1, 8 + 6 * 6}, Case{2, 8 + 7 * 6}, Case{3, 8 + 8 * 6}}) {
        const QRNSetting b = Block(c.version);
        uint8_t buf[68];
        uint32_t len = 0;
        // Passes a null error pointer with a real length pointer, as each may be left out on its
        // own.
        ASSERT_TRUE(PSFEmitStartPage(&b, 0x1FE, buf, sizeof buf, &len, nullptr));
        EXPECT_EQ(len, c.length) << c.version;
        EXPECT_EQ(PSFGet32(buf + 4), c.length - 8);
        EXPECT_EQ(PSFGet16(buf + 2), PSF_START_PAGE);
    }
}

// Runs the four control emitters through one table, since they share a signature and should differ
// only in the type field.
TEST(Emitter, ControlPacketsNeedSixtyEightBytes) {
    using Fn = bool (*)(const QRNSetting*, uint32_t, uint8_t*, uint32_t, uint32_t*, uint32_t*);
    struct Case {
        Fn fn;
        uint16_t type;
    };
    for (const Case& c :
         {Case{PSFEmitStartJob, PSF_START_JOB}, Case{PSFEmitEndJob, PSF_END_JOB},
          Case{PSFEmitStartPage, PSF_START_PAGE}, Case{PSFEmitEndPage, PSF_END_PAGE}}) {
        std::vector<uint8_t> buf(68, 0xEE);
        uint32_t len = 5, err = 5;
        // 67 bytes would easily hold this 8-byte packet, yet the call must fail, because the room
        // rule does not depend on the items.
        EXPECT_FALSE(c.fn(nullptr, 0, buf.data(), 67, &len, &err));
        EXPECT_EQ(err, PSF_EMIT_TOO_SMALL);
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(buf, std::vector<uint8_t>(68, 0xEE)); // nothing written
        ASSERT_TRUE(c.fn(nullptr, 0, buf.data(), 68, &len, &err));
        EXPECT_EQ(len, 8u);
        // The type fits in the low byte because the values tested are 2 to 5.
        const std::vector<uint8_t> want = {0x45, 0x43, uint8_t(c.type), 0, 0, 0, 0, 0};
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 8), want);
        // A mask without a block.
        EXPECT_FALSE(c.fn(nullptr, 0x20, buf.data(), 68, &len, &err));
        // The room is sufficient here, so the failure comes from bit 5, which asks for id 6 from a
        // null block.
        EXPECT_EQ(err, PSF_EMIT_NO_BLOCK);
    }
    // Null out-parameters are allowed.
    uint8_t buf[68];
    EXPECT_TRUE(PSFEmitEndJob(nullptr, 0, buf, 68, nullptr, nullptr));
}

TEST(Emitter, PrintData) {
    uint8_t hdr[8];
    uint32_t len = 0, err = 0;
    ASSERT_TRUE(PSFEmitPrintDataHeader(1500, hdr, 8, &len, &err));
    EXPECT_EQ(len, 8u);
    // 1500 is 0x05DC, stored low byte first as DC 05 00 00.
    const std::vector<uint8_t> want = {0x45, 0x43, 1, 0, 0xDC, 0x05, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(hdr, hdr + 8), want);
    EXPECT_FALSE(PSFEmitPrintDataHeader(1500, hdr, 7, &len, &err));
    EXPECT_EQ(err, PSF_EMIT_TOO_SMALL);

    // Data already inside the buffer where the header goes: moved, not lost.
    std::vector<uint8_t> buf = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0};
    // An exact fit of 8 + 10 bytes. Source bytes 0 to 9 move to 8 to 17, so the two ranges share
    // bytes 8 and 9 and a plain forward copy could damage them.
    ASSERT_TRUE(PSFEmitPrintData(buf.data(), 10, buf.data(), 18, &len, &err));
    EXPECT_EQ(len, 18u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 8, buf.end()),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(PSFGet32(buf.data() + 4), 10u);
    // One byte below the exact fit of 18, which pins the limit from the other side.
    EXPECT_FALSE(PSFEmitPrintData(buf.data(), 10, buf.data(), 17, &len, &err));
    EXPECT_EQ(err, PSF_EMIT_TOO_SMALL);
    // A length near 4 GB does not wrap the room check.
    EXPECT_FALSE(PSFEmitPrintData(buf.data(), 0xFFFFFFFF, buf.data(), 18, &len, &err));
    EXPECT_EQ(err, PSF_EMIT_TOO_SMALL);
}
