// Packed row bytes straight from a line's changes, a 64-pixel word at a time.
// Internal to pagecodec.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvl::pagecodec {

// Writes the bytes of a row of w pixels at out, pixel x in bit 7 - x % 8 of
// byte x / 8, from its changes a (rising, ended by an entry not below w);
// the row starts in the colour byte `fill` (0 or 0xFF). The pixels of one
// word build up in a register: a change flips the word from its pixel on.
// A word is stored once the changes have left it, and the words the next
// change skips are whole fills of the colour carried out. The row's last
// word is stored whole: up to 7 bytes behind ((w + 63) / 64 words in all)
// are written with garbage; the caller's buffer has room for them and
// overwrites them after.
inline void RunsToBytes(const uint32_t* a, uint32_t w, uint8_t fill, uint8_t* out) {
    const uint32_t words = (w + 63) / 64;
    uint64_t acc = fill ? ~0ull : 0; // word k, pixel 64 k + i in bit 63 - i
    uint32_t k = 0;
    auto store = [out](uint32_t at, uint64_t v) { std::memcpy(out + size_t(at) * 8, &v, 8); };
    for (uint32_t i = 0; a[i] < w; ++i) {
        const uint32_t p = a[i];
        const uint32_t pk = p >> 6;
        if (pk != k) {
            store(k, __builtin_bswap64(acc));
            const uint64_t carry = uint64_t(0) - (acc & 1);
            for (++k; k < pk; ++k)
                store(k, carry);
            acc = carry;
        }
        acc ^= ~0ull >> (p & 63);
    }
    store(k, __builtin_bswap64(acc));
    const uint64_t carry = uint64_t(0) - (acc & 1);
    for (++k; k < words; ++k)
        store(k, carry);
}

} // namespace orvl::pagecodec
