// How the factories make the objects they hand out: null when memory runs out
// (in the allocation or in the constructor), never an exception to the caller.
// The caller frees the object with the matching delete_ function.
#pragma once

#include "osglue/boundary.h"

#include <memory>
#include <utility>

namespace orvl::folio {

template <class T, class... Args> T* new_handle(Args&&... args) noexcept {
    return osglue::guarded(
        [&] { return std::make_unique<T>(std::forward<Args>(args)...).release(); },
        []() -> T* { return nullptr; });
}

} // namespace orvl::folio
