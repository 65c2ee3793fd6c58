// Byte order and shared pieces of the command functions.
#pragma once

#include "cmdblocks/cmdblocks.h"

#include "corekit/byteorder.h"

#include <cstddef>
#include <cstdint>

namespace orvl::cmdblocks {

// Command blocks and replies are big-endian; a command block opens with
// kBlockHead bytes (B7-8: the parameter length) before its parameters.
inline constexpr size_t kBlockHead = 10;
using corekit::load_be16;
using corekit::load_be32;
using corekit::store_be16;
using corekit::store_be32;

template <class T> inline void out(T* p, T v) {
    if (p)
        *p = v;
}

// The debug log "Relix" of the process (0 while no handle is open).
intptr_t relix_log();

// Ways ReadCommandData checks a reply.
enum : uint8_t { kCheckAll = 0, kNoChecksum = 1, kNoChecks = 2 };

} // namespace orvl::cmdblocks
