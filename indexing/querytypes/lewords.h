// Signed little-endian words and size checks for the packed forms.
#pragma once

#include "corekit/byteorder.h"

#include <cstdint>

namespace orvl::querytypes {

inline int32_t get_le32s(const uint8_t* p) {
    return static_cast<int32_t>(corekit::load_le32({p, 4}));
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
