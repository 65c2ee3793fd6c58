// Address book entry points of an installation without the address book.
#include "rolodeck/rolodeck.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

// Kept in a function so that it is constructed at first use; empty means the message box is shown.
std::function<void(const char*, int)>& hook() {
    static std::function<void(const char*, int)> h;
    return h;
}

// Both entry points end here and answer 5 with or without the hook, so a test sees the caller
// behave as it would after the box.
int not_available(QWidget* owner, const char* what, int flag) {
    if (hook()) {
        hook()(what, flag);
        return 5;
    }
    QMessageBox box(
        QMessageBox::Information, QCoreApplication::translate("rolodeck", "Address Book"),
        QCoreApplication::translate("rolodeck", "The address book is not available in this "
                                                "installation."),
        QMessageBox::Ok, owner);
    box.setObjectName("rolodeck");
    box.exec();
    return 5;
}

} // namespace

int AbookDialog(QWidget* owner, int flag) {
    return not_available(owner, "AbookDialog", flag);
}

int AbDialPhone(QWidget* owner) {
    return not_available(owner, "AbDialPhone", -1);
}

namespace orvl::rolodeck::testhooks {
// The function outlives the call, so whatever it captures by reference must last until it is
// replaced.
void on_call(std::function<void(const char*, int)> h) {
    hook() = std::move(h);
}
} // namespace orvl::rolodeck::testhooks
