// The boundary of a library's exported calls: running out of memory inside a
// call gives that call's failure answer; no exception leaves the library.
#pragma once

#include <new>

namespace orvl::boundary {

// body()'s answer, or no_memory()'s when memory ran out.
template <class Body, class NoMemory>
auto guarded(Body&& body, NoMemory&& no_memory) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return no_memory();
    }
}

} // namespace orvl::boundary
