// Bit reversal of coded bytes (bit 0 <-> bit 7, bit 1 <-> bit 6, ...) for the
// page facades' bit-order changes. Internal to pagecodec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvl::pagecodec {

inline constexpr std::array<uint8_t, 256> kFacadeReverse = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int i = 0; i < 8; ++i)
            if (v & (1 << i))
                r |= 0x80 >> i;
        t[v] = static_cast<uint8_t>(r);
    }
    return t;
}();

// The bits of each of the eight bytes of x reversed (bytes stay in place).
inline uint64_t ReverseBitsOfBytes(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen bytes a step by two nibble lookups (SSSE3, picked at run time):
// the bytes from `from + i` on, while sixteen are left; i moves on.
__attribute__((target("ssse3"))) inline void ReverseBytesSsse3(const uint8_t* from, uint8_t* to,
                                                               size_t n, size_t& i) {
    // A byte's low nibble reversed into its high one, and its high nibble
    // reversed into its low one.
    const __m128i low =
        _mm_setr_epi8(0x00, char(0x80), 0x40, char(0xC0), 0x20, char(0xA0), 0x60, char(0xE0), 0x10,
                      char(0x90), 0x50, char(0xD0), 0x30, char(0xB0), 0x70, char(0xF0));
    const __m128i high = _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD,
                                       0x3, 0xB, 0x7, 0xF);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i lo = _mm_and_si128(v, nibble);
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_or_si128(_mm_shuffle_epi8(low, lo), _mm_shuffle_epi8(high, hi)));
    }
}

inline bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

#if defined(__SSE2__)
// Sixteen bytes a step by shifts and masks (SSE2, on every x86-64), as
// ReverseBytesSsse3.
inline void ReverseBytesSse2(const uint8_t* from, uint8_t* to, size_t n, size_t& i) {
    const __m128i m1 = _mm_set1_epi8(0x55);
    const __m128i m2 = _mm_set1_epi8(0x33);
    const __m128i m4 = _mm_set1_epi8(0x0F);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), m1),
                         _mm_slli_epi16(_mm_and_si128(v, m1), 1));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 2), m2),
                         _mm_slli_epi16(_mm_and_si128(v, m2), 2));
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), m4),
                         _mm_slli_epi16(_mm_and_si128(v, m4), 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
    }
}
#endif

// Eight bytes a step, then byte by byte: the bytes from `from + i` to n.
inline void ReverseBytesRest(const uint8_t* from, uint8_t* to, size_t n, size_t i) {
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, from + i, 8);
        v = ReverseBitsOfBytes(v);
        std::memcpy(to + i, &v, 8);
    }
    for (; i < n; ++i)
        to[i] = kFacadeReverse[from[i]];
}

// Writes the bit-reversed bytes of `from` into `to` (which may be `from`),
// sixteen bytes at a time by nibble lookups where the CPU has SSSE3, else
// by shifts and masks where SSE2 is there, else eight at a time.
inline void ReverseBytesInto(const uint8_t* from, uint8_t* to, size_t n) {
    size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (n >= 16 && HasSsse3())
        ReverseBytesSsse3(from, to, n, i);
#endif
#if defined(__SSE2__)
    ReverseBytesSse2(from, to, n, i);
#endif
    ReverseBytesRest(from, to, n, i);
}

// Reverses the bits of every byte of the buffer in place.
inline void ReverseBytesInPlace(uint8_t* data, size_t n) {
    ReverseBytesInto(data, data, n);
}

} // namespace orvl::pagecodec
