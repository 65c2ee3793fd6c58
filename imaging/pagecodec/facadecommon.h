// Small helpers shared by the page classes: failure reporting, encoding
// classes, bit-order normalisation. Internal to pagecodec.
#pragma once

#include "boundary/boundary.h"
#include "pagecodec/imgtypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvl::pagecodec {

inline int FacadeFail(int& error, int code) {
    error = code;
    return 0;
}

// Sizes a work buffer (zero-filled); false when memory runs out.
template <typename T> bool Allocate(std::vector<T>& buffer, size_t count) {
    return orvl::boundary::guarded(
        [&] {
            buffer.assign(count, T{});
            return true;
        },
        [] { return false; });
}

// Encodings (low 12 bits) that have a line decoder and a line coder.
inline bool HasLineCoder(uint32_t base) {
    return (base >= IMG_ENC_MH && base <= IMG_ENC_BILEVEL) || base == IMG_ENC_BILEVEL_W1;
}

// Encodings whose pages are written and read only as they are.
inline bool IsRawOnly(uint32_t base) {
    return base == IMG_ENC_GRAY8 || base == IMG_ENC_RGB24 || base == IMG_ENC_OPAQUE;
}

// The container stores FillOrder 2 only for bit order 2 and the coders
// reverse bytes only for bit order 1: any other value is taken as 1 so that
// the stored bytes and the stored fill order agree.
inline IMG_BIT_ORDER NormalBitOrder(IMG_BIT_ORDER order) {
    return order == IMG_BO_LSB_FIRST ? IMG_BO_LSB_FIRST : IMG_BO_MSB_FIRST;
}

// Coded output is taken in whole 16-bit words where the room allows.
inline uint32_t EvenTake(uint32_t max) {
    return max >= 2 ? (max & ~1u) : max;
}

} // namespace orvl::pagecodec
