// The new individual entry form: the prefilled fields and the contact made
// in the given book; a duplicate (same last name, first name and fax number,
// case ignored) is refused.
#include "rolodeck/rolodeck.h"

#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstring>

namespace {

// Empty outside tests. When set, it is handed the form and also makes the warning box close
// itself.
std::function<void(QDialog*)>& entry_hook() {
    static std::function<void(QDialog*)> h;
    return h;
}

QString tr(const char* text) {
    return QCoreApplication::translate("rolodeck", text);
}

// The length is bounded by the field size, so a field filled to its last byte without a terminator
// is still read correctly.
QString field(const char* text, std::size_t size) {
    return QString::fromUtf8(text, int(strnlen(text, size)));
}

void put(char* out, std::size_t size, const QString& text) {
    QByteArray b = text.trimmed().toUtf8();
    while (b.size() > int(size) - 1) { // cut at a character boundary
        b.chop(1);
        while (!b.isEmpty() && (uchar(b.back()) & 0xC0) == 0x80)
            b.chop(1);
        if (!b.isEmpty() && uchar(b.back()) >= 0xC0)
            b.chop(1);
    }
    // Clearing the whole field ends the text with a zero and leaves nothing of a longer prefilled
    // value behind it.
    std::memset(out, 0, size);
    std::memcpy(out, b.constData(), std::size_t(b.size()));
}

// True when the book holds a contact with the same last name, first name
// and fax number, case ignored.
bool is_duplicate(std::uint32_t book, const DsaContactRecord& c) {
    DsaSet* set = nullptr;
    std::uint16_t n = 0;
    // A book that can not be listed counts as holding no duplicate, so creation is still tried.
    if (DsaEstablishSet(8, book, 0, &set, &n) != 0)
        return false;
    bool found = false;
    for (std::uint16_t i = 0; i < n && !found; ++i) {
        std::uint32_t id = 0;
        DsaContactRecord other{};
        // A member that can not be read is skipped and the search goes on.
        if (DsaGetMember(set, i, &id) != 0 || DsaReadContact(id, &other, nullptr) != 0)
            continue;
        auto same = [](const char* a, std::size_t sa, const char* b, std::size_t sb) {
            return field(a, sa).compare(field(b, sb), Qt::CaseInsensitive) == 0;
        };
        // Empty fields match each other: two entries with only the last name "Smith" and no fax
        // number are duplicates, whatever their company or e-mail address.
        found =
            same(c.last_name, sizeof c.last_name, other.last_name, sizeof other.last_name) &&
            same(c.first_name, sizeof c.first_name, other.first_name, sizeof other.first_name) &&
            same(c.fax_number, sizeof c.fax_number, other.fax_number, sizeof other.fax_number);
    }
    // The loop ends through `found` and not by a return, so the set is released on a match too.
    DsaReleaseSet(set);
    return found;
}

} // namespace

std::uint32_t AbNewIndEntry(QWidget* parent, std::uint32_t book, const DsaContactRecord* initial) {
    // Book 0 is replaced by the current user's private book before the form is built, so the
    // duplicate check and the creation use the same id. The two calls differ in their success
    // values: 0 for the first, 1 for the second.
    if (book == 0) {
        char name[48] = {};
        std::uint32_t user = 0;
        if (DsaGetCurrentUserInfo(name, &user) != 0 || NuGetPrivateAddressBook(user, &book) != 1)
            return 0;
    }
    // The form works on this copy. Record fields without a control in the form keep their value
    // from `initial` and go into the new contact.
    DsaContactRecord c{};
    if (initial)
        c = *initial;
    QDialog dialog(parent);
    dialog.setObjectName("AbNewIndEntry");
    dialog.setWindowTitle(tr("New Individual Entry"));
    auto* form = new QFormLayout(&dialog);
    auto edit = [&](const char* name, const QString& label, const char* text, std::size_t size) {
        auto* e = new QLineEdit(field(text, size), &dialog);
        e->setObjectName(name);
        // The limit counts characters while the record counts bytes, so accented text can fit here
        // and still be shortened by put().
        e->setMaxLength(int(size) - 1);
        form->addRow(label, e);
        return e;
    };
    QLineEdit* first = edit("first", tr("&First name:"), c.first_name, sizeof c.first_name);
    QLineEdit* last = edit("last", tr("&Last name:"), c.last_name, sizeof c.last_name);
    QLineEdit* company = edit("company", tr("&Company:"), c.company, sizeof c.company);
    QLineEdit* fax = edit("fax", tr("Fa&x number:"), c.fax_number, sizeof c.fax_number);
    QLineEdit* email = edit("email", tr("&E-mail address:"), c.email, sizeof c.email);
    auto* prefix = new QCheckBox(tr("Use outside dialling &prefix"), &dialog);
    prefix->setObjectName("prefix");
    prefix->setChecked(c.use_prefix != 0);
    form->addRow(prefix);
    auto* colour = new QCheckBox(tr("Accepts c&olour faxes"), &dialog);
    colour->setObjectName("colour");
    colour->setChecked(c.colour != 0);
    form->addRow(colour);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // The names "1" and "2" let the buttons be found with findChild, independent of their
    // translated labels.
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    form->addRow(buttons);
    // OK needs a first or last name that is more than blanks; a fax number alone is not enough.
    auto update = [&] {
        buttons->button(QDialogButtonBox::Ok)
            ->setEnabled(!first->text().trimmed().isEmpty() || !last->text().trimmed().isEmpty());
    };
    // Called once by hand, since the prefilled text was set before the signals were connected.
    update();
    QObject::connect(first, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(last, &QLineEdit::textChanged, &dialog, update);
    std::uint32_t made = 0;
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The button box does not close the form by itself. This handler copies the controls into the
    // record, checks, creates, and accepts only on success; after a problem the form stays open
    // with its text for another try.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        put(c.first_name, sizeof c.first_name, first->text());
        put(c.last_name, sizeof c.last_name, last->text());
        put(c.company, sizeof c.company, company->text());
        put(c.fax_number, sizeof c.fax_number, fax->text());
        put(c.email, sizeof c.email, email->text());
        c.use_prefix = prefix->isChecked() ? 1 : 0;
        c.colour = colour->isChecked() ? 1 : 0;
        QString problem;
        // Needs the record already filled from the controls, as the comparison reads `c`. Creation
        // is not tried after a match.
        if (is_duplicate(book, c))
            problem = tr("This individual already exists. Duplicate entries are not allowed.");
        else if (DsaCreateContact(&c, book, &made) != 0)
            problem = tr("Could not create the address book entry.");
        if (problem.isEmpty()) {
            dialog.accept();
            return;
        }
        // Drops whatever a failed creation may have stored, so no id is carried into the next try.
        made = 0;
        QMessageBox box(QMessageBox::Warning, tr("Address Book"), problem, QMessageBox::Ok,
                        &dialog);
        box.setObjectName("rolodeck");
        // Without this, the nested exec() would wait for a user and the test's click on OK would
        // never return.
        if (entry_hook())
            QTimer::singleShot(0, &box, [&box] { box.accept(); });
        box.exec();
    });
    // The timer is set before exec() but fires inside its event loop, so the hook gets a form that
    // is already running.
    if (entry_hook())
        QTimer::singleShot(0, &dialog, [&dialog] { entry_hook()(&dialog); });
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    return made;
}

namespace orvl::rolodeck::testhooks {
// The hook stays set for later forms until an empty function replaces it.
void on_entry_dialog(std::function<void(QDialog*)> h) {
    entry_hook() = std::move(h);
}
} // namespace orvl::rolodeck::testhooks
