// Field-by-field reading and writing of little- and big-endian integers.
#pragma once

#include <cstdint>
#include <string>

namespace orvl::imagekit {

// The platform layer lies below base, so corekit's byte-order header is
// out of its reach; these are its own.
inline uint16_t get_le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t get_le32s(const uint8_t* p) {
    return int32_t(get_le32(p));
}
inline uint16_t get_be16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline void put_be16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Appends little-endian fields to a byte string.
inline void append_le16(std::string& s, uint16_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
inline void append_le32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

} // namespace orvl::imagekit
