// Internal: the boundary of this layer's object methods and calls. Running
// out of memory inside one answers MAPI_E_NOT_ENOUGH_MEMORY; nothing is
// thrown out.
#pragma once

#include "boundary/boundary.h"
#include "mapilayer/mapidefs.h"

namespace orvl::mapilayer {

using orvl::boundary::guarded;

// body()'s answer, or MAPI_E_NOT_ENOUGH_MEMORY when memory ran out.
template <class Body> SCODE guarded(Body&& body) noexcept {
    return orvl::boundary::guarded(static_cast<Body&&>(body),
                                   [] { return SCODE(MAPI_E_NOT_ENOUGH_MEMORY); });
}

} // namespace orvl::mapilayer
