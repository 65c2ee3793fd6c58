// Byte helpers of the device side: big-endian fields, the 8-bit checksum rule
// and the hex text used by the control answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvl::emulator {

inline std::uint16_t get_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

inline std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

inline void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

inline void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

// 8-bit sum of the bytes.
inline std::uint8_t byte_sum(std::span<const std::uint8_t> b) {
    unsigned s = 0;
    for (auto c : b)
        s += c;
    return static_cast<std::uint8_t>(s);
}

// Sets b[at] so that b[0..at] sums to 0 modulo 256.
inline void seal_checksum(std::vector<std::uint8_t>& b, std::size_t at) {
    b[at] = 0;
    b[at] = static_cast<std::uint8_t>(0x100 - byte_sum(std::span(b).first(at)));
}

std::string to_hex(std::span<const std::uint8_t> b);

// Parses hex digits (blanks allowed between bytes); false on a bad digit or
// an odd count.
bool from_hex(const std::string& text, std::vector<std::uint8_t>& out);

// Decimal or 0x-prefixed number; false when the text is not one.
bool parse_number(const std::string& text, std::uint64_t& out);

} // namespace orvl::emulator
