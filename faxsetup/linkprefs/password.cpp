// Password dialogs: masked edits of up to four digits; a mismatch is told
// and the dialog stays open.
#include "linkprefs/password.h"

#include "linkprefs/controls.h"
#include "linkprefs/modal.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMessageBox>
#include <QPushButton>

namespace orvl::linkprefs {

namespace {

// Asks for the phone lock's passwords in small modal dialogs built on the stack. OK does not close
// a dialog directly: it runs a comparison that either accepts or shows a warning and returns the
// user to the field, so the only ways out are a match or a rejection. The callers therefore need
// to look only at the result of run_modal(). The warning box runs through run_modal() too, so a
// test hook sees it as a dialog of its own.
void mismatch(QWidget* owner, QLineEdit* field) {
    QMessageBox box(QMessageBox::Warning, tr_text("Setup Warning!"),
                    tr_text("Password is not correct."), QMessageBox::Ok, owner);
    box.setObjectName("131");
    run_modal(&box);
    // With the text selected, the next digit typed replaces the whole wrong entry.
    field->selectAll();
    field->setFocus();
}

CFilterEdit* masked(QWidget* parent, const char* name) {
    auto* e = new CFilterEdit(kPasswordChars, 4, parent);
    e->setEchoMode(QLineEdit::Password);
    e->setObjectName(name);
    return e;
}

// Only Cancel is connected here. Each caller must connect OK to its own check, or the button would
// do nothing.
QDialogButtonBox* buttons(QDialog* d) {
    auto* b = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    b->button(QDialogButtonBox::Ok)->setObjectName("1");
    b->button(QDialogButtonBox::Cancel)->setObjectName("2");
    QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return b;
}

} // namespace

bool ask_password(QWidget* owner, int variant, const std::string& expected) {
    QDialog d(owner);
    d.setObjectName(QString::number(variant));
    // Variant 137 gets the lock and unlock wording; any other value gets the wording for the old
    // password.
    d.setWindowTitle(variant == 137 ? tr_text("Phone Lock/Unlock Password")
                                    : tr_text("Change Password"));
    auto* form = new QFormLayout(&d);
    CFilterEdit* field = masked(&d, "password");
    form->addRow(variant == 137 ? tr_text("Enter Password:") : tr_text("Enter Old Password:"),
                 field);
    QDialogButtonBox* b = buttons(&d);
    form->addRow(b);
    // Capturing locals by reference works because the signal fires only while run_modal() below is
    // still on the stack.
    QObject::connect(b, &QDialogButtonBox::accepted, &d, [&] {
        if (field->text().toStdString() == expected)
            d.accept();
        else
            mismatch(&d, field);
    });
    return run_modal(&d) == QDialog::Accepted;
}

bool ask_new_password(QWidget* owner, std::string* password) {
    QDialog d(owner);
    d.setObjectName("139");
    d.setWindowTitle(tr_text("Change Password"));
    auto* form = new QFormLayout(&d);
    CFilterEdit* fresh = masked(&d, "new");
    CFilterEdit* confirm = masked(&d, "confirm");
    form->addRow(tr_text("Enter New Password:"), fresh);
    form->addRow(tr_text("Confirm Password:"), confirm);
    QDialogButtonBox* b = buttons(&d);
    form->addRow(b);
    QObject::connect(b, &QDialogButtonBox::accepted, &d, [&] {
        // The two fields are compared with each other; on a mismatch only the confirmation is
        // selected for retyping.
        if (fresh->text() == confirm->text())
            d.accept();
        else
            mismatch(&d, confirm);
    });
    // On Cancel *password keeps its old value; it is written only after both entries agreed.
    if (run_modal(&d) != QDialog::Accepted)
        return false;
    *password = fresh->text().toStdString();
    return true;
}

} // namespace orvl::linkprefs
