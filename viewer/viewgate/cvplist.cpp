// PNFullApi::ModifyCVPList: the "Manage Cover Page List" dialog (132) with
// Delete and Rename (dialog 133).
#include "internal.h"

#include "dsa/dsa.h"
#include "pageops/pageops.h"
#include "widgetkit/widgetkit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>

#include <QVBoxLayout>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

// Lets the user delete and rename stored cover pages from a dialog. entries_ is a snapshot of the
// list, and row n of list_ shows entries_[n], so Delete and Rename find their entry by the current
// row. Fill has to run before the dialog is shown and again after a change: it rereads the list,
// rebuilds the rows and decides whether the dialog may stay open. Changes go to the stored list at
// once, so closing the dialog undoes nothing.
extern char** environ;

using orvl::viewgate::Ask;
using orvl::viewgate::Text;

namespace {

constexpr int kHelpContext = 63489;

// An id of 0 marks an entry whose data could not be read; name then holds a placeholder text.
struct Entry {
    uint16_t id = 0;
    QString name;
};

// An unreadable entry still gets a row, so that vector indexes keep matching list positions. An
// unreadable count gives an empty vector, which Fill treats like an empty list.
std::vector<Entry> ReadList() {
    std::vector<Entry> out;
    uint16_t count = 0;
    if (DocCvPageGetCount(&count) != 0)
        return out;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t id = 0;
        DocCvPageInfo info{};
        // The name may fill its array without a terminating zero, so strnlen stops at the array's
        // size.
        if (DocCvPageGetID(i, &id) == 0 && DocCvPageGetInfo(id, &info) == 0)
            out.push_back(
                {id, QString::fromUtf8(info.name, int(strnlen(info.name, sizeof info.name)))});
        else
            out.push_back({0, Text(35).replace(QLatin1String("%d"), QString::number(i))});
    }
    return out;
}

// Strips leading blanks and tabs but keeps trailing ones: "  A " becomes "A ". Text made of blanks
// alone becomes empty, which Rename refuses.
QString Trimmed(const QString& s) {
    int i = 0;
    while (i < s.size() && (s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('\t')))
        ++i;
    return s.mid(i);
}

// Whether deleting asks first: the user's private value 1002 (one byte) not
// 0, or unreadable.
bool ConfirmDeletes() {
    char name[64] = {};
    uint32_t user = 0;
    uint8_t value = 1;
    // The second call needs the user id from the first, so the order matters. If either fails, the
    // user is asked.
    if (DsaGetCurrentUserInfo(name, &user) != 0 || DsaGetUserData(user, 1002, 1, &value) != 0)
        return true;
    return value != 0;
}

class CoverListDialog : public QDialog {
public:
    explicit CoverListDialog(QWidget* owner) : QDialog(owner) {
        setObjectName(QStringLiteral("132"));
        setWindowTitle(QCoreApplication::translate("viewgate", "Manage Cover Page List"));
        auto* box = new QVBoxLayout(this);
        list_ = new QListWidget;
        list_->setObjectName(QStringLiteral("1005"));
        box->addWidget(list_);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
        // Buttons with ActionRole do not close the dialog, so several entries can be handled in
        // one session.
        delete_ = buttons->addButton(QCoreApplication::translate("viewgate", "&Delete"),
                                     QDialogButtonBox::ActionRole);
        delete_->setObjectName(QStringLiteral("1003"));
        rename_ = buttons->addButton(QCoreApplication::translate("viewgate", "&Rename"),
                                     QDialogButtonBox::ActionRole);
        rename_->setObjectName(QStringLiteral("1004"));
        auto* help = buttons->addButton(QDialogButtonBox::Help);
        help->setObjectName(QStringLiteral("1012"));
        box->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(delete_, &QPushButton::clicked, this, [this] { Delete(); });
        connect(rename_, &QPushButton::clicked, this, [this] { Rename(); });
        connect(help, &QPushButton::clicked, this, [] { Help(); });
        auto* del = new QShortcut(QKeySequence::Delete, list_);
        // With WidgetShortcut the Delete key acts while the list itself has the focus.
        del->setContext(Qt::WidgetShortcut);
        connect(del, &QShortcut::activated, this, [this] { Delete(); });
        auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
        connect(f1, &QShortcut::activated, this, [] { Help(); });
    }

    // False when the dialog is to close at once (string 28 shown).
    bool Fill(int select) {
        entries_ = ReadList();
        list_->clear();
        for (const Entry& e : entries_)
            list_->addItem(e.name);
        delete_->setEnabled(entries_.size() > 1);
        if (entries_.empty() || (select >= 0 && entries_.size() <= 1 && closing_on_one_)) {
            Ask(nullptr, 28, {}, QMessageBox::Ok);
            return false;
        }
        // Deleting the last of three rows passes select 2 with two entries left, and the clamp
        // picks row 1. The empty list has to be ruled out first, since the upper bound would be
        // -1.
        list_->setCurrentRow(std::clamp(select, 0, int(entries_.size()) - 1));
        return true;
    }

private:
    void Delete() {
        const int row = list_->currentRow();
        // The Delete key's shortcut does not go through the button, so its disabled state is not
        // enough and the size is checked again.
        if (entries_.size() < 2 || row < 0)
            return;
        const Entry e = entries_[size_t(row)];
        if (ConfirmDeletes()) {
            const QString text = Text(10).replace(QLatin1String("%s"), e.name);
            if (Ask(nullptr, 10, {}, QMessageBox::Yes | QMessageBox::No, text) != QMessageBox::Yes)
                return;
        }
        DocCvPageDelete(e.id);
        // Set just around Fill, so that the rule about a single remaining entry applies to
        // deletions and not to renames.
        closing_on_one_ = true;
        if (!Fill(row))
            done(QDialog::Accepted);
        closing_on_one_ = false;
    }
    void Rename() {
        const int row = list_->currentRow();
        if (row < 0)
            return;
        QDialog d(this);
        d.setObjectName(QStringLiteral("133"));
        d.setWindowTitle(QCoreApplication::translate("viewgate", "Rename"));
        auto* form = new QFormLayout(&d);
        // The form layout gives the fields to d, which lives on the stack, so the new name can
        // still be read after the dialog has closed.
        auto* current = new QLineEdit(entries_[size_t(row)].name);
        current->setObjectName(QStringLiteral("1006"));
        current->setReadOnly(true);
        auto* name = new QLineEdit;
        name->setObjectName(QStringLiteral("1007"));
        name->setMaxLength(28);
        form->addRow(QCoreApplication::translate("viewgate", "Current name:"), current);
        form->addRow(QCoreApplication::translate("viewgate", "&New name:"), name);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
        form->addRow(buttons);
        if (orvl::viewgate::RunDialog(d, nullptr) != QDialog::Accepted)
            return;
        const QString wanted = Trimmed(name->text());
        if (wanted.isEmpty()) {
            Ask(nullptr, 16, {}, QMessageBox::Ok);
            return;
        }
        // The entry being renamed is compared too, so typing its current name again counts as
        // taken.
        for (const Entry& e : entries_)
            if (e.name == wanted) { // case-sensitive: other cases are other names
                Ask(nullptr, 12, {}, QMessageBox::Ok);
                return;
            }
        // The list itself refuses a name that differs from another only in
        // case: that is a taken name too.
        if (DocCvPageRename(entries_[size_t(row)].id, wanted.toUtf8().constData()) != 0) {
            Ask(nullptr, 12, {}, QMessageBox::Ok);
            return;
        }
        Fill(row);
    }
    static void Help() {
        // The topic is an anchor of the HTML help file, shown by xdg-open.
        char file[512] = {};
        UIGetHelpFile(file);
        if (!file[0])
            return;
        // The topic number becomes the URL's fragment, after the "#".
        const std::string url =
            QUrl::fromLocalFile(QString::fromUtf8(file)).toString().toStdString() + "#" +
            std::to_string(kHelpContext);
        const char* argv[] = {"xdg-open", url.c_str(), nullptr};
        pid_t pid = -1;
        // posix_spawnp returns 0 on success. The child is then waited for so that it leaves no
        // zombie, which blocks the dialog until xdg-open exits.
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
            waitpid(pid, nullptr, 0);
    }

    QListWidget* list_;
    QPushButton* delete_;
    QPushButton* rename_;
    std::vector<Entry> entries_;
    bool closing_on_one_ = false;
};

} // namespace

int PNFullApi::ModifyCVPList() {
    CoverListDialog d(app_wnd_);
    // With an empty list, Fill has already shown its message and the dialog never appears.
    if (!d.Fill(0))
        return 0;
    orvl::viewgate::RunDialog(d, nullptr);
    return 0;
}
