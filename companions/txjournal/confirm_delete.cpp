// The confirm-delete dialog: dialog 109 (Yes, No) or 115 (Yes, Yes to All,
// No, Cancel) with the centred message; its placement kept as "delconfirm".
#include "txjournal/confirm_delete.h"

#include "widgetkit/widgetkit.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {
// The context string is the key for looking up translations, so it has to stay the same as in the
// translation files.
QString tr_cd(const char* text) {
    return QCoreApplication::translate("CConfirmDeleteDialog", text);
}
} // namespace

CConfirmDeleteDialog::CConfirmDeleteDialog(const QString& message, int dialog_id, QWidget* parent,
                                           const ConfirmDeleteTexts& texts)
    : QDialog(parent), message_(message), dialog_id_(dialog_id) {
    setObjectName(QString::number(dialog_id));
    setWindowTitle(texts.caption);
    auto* layout = new QVBoxLayout(this);
    if (!texts.label.isEmpty()) {
        auto* label = new QLabel(texts.label, this);
        layout->addWidget(label);
    }
    // Only the label falls back to the substitute text; message() still returns the empty string
    // it was given.
    auto* text = new QLabel(message.isEmpty() ? texts.empty_text : message, this);
    text->setObjectName(QString::number(IDC_TEXT));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    // Plain text keeps names or other data in the message from being interpreted as markup.
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    auto add = [&](int id, const QString& title, bool is_default) {
        auto* b = new QPushButton(title, this);
        b->setObjectName(QString::number(id));
        b->setDefault(is_default);
        // Buttons in a QDialog are auto-default unless told otherwise. Turning it off for the
        // others keeps Yes the default button when the focus moves.
        b->setAutoDefault(is_default);
        connect(b, &QPushButton::clicked, this, [this, id] { end_with(id); });
        row->addWidget(b);
    };
    add(ID_YES, tr_cd("&Yes"), true);
    if (dialog_id == IDD_MULTI) {
        add(ID_YES_ALL, tr_cd("Yes to &All"), false);
        add(ID_NO_MULTI, tr_cd("&No"), false);
        add(ID_CANCEL, tr_cd("Cancel"), false);
    } else {
        // The No button of the two-button form carries the cancel id, so callers get 2 from it,
        // not 7.
        add(ID_CANCEL, tr_cd("&No"), false);
    }
    layout->addLayout(row);
    // An empty function must not be connected, since calling it would throw when the help key is
    // pressed.
    if (texts.help) {
        auto* help = new QShortcut(QKeySequence::HelpContents, this);
        connect(help, &QShortcut::activated, this, texts.help);
    }
    (void)dialog_id_;
}

// The placement is taken here, whatever the answer was, while the window still exists; the base
// destructor takes it down afterwards.
CConfirmDeleteDialog::~CConfirmDeleteDialog() {
    UISetPlacement(this, "delconfirm");
}

// The button id becomes the result of exec(), which DoModal() hands on. This works because no
// button id is 0, the value of QDialog::Rejected.
void CConfirmDeleteDialog::end_with(int id) {
    done(id);
}

int CConfirmDeleteDialog::DoModal() {
    const int r = exec();
    // Esc and the close box answer as No or Cancel.
    return r == QDialog::Rejected ? ID_CANCEL : r;
}
