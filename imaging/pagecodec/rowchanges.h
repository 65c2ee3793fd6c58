// A packed row's changes found a 64-pixel word at a time. Internal to pagecodec.
#pragma once

#include "pagecodec/bitreverse.h"

#include <cstdint>
#include <cstring>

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
        ChangePositions(out + n, x, t);
        n += CountOnes(t);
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
