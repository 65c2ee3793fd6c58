// rolodeck (stand-in): the address book entry points of the desktop manager.
// The address book window and dialling are not available in this
// installation: those calls say so in a message box (object name "rolodeck")
// and answer 5. A new individual entry is made with a small form.
#pragma once

#include "dsa/dsa.h"

#include <cstdint>
#include <functional>

class QDialog;
class QWidget;

// The address book dialog; `flag` is the caller's administration mode.
int AbookDialog(QWidget* owner, int flag);

// The phone dialling dialog.
int AbDialPhone(QWidget* owner);

// The new individual entry form (object name "AbNewIndEntry"), prefilled
// from `initial` when given (the caller's record is only read). OK creates
// the contact in `book` (0: the caller's personal book). The new contact's
// id, 0 when cancelled, refused as a duplicate or when creation failed.
std::uint32_t AbNewIndEntry(QWidget* parent, std::uint32_t book, const DsaContactRecord* initial);

namespace orvl::rolodeck::testhooks {
// Called with the new individual entry form once it is shown.
void on_entry_dialog(std::function<void(QDialog*)> hook);
// Called with the entry point's name and flag (-1 for none) instead of the
// message box; an empty function restores the box.
void on_call(std::function<void(const char*, int)> hook);
} // namespace orvl::rolodeck::testhooks
