// Internal: the boundary of this layer's object methods and calls. Running
// out of memory inside one answers MAPI_E_NOT_ENOUGH_MEMORY; nothing is
// thrown out. (This layer sits below osglue, whose wrapper has this shape.)
#pragma once

#include "mapilayer/mapidefs.h"

#include <new>

namespace orvl::mapilayer {

// body()'s answer, or MAPI_E_NOT_ENOUGH_MEMORY when memory ran out.
template <class Body> SCODE guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
}

// body()'s answer, or no_memory()'s when memory ran out.
template <class Body, class NoMemory>
auto guarded(Body&& body, NoMemory&& no_memory) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return no_memory();
    }
}

} // namespace orvl::mapilayer
