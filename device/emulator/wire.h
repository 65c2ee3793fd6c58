// Byte helpers of the device side: big-endian fields, the 8-bit checksum
// rule and the hex text used by the control answers.
#pragma once

#include "corekit/byteorder.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvl::emulator {

// Device fields are big-endian.
using corekit::load_be16;
using corekit::load_be32;
using corekit::store_be16;
using corekit::store_be32;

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
