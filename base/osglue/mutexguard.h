// Scope guard for an osglue mutex: taken on construction (without limit unless
// a time-out is given), released on every way out of the scope.
#pragma once

#include "osglue/syssync.h"

namespace orvl::osglue {

class MutexGuard {
public:
    explicit MutexGuard(SysMutex m, int timeout = -1)
        : m_(m), ok_(MutexTake(m, timeout) == SYS_OK) {}
    ~MutexGuard() {
        if (ok_)
            MutexRelease(m_);
    }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

    // False when the mutex could not be taken (time-out, bad handle).
    bool ok() const { return ok_; }

private:
    SysMutex m_;
    bool ok_;
};

} // namespace orvl::osglue
