// Packed row bytes straight from a line's changes, a run at a time.
// Internal to pagecodec.
#pragma once

#include "pagecodec/bitreverse.h"

#include <cstdint>
#include <cstring>

namespace orvl::pagecodec {

// Writes the bytes of a row of w pixels at out, pixel x in bit 7 - x % 8 of
// byte x / 8, from its changes a (strictly rising, ended by an entry not
// below w); the row starts in the colour byte `fill` (0 or 0xFF). The row's
// words are filled with the colour first; then each run of the other colour
// (from an even entry to the odd one after it) flips its pixels, a 64-bit
// mask per word it touches. Most runs lie inside one word, so the one branch
// per run seldom goes the other way, and no work is done per change. The
// row's last word is written whole: up to 7 bytes behind ((w + 63) / 64
// words in all) are written with garbage; the caller's buffer has room for
// them and overwrites them after.
inline void RunsToBytes(const uint32_t* a, uint32_t w, uint8_t fill, uint8_t* out) {
    const uint32_t words = (w + 63) / 64;
    std::memset(out, fill, size_t(words) * 8);
    // Flips the pixels of word k set in m (pixel 64 k + i in bit 63 - i).
    auto flip = [out](uint32_t k, uint64_t m) {
        uint64_t v;
        std::memcpy(&v, out + size_t(k) * 8, 8);
        v ^= __builtin_bswap64(m);
        std::memcpy(out + size_t(k) * 8, &v, 8);
    };
    for (uint32_t i = 0; a[i] < w; i += 2) {
        const uint32_t x0 = a[i];
        const uint32_t x1 = a[i + 1] < w ? a[i + 1] : w; // above x0
        const uint32_t k0 = x0 >> 6;
        const uint32_t k1 = (x1 - 1) >> 6;
        const uint64_t head = ~0ull >> (x0 & 63);              // pixels from x0 on
        const uint64_t tail = ~0ull << (63 - ((x1 - 1) & 63)); // pixels before x1
        if (k0 == k1) {
            flip(k0, head & tail);
            continue;
        }
        flip(k0, head);
        for (uint32_t k = k0 + 1; k < k1; ++k)
            flip(k, ~0ull);
        flip(k1, tail);
    }
}

// Sets bit p % 64 of t: one instruction (the shift by a variable count a
// build for any x86-64 makes of 1 << p takes more).
inline void SetBit(uint64_t& t, uint32_t p) {
#if defined(__x86_64__)
    asm("btsq %q1, %0" : "+r"(t) : "r"(uint64_t(p)) : "cc");
#else
    t |= 1ull << (p & 63);
#endif
}

// As RunsToBytes, for a row with many changes (as of a halftone page),
// where runs are short and many share a word (a ends with at least two
// entries not below w): word by word, the word's changes set their pixels'
// bits in a register, two changes a step (pixel 64 k + i in bit i, set by
// one instruction), and a running xor from the colour carried in turns
// these toggles into pixels, whose bits are then put in output order. One
// store a word, no flips through memory; the one loop exit a word seldom
// goes the other way on such rows (on sparse rows, where most words hold no
// change, the run writer above is quicker).
inline void ChangesToBytes(const uint32_t* a, uint32_t w, uint8_t fill, uint8_t* out) {
    const uint32_t words = (w + 63) / 64;
    uint64_t carry = fill ? ~0ull : 0;
    uint32_t i = 0;
    for (uint32_t k = 0; k < words; ++k) {
        const uint32_t end = k + 1 < words ? (k + 1) * 64 : w;
        uint64_t t = 0;
        for (; a[i + 1] < end; i += 2) {
            SetBit(t, a[i]);
            SetBit(t, a[i + 1]);
        }
        // One change of the word may be left (taken without a branch).
        const uint32_t left = a[i] < end;
        t ^= uint64_t(left) << (a[i] & 63);
        i += left;
        t ^= t << 1;
        t ^= t << 2;
        t ^= t << 4;
        t ^= t << 8;
        t ^= t << 16;
        t ^= t << 32;
        t ^= carry;
        carry = uint64_t(0) - (t >> 63);
        const uint64_t v = ReverseBitsOfBytes(t);
        std::memcpy(out + size_t(k) * 8, &v, 8);
    }
}

} // namespace orvl::pagecodec
