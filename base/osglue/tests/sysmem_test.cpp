// Guarded memory blocks: guard layout, zero-size blocks, null frees.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "osglue/osglue.h"

namespace {

uint16_t u16_at(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t u32_at(const unsigned char* p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) |
           (static_cast<uint32_t>(p[3]) << 24);
}

class MemGuard : public ::testing::TestWithParam<int> {};

TEST_P(MemGuard, GuardsSurroundTheCallerBytes) {
    const int n = GetParam();
    auto* p = static_cast<unsigned char*>(MemGlobalAlloc(n));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << "records stored in blocks need alignment";
    EXPECT_EQ(u16_at(p - 6), 0x5555);
    EXPECT_EQ(u32_at(p - 4), static_cast<uint32_t>(n));
    EXPECT_EQ(u16_at(p + n), 0x5555);
    EXPECT_EQ(u32_at(p + n + 2), static_cast<uint32_t>(n));
    // Every caller byte is usable and the guards stay put.
    std::memset(p, 0xEE, static_cast<size_t>(n));
    EXPECT_EQ(u16_at(p - 6), 0x5555);
    EXPECT_EQ(u16_at(p + n), 0x5555);
    MemGlobalFree(p);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemGuard, ::testing::Values(0, 1, 5, 7, 16, 4095, 100000));

TEST(MemGlobalAlloc, ZeroSizeGivesAValidBlock) {
    void* p = MemGlobalAlloc(0);
    EXPECT_NE(p, nullptr);
    MemGlobalFree(p);
}

TEST(MemGlobalAlloc, NegativeSizeIsRefused) {
    EXPECT_EQ(MemGlobalAlloc(-1), nullptr);
}

TEST(MemGlobalAlloc, BlocksAreZeroFilled) {
    auto* p = static_cast<unsigned char*>(MemGlobalAlloc(64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(p[i], 0) << i;
    MemGlobalFree(p);
}

TEST(MemGlobalFree, NullIsIgnored) {
    MemGlobalFree(nullptr);
}

TEST(MemGlobalFree, ACorruptLeadingGuardDoesNotSteerTheFree) {
    // The length kept aside decides where the trailing guard is cleared, so
    // a smashed leading guard does not make the free write elsewhere (ASan
    // would report it).
    auto* p = static_cast<unsigned char*>(MemGlobalAlloc(8));
    ASSERT_NE(p, nullptr);
    std::memset(p - 6, 0x7F, 6);
    MemGlobalFree(p);
}

} // namespace
