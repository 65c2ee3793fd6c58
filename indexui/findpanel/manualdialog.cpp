// Manual indexing dialog (139): a document's creator, owner and keywords
// edited by hand and submitted to the server.
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

#include "dochandles/hylclientdoc.h"
#include "findpanel/dialogs.h"
#include "findpanel/prompts.h"
#include "findpanel/strings.h"
#include "findpanel/timefields.h"
#include "indexwire/isrclientapi.h"
#include "viewgate/viewgate.h"

namespace orvl::findpanel {
namespace {

// A read-only field that hands its focus to its button.
template <class Base> class ShowOnly : public Base {
public:
    // The button is not owned; field and button are both children of the dialog. Base:: is needed
    // because the base class depends on the template parameter.
    ShowOnly(QWidget* parent, QWidget* button) : Base(parent), button_(button) {
        Base::setReadOnly(true);
    }

protected:
    // The base handler is left out on purpose: focus moves straight on to the button, so a click
    // or Tab into the field lands where the value can be changed.
    void focusInEvent(QFocusEvent*) override { button_->setFocus(); }

private:
    QWidget* button_;
};

// Edits a local copy of the document's record. start must succeed before the dialog is shown, as
// it fills the fields; the select dialogs then change only the members here, and on_submit sends
// the differences. The API object and the viewer belong to the caller and must outlive the dialog.
class ManualDialog : public QDialog {
public:
    ManualDialog(QWidget* owner, IsrClientApi* api, int32_t document, PNViewApi* viewer)
        : QDialog(owner), api_(api), document_(document), viewer_(viewer) {
        setObjectName(QStringLiteral("dialog139"));
        setWindowTitle(tr("Manual Indexing"));
        setProperty("helpId", kHelpManual);
        auto mk = [this](const QString& text, const char* name) {
            auto* b = new QPushButton(text, this);
            b->setObjectName(QString::fromLatin1(name));
            // Buttons in a dialog are auto-default unless told otherwise, and the read-only fields
            // hand their focus to buttons. Without this, Enter would open a select dialog instead
            // of pressing Submit.
            b->setAutoDefault(false);
            return b;
        };
        auto* creator_b = mk(tr("&Creator..."), "creatorButton");
        auto* owner_b = mk(tr("&Owner..."), "ownerButton");
        auto* keywords_b = mk(tr("&Keywords..."), "keywordsButton");
        auto* display = mk(tr("&Display Document"), "display");
        auto* submit = mk(tr("&Submit"), "submit");
        submit->setDefault(true);
        auto* cancel = mk(tr("Cancel"), "cancel");
        auto* help = mk(tr("&Help"), "help");
        ConnectHelp(help, kHelpManual);
        title_ = new QLineEdit(this);
        title_->setReadOnly(true);
        title_->setObjectName(QStringLiteral("title"));
        date_ = new QLineEdit(this);
        date_->setReadOnly(true);
        date_->setObjectName(QStringLiteral("date"));
        time_ = new QLineEdit(this);
        time_->setReadOnly(true);
        time_->setObjectName(QStringLiteral("time"));
        creator_ = new ShowOnly<QLineEdit>(this, creator_b);
        creator_->setObjectName(QStringLiteral("creator"));
        owner_ = new ShowOnly<QLineEdit>(this, owner_b);
        owner_->setObjectName(QStringLiteral("owner"));
        keywords_ = new ShowOnly<QPlainTextEdit>(this, keywords_b);
        keywords_->setObjectName(QStringLiteral("keywords"));
        auto* grid = new QGridLayout;
        grid->addWidget(new QLabel(tr("Title:"), this), 0, 0);
        grid->addWidget(title_, 0, 1, 1, 2);
        grid->addWidget(new QLabel(tr("Date:"), this), 1, 0);
        grid->addWidget(date_, 1, 1);
        grid->addWidget(new QLabel(tr("Time:"), this), 1, 2);
        grid->addWidget(time_, 1, 3);
        grid->addWidget(creator_b, 2, 0);
        grid->addWidget(creator_, 2, 1, 1, 3);
        grid->addWidget(owner_b, 3, 0);
        grid->addWidget(owner_, 3, 1, 1, 3);
        grid->addWidget(keywords_b, 4, 0);
        grid->addWidget(keywords_, 4, 1, 1, 3);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        for (QPushButton* b : {display, submit, cancel, help})
            buttons->addWidget(b);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(grid);
        layout->addLayout(buttons);

        connect(creator_b, &QPushButton::clicked, this, [this] {
            if (RunSingleSelectDialog(this, api_, IsrDefs::TABLE_CREATORS, creator_item_)) {
                creator_->setText(QString::fromStdString(creator_item_.name));
                // Set on every confirmed choice, even when the same entry was picked again.
                changed_ = true;
            }
        });
        connect(owner_b, &QPushButton::clicked, this, [this] {
            if (RunSingleSelectDialog(this, api_, IsrDefs::TABLE_OWNERS, owner_item_)) {
                owner_->setText(QString::fromStdString(owner_item_.name));
                changed_ = true;
            }
        });
        connect(keywords_b, &QPushButton::clicked, this, [this] {
            // The dialog works on a copy, so cancelling it leaves current_ as it was.
            NameList chosen = current_;
            if (RunMultiSelectDialog(this, api_, IsrDefs::TABLE_KEYWORDS, chosen)) {
                current_ = chosen;
                keywords_->setPlainText(QString::fromStdString(JoinNames(current_)));
                changed_ = true;
            }
        });
        connect(display, &QPushButton::clicked, this, [this] {
            // The viewer may be null, and the button then does nothing.
            if (viewer_)
                viewer_->LaunchDocumentOnViewer(uint32_t(document_), 1);
        });
        connect(submit, &QPushButton::clicked, this, [this] { on_submit(); });
        // reject is virtual, so this reaches the override below, as do Escape and the window's
        // close button. All of them ask before dropping edits.
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }

    // Reads the record; false after string 17.
    bool start() {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool ok = read();
        // The normal cursor is back before the message box opens.
        QApplication::restoreOverrideCursor();
        if (!ok)
            Ask(this, IDS_RECORD_UNREADABLE, FpString(IDS_RECORD_UNREADABLE),
                FpString(IDS_APP_TITLE), Icon::Error, false);
        return ok;
    }

    // Anything but Yes keeps the dialog open. A successful submit closes through accept and never
    // asks.
    void reject() override {
        if (changed_ && Ask(this, IDS_CLOSE_UNSUBMITTED, FpString(IDS_CLOSE_UNSUBMITTED),
                            FpString(IDS_APP_TITLE), Icon::Question, true, true) != Answer::Yes)
            return;
        QDialog::reject();
    }

private:
    // Loads the record, names and keyword links, and returns false at the first request that
    // fails. The widgets are written only after all requests have succeeded, but members such as
    // created_ and creator_item_ may have changed by then, so a false result must not be followed
    // by further editing.
    bool read() {
        HYLClientDocHandle doc(document_);
        char title[256] = {}, creator_text[256] = {};
        if (doc.GetDocTitle(title, sizeof title) != 0 ||
            doc.GetDocCreator(creator_text, sizeof creator_text) != 0)
            return false;
        int32_t creator = 0, owner = 0;
        created_ = 0;
        if (api_->GetDocFields(document_, &creator, &owner, nullptr, &created_) != 0)
            return false;
        if (!read_item(IsrDefs::TABLE_CREATORS, creator, creator_item_) ||
            !read_item(IsrDefs::TABLE_OWNERS, owner, owner_item_))
            return false;
        int32_t count = 0;
        const int32_t* ids = nullptr;
        if (api_->GetDocDBTableLinkedItems(IsrDefs::TABLE_KEYWORDS, document_, &count, &ids) != 0)
            return false;
        initial_.Clear();
        // The id array may be null, which is treated as no keywords.
        for (int32_t i = 0; ids && i < count; ++i)
            InsertNameById(api_, IsrDefs::TABLE_KEYWORDS, initial_, ids[i]);
        // The array comes from the client API and is given back through it, after the last use of
        // ids.
        IsrClientApi::Release(&ids);
        // Both lists start equal. initial_ then stays as the server's state and only current_
        // follows the user, which is what lets on_submit work out the changes.
        current_ = initial_;
        // strnlen stops at the end of the buffer even if the title fills all 256 bytes without a
        // terminator.
        title_->setText(QString::fromStdString(std::string(title, strnlen(title, sizeof title))));
        date_->setText(DateText(created_));
        time_->setText(TimeText(created_));
        creator_->setText(QString::fromStdString(creator_item_.name));
        owner_->setText(QString::fromStdString(owner_item_.name));
        keywords_->setPlainText(QString::fromStdString(JoinNames(current_)));
        // Also matters after a failed submit: the fields show the server's state again, so closing
        // needs no question.
        changed_ = false;
        return true;
    }

    bool read_item(int table, int32_t id, IndexNameItem& item) {
        char name[256] = {};
        // An id of 0 or less fails without a request, so a document lacking a creator or an owner
        // counts as unreadable.
        if (id <= 0 || api_->GetDBTableName(static_cast<IsrDefs::STRING_TABLE_TYPE>(table), id,
                                            sizeof name, name) != 0)
            return false;
        item = IndexNameItem{id, std::string(name, strnlen(name, sizeof name)), 0};
        return true;
    }

    // Sends the record first, then the keyword links to remove, then those to add. These are
    // separate requests with no rollback. If the first fails, the dialog stays open with the edits
    // intact.
    void on_submit() {
        // created_ goes back as it was read, since the dialog shows the date but cannot change it.
        if (api_->ChangeDocRec(document_, created_, creator_item_.id, owner_item_.id) != 0) {
            Ask(this, IDS_SUBMIT_FAILED, FpString(IDS_SUBMIT_FAILED), FpString(IDS_APP_TITLE),
                Icon::Error, false);
            return;
        }
        // Both lists are kept in name order already.
        const NameChanges changes = DiffNames(initial_, current_);
        bool failed = false;
        // After the first failure the flag turns the rest of both loops into no-ops.
        for (const IndexNameItem& k : changes.removed)
            if (!failed)
                failed = api_->RemoveDocDBTableLink(IsrDefs::TABLE_KEYWORDS, document_, k.id) != 0;
        for (const IndexNameItem& k : changes.added)
            if (!failed)
                failed = api_->AddDocDBTableLink(IsrDefs::TABLE_KEYWORDS, document_, k.id) != 0;
        if (failed) {
            Ask(this, IDS_SUBMIT_FAILED, FpString(IDS_SUBMIT_FAILED), FpString(IDS_APP_TITLE),
                Icon::Error, false);
            // Part of the changes may be stored by now: if the second removal fails, the creator,
            // owner and first removal have already gone through. Reading again shows what the
            // server really holds.
            if (!start())
                QDialog::reject();
            return;
        }
        accept();
    }

    IsrClientApi* api_;
    int32_t document_;
    PNViewApi* viewer_;
    // Creation time as the server returned it, shown through DateText and TimeText.
    int32_t created_ = 0;
    IndexNameItem creator_item_, owner_item_;
    // Keywords at the last read, and keywords as edited.
    NameList initial_, current_;
    bool changed_ = false;
    QLineEdit *title_, *date_, *time_, *creator_, *owner_;
    QPlainTextEdit* keywords_;
};

} // namespace

void RunManualIndexingDialog(QWidget* owner, IsrClientApi* api, int32_t document,
                             PNViewApi* viewer) {
    ManualDialog dialog(owner, api, document, viewer);
    // start has already shown its message, so the dialog is simply not opened.
    if (!dialog.start())
        return;
    RunDialog(&dialog);
}

} // namespace orvl::findpanel
