// The dialog guards: process-wide nesting counters around long editor calls.
// There are no busy or not-responding dialogs to switch off on this
// platform, so only the counters remain (a caller may look at them).
#pragma once

namespace orvl::launcher {

class NotRespondingGuard {
public:
    NotRespondingGuard() { ++depth_; }
    ~NotRespondingGuard() { --depth_; }
    NotRespondingGuard(const NotRespondingGuard&) = delete;
    NotRespondingGuard& operator=(const NotRespondingGuard&) = delete;
    static int Depth() { return depth_; }

private:
    static inline int depth_ = 0;
};

class BusyDialogGuard {
public:
    BusyDialogGuard() { ++depth_; }
    ~BusyDialogGuard() { --depth_; }
    BusyDialogGuard(const BusyDialogGuard&) = delete;
    BusyDialogGuard& operator=(const BusyDialogGuard&) = delete;
    static int Depth() { return depth_; }

private:
    static inline int depth_ = 0;
};

} // namespace orvl::launcher
