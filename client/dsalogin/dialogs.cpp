// The selection and login dialogs and the functions that run them.
#include "dsalogin/dialogs.h"

#include "dsalogin/internal.h"
#include "dsalogin/testhooks.h"
#include "osglue/boundary.h"

#include "widgetkit/widgetkit.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace orvl::dsalogin {
namespace {

// Guards the function returned by dialog_hook(). Both users, run_dialog and on_dialog, take it
// before touching the hook.
std::mutex g_hook_lock;
// A static inside the function is built on first use, so a hook can be set whatever the
// initialization order of other files. The caller must hold g_hook_lock.
std::function<void(QDialog*)>& dialog_hook() {
    static std::function<void(QDialog*)> h;
    return h;
}

QLabel* icon_label(QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setObjectName(QString::number(NU_IDI_LOGIN));
    icon->setPixmap(parent->style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    return icon;
}

QDialogButtonBox* ok_cancel(QDialog* d) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QString::number(NU_IDOK));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QString::number(NU_IDCANCEL));
    // QDialog::accept is virtual, so for a NetworkLoginDialog this connection runs its override,
    // and OK attempts the login before the dialog can close.
    QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return buttons;
}

} // namespace

// The widgets are created with the dialog as parent, so Qt deletes them with it and list_ needs no
// cleanup.
SelectServerDialog::SelectServerDialog(const std::vector<std::string>& servers, int preselected) {
    setObjectName(QString::number(NU_IDD_SELECT));
    setWindowTitle(QStringLiteral("Select Orvella Server"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(icon_label(this), 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(
        new QLabel(QStringLiteral("Select the Orvella server to which you want to connect:"), this),
        0, 1);
    list_ = new QComboBox(this);
    list_->setObjectName(QString::number(NU_IDC_SERVER_LIST));
    // Items are added in the order of `servers` and the list is not sorted, so the index from
    // selected() is also the index into the caller's vector.
    for (const std::string& s : servers)
        list_->addItem(QString::fromUtf8(s.c_str()));
    list_->setCurrentIndex(preselected);
    grid->addWidget(list_, 1, 1);
    grid->addWidget(ok_cancel(this), 2, 0, 1, 2);
}

int SelectServerDialog::selected() const {
    // Gives -1 when nothing is selected, which NuSelectHYLServerDialog treats like a cancelled
    // dialog.
    return list_->currentIndex();
}

NetworkLoginDialog::NetworkLoginDialog(const std::string& server, const std::string& user,
                                       int max_length, bool user_editable)
    : server_(server) {
    setObjectName(QString::number(NU_IDD_LOGIN));
    setWindowTitle(QStringLiteral("Login to Orvella Server"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(icon_label(this), 0, 0, 3, 1, Qt::AlignTop);
    QString prompt = QString::fromUtf8(NuLoadString(19));
    // Plain text replacement, not printf formatting, so a percent sign in the server name is shown
    // as it is.
    prompt.replace(QStringLiteral("%s"), QString::fromUtf8(server.c_str()));
    auto* text = new QLabel(prompt, this);
    text->setObjectName(QString::number(NU_IDC_LOGIN_TEXT));
    grid->addWidget(text, 0, 1, 1, 2);
    user_ = new QLineEdit(QString::fromUtf8(user.c_str()), this);
    user_->setObjectName(QString::number(NU_IDC_USER_NAME));
    // max_length counts the terminating zero of the caller's buffer: 64 allows 63 characters, and
    // 1 or less allows none.
    user_->setMaxLength(max_length > 1 ? max_length - 1 : 0);
    auto* user_label = new QLabel(QStringLiteral("&User Name:"), this);
    user_label->setBuddy(user_);
    grid->addWidget(user_label, 1, 1);
    grid->addWidget(user_, 1, 2);
    password_ = new QLineEdit(this);
    password_->setObjectName(QString::number(NU_IDC_PASSWORD));
    password_->setEchoMode(QLineEdit::Password);
    auto* password_label = new QLabel(QStringLiteral("&Password:"), this);
    password_label->setBuddy(password_);
    grid->addWidget(password_label, 2, 1);
    grid->addWidget(password_, 2, 2);
    grid->addWidget(ok_cancel(this), 3, 0, 1, 3);
    // With a fixed name the field is shown but disabled, and the cursor starts in the password
    // field.
    if (!user_editable) {
        user_->setEnabled(false);
        password_->setFocus();
    }
}

std::string NetworkLoginDialog::user() const {
    return user_->text().toStdString();
}

// Runs on OK and decides whether the dialog may close. The base class's accept is reached only
// after a successful login; until then the modal loop in run_dialog goes on.
void NetworkLoginDialog::accept() {
    QByteArray password = password_->text().toUtf8();
    bool ok;
    if (login_) {
        ok = login_(user(), password.constData());
    } else {
        NosSession* nos = nullptr;
        uint16_t rc = NosInitialize(&nos);
        if (rc == NOS_OK) {
            // The session exists for this one attempt and is shut down whatever the login returns.
            // If it could not be started, rc keeps that error and the attempt counts as failed.
            rc = NosLogin(nos, server_.c_str(), user().c_str(), password.constData());
            NosShutdown(nos);
        }
        ok = rc == NOS_OK;
    }
    // The password is not kept once it has been handed on.
    explicit_bzero(password.data(), size_t(password.size()));
    // Also done after a failed login: the user types the password again, while the name stays in
    // its field.
    password_->clear();
    if (!ok) {
        show_message(58);
        return;
    }
    QDialog::accept();
}

// Must run on the GUI thread, as the callers here ensure through on_gui_thread. The size is
// settled before centring, since the position depends on it.
int run_dialog(QDialog& dialog) {
    dialog.setModal(true);
    dialog.adjustSize();
    UICenterWindow(&dialog);
    std::function<void(QDialog*)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hook_lock);
        // The hook is copied and the lock dropped before the dialog runs. Holding it through
        // exec() would block on_dialog for as long as the dialog is open, and a hook that calls
        // on_dialog would deadlock.
        hook = dialog_hook();
    }
    // A zero timer fires once exec() processes events, so the hook meets a running dialog. With
    // the dialog as context object, the call is dropped if the dialog is destroyed first.
    if (hook)
        QTimer::singleShot(0, &dialog, [&dialog, hook] { hook(&dialog); });
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

// Returns 1 after a successful attempt, 0 when cancelled and -1 when no dialog can be shown, so
// callers can tell the last two apart.
int run_password_login(const std::string& server, const std::string& user,
                       const std::function<bool(const char* password)>& attempt) {
    if (!gui_available())
        return -1;
    return on_gui_thread([&] {
        NetworkLoginDialog d(server, user, 64, false);
        // The name is ignored because the dialog was built with a fixed one. Capturing `attempt`
        // by reference works because the dialog ends before this function returns.
        d.set_login([&](const std::string&, const char* password) { return attempt(password); });
        return run_dialog(d);
    });
}

} // namespace orvl::dsalogin

namespace orvl::dsalogin::testhooks {
// Replaces the previous hook; an empty function switches it off, as run_dialog tests for that.
void on_dialog(std::function<void(QDialog*)> hook) {
    std::lock_guard<std::mutex> lock(g_hook_lock);
    dialog_hook() = std::move(hook);
}
} // namespace orvl::dsalogin::testhooks

using namespace orvl::dsalogin;

extern "C" uint32_t NuSelectHYLServerDialog(NuConnectionEntry* entries, uint32_t count,
                                            uint32_t preselected, uint32_t* chosen) {
    return orvl::osglue::guarded(
        [&]() -> uint32_t {
            if (!entries || !chosen || count == 0)
                return 0;
            if (!gui_available())
                return 0;
            std::vector<std::string> names;
            for (uint32_t i = 0; i < count; ++i)
                names.push_back(field(entries[i].display_name, sizeof entries[i].display_name));
            // A preselection outside the list falls back to the first entry: with count 3, a value
            // of 5 becomes 0.
            const int pre = int(preselected < count ? preselected : 0);
            int picked = -1;
            on_gui_thread([&] {
                SelectServerDialog d(names, pre);
                // Cancelling and having no selection both become -1, and *chosen is then left as
                // the caller set it.
                picked = run_dialog(d) == 1 ? d.selected() : -1;
                return 0;
            });
            if (picked < 0)
                return 0;
            *chosen = uint32_t(picked);
            return 1;
        },
        [] { return 0u; });
}

// user_name is both input and output: its text on entry is offered in the dialog, so it must hold
// a valid string, and it is overwritten only after a successful login.
extern "C" uint32_t NuLoginNovellDialog(const char* server_name, char* user_name,
                                        uint32_t max_length, uint32_t user_editable) {
    return orvl::osglue::guarded(
        [&]() -> uint32_t {
            if (!server_name || !user_name || max_length == 0)
                return 0;
            if (!gui_available())
                return 0;
            std::string user;
            const int ok = on_gui_thread([&] {
                // The length is capped before the conversion to int. A value such as 0xFFFFFFFF
                // would otherwise turn negative and the name field would accept no characters;
                // capped, it allows 32766.
                NetworkLoginDialog d(server_name, field(user_name, max_length),
                                     int(std::min<uint32_t>(max_length, 0x7FFF)),
                                     user_editable != 0);
                if (run_dialog(d) != 1)
                    return 0;
                user = d.user();
                return 1;
            });
            if (ok != 1)
                return 0;
            set_field(user_name, max_length, user);
            return 1;
        },
        [] { return 0u; });
}

extern "C" uint16_t NuSelectFromHYLServerDialog(const char* preferred, NuConnectionEntry* entries,
                                                uint32_t* chosen) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            if (!entries || !chosen)
                return NUERR_REFUSED;
            NosSession* nos = nullptr;
            if (NosInitialize(&nos) != NOS_OK)
                return NUERR_NOS_FAILED;
            uint16_t rc = NosGetFirstConnection(nos, &entries[0]);
            if (rc != NOS_OK) {
                NosShutdown(nos);
                // Only the plain "no connections" case gets a message here; other errors are left
                // to the caller, who receives the same NUERR_REFUSED.
                if (rc == NOSERR_NO_MORE_CONNECTIONS)
                    show_message(67);
                return NUERR_REFUSED;
            }
            uint32_t count = 1;
            // Stops at 63 entries, so the last one written is entries[62]. Any error from
            // NosGetNextConnection ends the list, and the connections found so far are still
            // offered.
            while (count < NU_MAX_CONNECTIONS - 1 &&
                   NosGetNextConnection(nos, &entries[count]) == NOS_OK)
                ++count;
            NosShutdown(nos);
            uint32_t pre = 0;
            const std::string want = field(preferred, 48);
            // The preferred name only sets the preselection, ignoring case. Without a match pre
            // stays 0, the first connection.
            for (uint32_t i = 0; i < count; ++i)
                if (strcasecmp(field(entries[i].display_name, 64).c_str(), want.c_str()) == 0) {
                    pre = i;
                    break;
                }
            // With a single connection there is nothing to choose, so it is taken without a
            // dialog, even if its name differs from the preferred one.
            if (count == 1) {
                *chosen = 0;
                return 0;
            }
            uint32_t picked = pre;
            // The dialog call answers 0 for every failure, so a missing display or lack of memory
            // inside it is also reported as NUERR_CANCELLED.
            if (NuSelectHYLServerDialog(entries, count, pre, &picked) != 1)
                return NUERR_CANCELLED;
            *chosen = picked;
            return 0;
        },
        [] { return uint16_t(NUERR_NO_MEMORY); });
}
