// Room for one more element, made before a change that must not fail half way.
#pragma once

#include <algorithm>
#include <cstddef>

namespace orvl::osglue {

// Makes room in `v` for one element more than it holds, growing it as
// push_back would, so that the push_back that follows does not allocate.
// Throws std::bad_alloc with `v` unchanged.
template <class Vector> void reserve_one_more(Vector& v) {
    if (v.capacity() == v.size())
        v.reserve(std::max<std::size_t>(2 * v.capacity(), 4));
}

} // namespace orvl::osglue
