// Byte helpers and shared pieces of the command functions.
#pragma once

#include "cmdblocks/cmdblocks.h"

#include <cstdint>

namespace orvl::cmdblocks {

inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint16_t get16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

template <class T> inline void out(T* p, T v) {
    if (p)
        *p = v;
}

// The debug log "Relix" of the process (0 while no handle is open).
intptr_t relix_log();

// Ways ReadCommandData checks a reply.
enum : uint8_t { kCheckAll = 0, kNoChecksum = 1, kNoChecks = 2 };

} // namespace orvl::cmdblocks
