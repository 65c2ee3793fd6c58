// The argument checks the whole-image operations open with.
#pragma once

#include "imagekit/image.h"
#include "imagekit/kiterror.h"

#include <cstdint>

namespace orvl::imagekit {

// kOk, or the answer for a missing output image (bad argument) or an empty
// source (wrong state).
inline int32_t check_transform(const Image& src, const Image* out) {
    if (!out)
        return kErrBadArgument;
    if (src.empty())
        return kErrWrongState;
    return kOk;
}

} // namespace orvl::imagekit
