// A packed row's changes found a 64-pixel word at a time. Internal to pagecodec.
#pragma once

#include "pagecodec/bitreverse.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvl::pagecodec {

// The number of set bits, without the library call a build for any x86-64
// makes of a population count.
inline uint32_t CountOnes(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<uint32_t>((x * 0x0101010101010101ull) >> 56);
}

// Writes the positions x + i of the set bits i of t at o, rising, eight at a
// time: a word of a text page seldom has more, so no branch asks how many.
// The ones written past the last set bit are garbage (bit 63 set in what is
// counted keeps the count defined once t is empty, without changing it
// before).
inline void ChangePositions(uint32_t* o, uint32_t x, uint64_t t) {
    do {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            o[i] = x + static_cast<uint32_t>(__builtin_ctzll(t | (1ull << 63)));
            t &= t - 1;
        }
        o += 8;
    } while (t);
}

// For each byte value, the positions of its set bits, rising, then zeros,
// and their number.
struct ByteBitPositions {
    uint8_t pos[256][8];
    uint8_t count[256];
};

constexpr ByteBitPositions MakeByteBitPositions() {
    ByteBitPositions t{};
    for (int v = 0; v < 256; ++v) {
        int n = 0;
        for (int i = 0; i < 8; ++i)
            if (v >> i & 1)
                t.pos[v][n++] = static_cast<uint8_t>(i);
        t.count[v] = static_cast<uint8_t>(n);
    }
    return t;
}

inline constexpr ByteBitPositions kByteBitPositions = MakeByteBitPositions();

// ChangePositions for a word of many set bits (as on a halftone row): a
// byte at a time, its positions from a table written as eight entries and
// the cursor moved by its count, so the cost does not grow with the number
// of bits as the trailing-zero chain's does. Entries up to the count + 7 are
// written, as there. Kept out of line: inlined, it slowed the rows of few
// changes around it.
[[gnu::noinline]] inline void ChangePositionsDense(uint32_t* o, uint32_t x, uint64_t t) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
#endif
    for (int b = 0; b < 8; ++b) {
        const uint32_t v = static_cast<uint32_t>(t >> (8 * b)) & 0xFF;
        const uint8_t* p = kByteBitPositions.pos[v];
        const uint32_t at = x + 8 * static_cast<uint32_t>(b);
#if defined(__SSE2__)
        uint64_t bytes;
        std::memcpy(&bytes, p, 8);
        const __m128i w = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(bytes)), zero);
        const __m128i base = _mm_set1_epi32(static_cast<int>(at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                         _mm_add_epi32(_mm_unpacklo_epi16(w, zero), base));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4),
                         _mm_add_epi32(_mm_unpackhi_epi16(w, zero), base));
#else
        for (int i = 0; i < 8; ++i)
            o[i] = at + p[i];
#endif
        o += kByteBitPositions.count[v];
    }
}

// Writes the changes of a row of `width` pixels (pixel x in bit 7 - x % 8 of
// byte x / 8, a set bit black once xored with `invert`, 0 or all ones) at
// out, rising: the positions whose pixel differs from the one left of it,
// the row starting white. Returns their number n. Entries up to n + 7 are
// written (garbage behind the changes); out has room for width + 8.
inline uint32_t RowChanges(const uint8_t* row, uint32_t width, uint64_t invert, uint32_t* out) {
    uint32_t n = 0;
    uint64_t before = 0; // bit 0: the pixel left of the word is black
    // One word: a set bit where the pixel differs from the one left of it,
    // none at or past `end` pixels into the word (1 to 64).
    auto word = [&](uint64_t raw, uint32_t x, uint32_t end) {
        raw ^= invert;
        // A word all of the colour carried in has no change.
        if (raw == uint64_t(0) - before)
            return;
        const uint64_t v = ReverseBitsOfBytes(raw); // pixel x + i in bit i
        uint64_t t = v ^ ((v << 1) | before);
        before = v >> 63;
        if (end < 64)
            t &= (1ull << end) - 1;
        const uint32_t c = CountOnes(t);
        if (__builtin_expect(c > 16, 0))
            ChangePositionsDense(out + n, x, t);
        else
            ChangePositions(out + n, x, t);
        n += c;
    };
    const uint32_t whole = width / 64;
    for (uint32_t k = 0; k < whole; ++k) {
        uint64_t raw;
        std::memcpy(&raw, row + size_t(k) * 8, 8);
        word(raw, k * 64, 64);
    }
    if (const uint32_t rest = width % 64) {
        uint64_t raw = 0;
        std::memcpy(&raw, row + size_t(whole) * 8, (rest + 7) / 8);
        word(raw, whole * 64, rest);
    }
    return n;
}

} // namespace orvl::pagecodec
