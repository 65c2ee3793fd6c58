// The send modules' warnings to the user: a message box, or the hook a test
// set in its place.
#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <string>

namespace orvl::dispatchmail {

class MessageOutlet {
public:
    using Hook = std::function<void(int id, const std::string& text)>;

    // From now on messages go to `hook` (none: to the box again).
    void set_hook(Hook hook);
    // Hands message `id` to the hook when one is set; else shows a warning
    // box under `caption` when the program runs a QApplication. The box is
    // shown on the GUI thread: a caller on another thread waits for it.
    void show(int id, const std::string& text, const QString& caption, bool stay_on_top) const;

private:
    mutable std::mutex mutex_;
    Hook hook_;
};

} // namespace orvl::dispatchmail
