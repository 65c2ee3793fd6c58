// Positioned file reads and writes and little-endian field access for the
// container. Internal to pagecodec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvl::pagecodec {

// Reads exactly n bytes at offset; false on an error or a short read.
bool ReadAt(int fd, void* buffer, size_t n, uint64_t offset);
// Writes exactly n bytes at offset; false on an error or a short write.
bool WriteAt(int fd, const void* data, size_t n, uint64_t offset);

inline uint16_t GetLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace orvl::pagecodec
