// The boundary of folio's document calls: running out of memory in one
// answers ERROR_STATUS (3), never an exception to the caller.
#pragma once

#include "isrdefs/isrdefs.h"
#include "osglue/boundary.h"

#include <utility>

namespace orvl::folio {

template <class Body> IsrDefs::ISTAT folio_call(Body&& body) noexcept {
    return osglue::guarded(std::forward<Body>(body), [] { return IsrDefs::ERROR_STATUS; });
}

} // namespace orvl::folio
