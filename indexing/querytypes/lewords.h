// Little-endian 32-bit words in byte buffers, for the packed forms.
#pragma once

#include <cstdint>

namespace orvl::querytypes {

inline void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t get_le32s(const uint8_t* p) {
    return static_cast<int32_t>(get_le32(p));
}

// True when `count` items of `item_size` bytes fit in `room` bytes; count may
// come from outside (negative, or large enough to overflow a 32-bit product).
inline bool items_fit(int32_t count, int64_t item_size, int64_t room) {
    return count >= 0 && room >= 0 && static_cast<int64_t>(count) * item_size <= room;
}

// A packed size as the interface's 32-bit length; 0 when it cannot be stated.
inline int32_t packed_size32(int64_t size) {
    return size > INT32_MAX ? 0 : static_cast<int32_t>(size);
}

} // namespace orvl::querytypes
