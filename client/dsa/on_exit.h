// A scope guard: runs its action when the scope ends unless dismissed, so a
// call that stops early (an answer or running out of memory) undoes its work.
#pragma once

#include "osglue/boundary.h"

#include <utility>

namespace orvl::dsa {

template <class Action> class OnExit {
public:
    explicit OnExit(Action action) : action_(std::move(action)) {}
    ~OnExit() {
        // Nothing may leave a destructor: an undo that runs out of memory is
        // left to the session's end.
        if (armed_)
            osglue::guarded([this] { action_(); }, [] {});
    }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;
    // The work is kept: nothing to undo.
    void dismiss() { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};

} // namespace orvl::dsa
