// The boundary of folio's document calls: running out of memory in one
// answers ERROR_STATUS (3), never an exception to the caller; what a call
// changed before it ran out is undone on the way out.
#pragma once

#include "isrdefs/isrdefs.h"
#include "osglue/boundary.h"

#include <exception>
#include <utility>

namespace orvl::folio {

template <class Body> IsrDefs::ISTAT folio_call(Body&& body) noexcept {
    return osglue::guarded(std::forward<Body>(body), [] { return IsrDefs::ERROR_STATUS; });
}

// Runs `undo` when the scope is left by an exception on its way to the
// boundary, never on a return: the call's changes so far are taken back.
template <class Undo> class OnUnwind {
public:
    explicit OnUnwind(Undo undo) : undo_(std::move(undo)), count_(std::uncaught_exceptions()) {}
    ~OnUnwind() {
        if (std::uncaught_exceptions() > count_)
            undo_();
    }
    OnUnwind(const OnUnwind&) = delete;
    OnUnwind& operator=(const OnUnwind&) = delete;

private:
    Undo undo_;
    int count_;
};

} // namespace orvl::folio
