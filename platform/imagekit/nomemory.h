// Internal: the kit's exported calls answer kErrNoMemory when memory runs out.
#pragma once

#include "boundary/boundary.h"
#include "imagekit/kiterror.h"

namespace orvl::imagekit {

using boundary::guarded;
inline constexpr auto no_memory = [] { return kErrNoMemory; };

} // namespace orvl::imagekit
