// Little- and big-endian loads and stores on byte spans: the one way records
// that cross a file, socket or device are read and written field by field.
// The span must hold the field (at + width <= size); callers check lengths
// first, as with any record read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvl::corekit {

inline uint16_t load_le16(std::span<const uint8_t> b, size_t at = 0) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

inline uint32_t load_le32(std::span<const uint8_t> b, size_t at = 0) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline void store_le16(std::span<uint8_t> b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void store_le32(std::span<uint8_t> b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    b[at + 2] = static_cast<uint8_t>(v >> 16);
    b[at + 3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t load_be16(std::span<const uint8_t> b, size_t at = 0) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

inline uint32_t load_be32(std::span<const uint8_t> b, size_t at = 0) {
    return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
           (static_cast<uint32_t>(b[at + 2]) << 8) | static_cast<uint32_t>(b[at + 3]);
}

inline void store_be16(std::span<uint8_t> b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

inline void store_be32(std::span<uint8_t> b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

} // namespace orvl::corekit
