// Bit reversal of coded bytes (bit 0 <-> bit 7, bit 1 <-> bit 6, ...) for the
// page facades' bit-order changes. Internal to pagecodec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pagecodec {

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

// Reverses the bits of every byte of the buffer in place.
inline void ReverseBytesInPlace(uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i)
        data[i] = kFacadeReverse[data[i]];
}

// Writes the bit-reversed bytes of `from` into `to`.
inline void ReverseBytesInto(const uint8_t* from, uint8_t* to, size_t n) {
    for (size_t i = 0; i < n; ++i)
        to[i] = kFacadeReverse[from[i]];
}

} // namespace pagecodec
