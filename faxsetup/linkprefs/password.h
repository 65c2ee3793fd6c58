// The phone lock's password dialogs.
#pragma once

#include <string>

class QWidget;

namespace orvl::linkprefs {

// Dialog 137 (lock/unlock) or 138 (old password): true when the text typed
// equals `expected` and OK closed it.
bool ask_password(QWidget* owner, int variant, const std::string& expected);

// Dialog 139: the new password typed twice alike; false on Cancel.
bool ask_new_password(QWidget* owner, std::string* password);

} // namespace orvl::linkprefs
