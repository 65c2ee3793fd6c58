// Internal: the boundary of the library's C calls. Running out of memory
// inside a call gives that call's failure answer; no exception leaves the
// library.
#pragma once

#include "boundary/boundary.h"

namespace orvl::osglue {

// body()'s answer, or no_memory()'s when memory ran out.
using orvl::boundary::guarded;

} // namespace orvl::osglue
