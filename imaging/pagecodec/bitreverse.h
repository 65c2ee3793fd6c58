// Bit reversal of coded bytes (bit 0 <-> bit 7, bit 1 <-> bit 6, ...) for the
// page facades' bit-order changes. Internal to pagecodec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Writes the bit-reversed bytes of `from` into `to` (which may be `from`),
// eight bytes at a time.
inline void ReverseBytesInto(const uint8_t* from, uint8_t* to, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, from + i, 8);
        v = ReverseBitsOfBytes(v);
        std::memcpy(to + i, &v, 8);
    }
    for (; i < n; ++i)
        to[i] = kFacadeReverse[from[i]];
}

// Reverses the bits of every byte of the buffer in place.
inline void ReverseBytesInPlace(uint8_t* data, size_t n) {
    ReverseBytesInto(data, data, n);
}

} // namespace orvl::pagecodec
