// Bit reversal of coded bytes: each of its paths (nibble lookups, shifts
// and masks, eight at a time, byte by byte) against a bit-by-bit reversal,
// at every length and alignment around the sixteen-byte steps.
#include "pagecodec/bitreverse.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

uint8_t BitByBit(uint8_t v) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (v & (1 << i))
            r = static_cast<uint8_t>(r | (0x80 >> i));
    return r;
}

using Path = void (*)(const uint8_t*, uint8_t*, size_t);

// Each path takes what it can; the bytes it leaves go byte by byte.
void Ssse3(const uint8_t* from, uint8_t* to, size_t n) {
    size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (orvl::pagecodec::HasSsse3())
        orvl::pagecodec::ReverseBytesSsse3(from, to, n, i);
#endif
    orvl::pagecodec::ReverseBytesRest(from, to, n, i);
}

void Sse2(const uint8_t* from, uint8_t* to, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    orvl::pagecodec::ReverseBytesSse2(from, to, n, i);
#endif
    orvl::pagecodec::ReverseBytesRest(from, to, n, i);
}

void Rest(const uint8_t* from, uint8_t* to, size_t n) {
    orvl::pagecodec::ReverseBytesRest(from, to, n, 0);
}

TEST(BitReverse, EveryPathEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    std::vector<uint8_t> source(256 + 64);
    for (size_t v = 0; v < source.size(); ++v)
        source[v] = static_cast<uint8_t>(v < 256 ? v : rng());
    const struct {
        const char* name;
        Path path;
    } paths[] = {{"nibble lookups", &Ssse3},
                 {"shifts and masks", &Sse2},
                 {"eight at a time", &Rest},
                 {"dispatched", &orvl::pagecodec::ReverseBytesInto}};
    for (const auto& p : paths)
        for (size_t at = 0; at < 16; ++at)
            for (size_t n = 0; n + at <= source.size(); n += (n < 80 ? 1 : 37)) {
                std::vector<uint8_t> out(n + 16, 0xA5);
                p.path(source.data() + at, out.data() + 1, n);
                ASSERT_EQ(out[0], 0xA5) << p.name;
                ASSERT_EQ(out[n + 1], 0xA5) << p.name << " wrote past " << n;
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(out[i + 1], BitByBit(source[at + i]))
                        << p.name << " byte " << i << " of " << n << " from " << at;
                // In place.
                std::vector<uint8_t> inplace(source.begin() + long(at),
                                             source.begin() + long(at + n));
                p.path(inplace.data(), inplace.data(), n);
                ASSERT_TRUE(std::equal(inplace.begin(), inplace.end(), out.begin() + 1)) << p.name;
            }
}

} // namespace
