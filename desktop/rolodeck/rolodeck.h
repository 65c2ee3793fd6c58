// rolodeck (stand-in): the address book entry points of the desktop manager.
// The address book is not available in this installation: each call says so
// in a message box (object name "rolodeck") and answers 5.
#pragma once

#include <functional>

class QWidget;

// The address book dialog; `flag` is the caller's administration mode.
int AbookDialog(QWidget* owner, int flag);

// The phone dialling dialog.
int AbDialPhone(QWidget* owner);

namespace orvl::rolodeck::testhooks {
// Called with the entry point's name and flag (-1 for none) instead of the
// message box; an empty function restores the box.
void on_call(std::function<void(const char*, int)> hook);
} // namespace orvl::rolodeck::testhooks
