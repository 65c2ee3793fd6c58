// The helpers every address book dialog uses, and the tests' hooks.
#include "abcommon.h"
#include "rolodeck.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "osglue/textfield.h"
#include "widgetkit/widgetkit.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cstring>

namespace orvl::rolodeck {

namespace hooks {
// Each hook is empty until one is installed; an empty hook leaves the normal behaviour in place.
std::function<void(QDialog*)> dialog;
std::function<int(int, const std::string&)> message;
std::function<void()> beep;
std::function<void(int)> help;
std::function<void(int)> load_read;
} // namespace hooks

void LoadReadHook(int index) {
    if (hooks::load_read)
        hooks::load_read(index);
}

// Only a non-null arg replaces %s, so an empty but non-null string removes the marker while a
// default QString leaves it. With a hook installed no box appears, and the hook's return value
// reaches the caller as the button code.
int AbMessage(QWidget* parent, int id, const QString& arg, QMessageBox::Icon icon,
              QMessageBox::StandardButtons buttons) {
    QString text = AbString(id);
    if (!arg.isNull())
        text.replace(QLatin1String("%s"), arg);
    if (hooks::message)
        return hooks::message(id, text.toStdString());
    QMessageBox box(icon, AbString(61247), text, buttons, parent);
    box.setObjectName(QString::number(id));
    return box.exec();
}

void AbBeep() {
    if (hooks::beep)
        hooks::beep();
    else
        QApplication::beep();
}

void AbHelp(int topic) {
    if (hooks::help) {
        hooks::help(topic);
        return;
    }
    char path[260] = {};
    UIGetHelpFile(path);
    QUrl url = QUrl::fromLocalFile(QString::fromUtf8(path));
    url.setFragment(QString::number(topic));
    QDesktopServices::openUrl(url);
}

// The zero timer is queued before exec() blocks, so the hook runs inside the dialog's own event
// loop and can drive or close it. The QPointer turns null if the dialog is destroyed first.
int AbExec(QDialog* dialog) {
    if (hooks::dialog) {
        QPointer<QDialog> d(dialog);
        QTimer::singleShot(0, dialog, [d] {
            // A copy: the hook may replace itself while it runs.
            if (auto hook = hooks::dialog; d && hook)
                hook(d);
        });
    }
    return dialog->exec();
}

std::uint32_t PublicBook() {
    std::uint32_t id = 0;
    // Nonzero means success here, the reverse of the Dsa calls; 0 is returned when there is no
    // book.
    return NuGetPublicAddressBook(&id) != 0 ? id : 0;
}

// Returns 0 on failure. If the user lookup fails, say_user picks message 37 and otherwise say_book
// picks 29; if the book lookup fails, only say_book matters. With both flags false it stays
// silent.
std::uint32_t PersonalBook(QWidget* parent, bool say_user, bool say_book) {
    char name[48] = {};
    std::uint32_t user = 0;
    if (DsaGetCurrentUserInfo(name, &user) != 0) {
        if (say_user)
            AbMessage(parent, 37);
        else if (say_book)
            AbMessage(parent, 29);
        return 0;
    }
    std::uint32_t id = 0;
    if (NuGetPrivateAddressBook(user, &id) == 0 || id == 0) {
        if (say_book)
            AbMessage(parent, 29);
        return 0;
    }
    return id;
}

bool NetworkServer() {
    std::uint16_t mode = 0;
    // A failed query counts as mode 0, so the answer is then false.
    if (DsaGetServerMode(&mode) != 0)
        mode = 0;
    return mode > 1;
}

// Both calls must succeed, or fallback is returned. read_ok lets a caller tell a stored value that
// equals fallback from a failed read.
int UserPreference(std::uint16_t slot, int fallback, bool* read_ok) {
    char name[48] = {};
    std::uint32_t user = 0;
    std::uint8_t value = 0;
    const bool ok =
        DsaGetCurrentUserInfo(name, &user) == 0 && DsaGetUserData(user, slot, 1, &value) == 0;
    if (read_ok)
        *read_ok = ok;
    return ok ? value : fallback;
}

// False means the set could not be established. A member that cannot be read is skipped and
// counted in failed, so a true result may come with fewer ids than the set holds.
bool ListChildren(std::uint32_t book, std::uint8_t cls, std::vector<std::uint32_t>* ids,
                  int* failed) {
    ids->clear();
    if (failed)
        *failed = 0;
    DsaSet* set = nullptr;
    std::uint16_t n = 0;
    if (DsaEstablishSet(cls, book, 0, &set, &n) != 0)
        return false;
    for (std::uint16_t i = 0; i < n; ++i) {
        std::uint32_t id = 0;
        if (DsaGetMember(set, i, &id) == 0)
            ids->push_back(id);
        else if (failed)
            ++*failed;
    }
    DsaReleaseSet(set);
    return true;
}

// An edited contact passes its own id as except, or it would match its own stored record. Contacts
// that cannot be read are passed over.
bool IsDuplicate(std::uint32_t book, const DsaContactRecord& r, std::uint32_t except) {
    std::vector<std::uint32_t> ids;
    if (!ListChildren(book, kClassContact, &ids, nullptr))
        return false;
    for (std::uint32_t id : ids) {
        DsaContactRecord other{};
        if (id != except && DsaReadContact(id, &other, nullptr) == 0 && SameIndividual(r, other))
            return true;
    }
    return false;
}

bool& EntryDialogBusy() {
    // Returned by reference so that every caller tests and sets the same flag.
    static bool busy = false;
    return busy;
}

} // namespace orvl::rolodeck

namespace orvl::rolodeck::testhooks {
void on_dialog(std::function<void(QDialog*)> hook) {
    hooks::dialog = std::move(hook);
}
void on_message(std::function<int(int, const std::string&)> hook) {
    hooks::message = std::move(hook);
}
void on_beep(std::function<void()> hook) {
    hooks::beep = std::move(hook);
}
void on_help(std::function<void(int)> hook) {
    hooks::help = std::move(hook);
}
void on_load_read(std::function<void(int)> hook) {
    hooks::load_read = std::move(hook);
}
} // namespace orvl::rolodeck::testhooks
