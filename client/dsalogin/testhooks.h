// Hooks for tests of the login helpers: the messages shown, the dialogs
// opened, and the process-wide caches.
#pragma once

#include <functional>

class QDialog;

namespace orvl::dsalogin::testhooks {

// Called with each message number instead of showing a message box; an
// empty function restores the message box.
void on_message(std::function<void(int)> hook);

// Called with each dialog once it is shown and before it waits for the user;
// the hook may press a button.
void on_dialog(std::function<void(QDialog*)> hook);

// Empties the process-wide caches of ids (a test starts a new server).
void reset_caches();

} // namespace orvl::dsalogin::testhooks
