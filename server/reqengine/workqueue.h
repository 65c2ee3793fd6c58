// The bounded queue of requests waiting for a worker: a push that finds no
// memory says so instead of throwing, so the request can be answered.
#pragma once

#include <stddef.h>

#include "osglue/boundary.h"

#include <deque>

namespace orvl::reqengine {

enum class Pushed { TAKEN, FULL, NO_MEMORY };

template <class T> class WorkQueue {
public:
    void set_capacity(size_t n) { capacity_ = n; }
    // FULL at the capacity; NO_MEMORY leaves the queue as it was.
    Pushed push(T item) {
        if (items_.size() >= capacity_)
            return Pushed::FULL;
        return osglue::guarded(
            [&] {
                items_.push_back(item);
                return Pushed::TAKEN;
            },
            [] { return Pushed::NO_MEMORY; });
    }
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    T pop() {
        T item = items_.front();
        items_.pop_front();
        return item;
    }
    void clear() { items_.clear(); }

private:
    std::deque<T> items_;
    size_t capacity_ = 0;
};

} // namespace orvl::reqengine
