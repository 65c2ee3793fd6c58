// Finding the end of a run of one byte value in a row, a word at a time.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvl::rescaler {

// Index of the first byte in [x, end) that differs from v, or end.
inline std::uint32_t skip_run(const std::uint8_t* row, std::uint32_t x, std::uint32_t end,
                              std::uint8_t v) {
    const std::uint64_t pattern = 0x0101010101010101ULL * v;
    while (x + 8 <= end) {
        std::uint64_t word;
        std::memcpy(&word, row + x, 8);
        if (word != pattern)
            break;
        x += 8;
    }
    while (x < end && row[x] == v)
        ++x;
    return x;
}

} // namespace orvl::rescaler
