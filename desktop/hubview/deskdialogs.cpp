// The desktop dialogs.
#include "hubview/deskdialogs.h"

#include "hubview/askbox.h"
#include "hubview/helptopic.h"
#include "hubview/strings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace orvl::hubview {

namespace {

constexpr int kMaxName = 39;

// Strips any trailing white space, tabs included, and keeps leading blanks: "  Bills  " becomes "
// Bills".
QString without_trailing_blanks(QString name) {
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    return name;
}

// The accepted signal reaches the virtual accept(), so a dialog that overrides it runs its own
// checks before closing. The box is a child of the dialog, which deletes it.
QDialogButtonBox* ok_cancel(QDialog* dialog) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    box->button(QDialogButtonBox::Ok)->setObjectName("1");
    box->button(QDialogButtonBox::Cancel)->setObjectName("2");
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

} // namespace

CNameDialog::CNameDialog(QWidget* parent, const QString& old_name, bool document)
    : QDialog(parent) {
    // The old name alone selects the mode; the document flag merely changes the caption of a
    // rename.
    const bool rename = !old_name.isEmpty();
    setObjectName(rename ? "105" : "111");
    setWindowTitle(!rename    ? tr("Orvella Create Folder")
                   : document ? tr("Rename Document")
                              : tr("Rename Folder"));
    auto* layout = new QVBoxLayout(this);
    if (rename) {
        auto* old_label = new QLabel(tr("Old Name:"), this);
        old_label->setObjectName("1102");
        auto* old = new QLabel(old_name, this);
        old->setObjectName("1051");
        layout->addWidget(old_label);
        layout->addWidget(old);
    }
    auto* label = new QLabel(rename ? tr("&New Name:") : tr("Enter New Folder Name:"), this);
    // The numbers depend on the mode: 1043 is this label in Create Folder but the edit field in
    // Rename, so a lookup by object name must know which dialog it has.
    label->setObjectName(rename ? "1103" : "1043");
    edit_ = new QLineEdit(old_name, this);
    edit_->setObjectName(rename ? "1043" : "1003");
    // Setting the limit also cuts text already in the field, so an old name of 45 characters is
    // shown with its first 39.
    edit_->setMaxLength(kMaxName);
    // The buddy link makes the label's mnemonic (Alt+N in Rename) move the focus to the edit.
    label->setBuddy(edit_);
    layout->addWidget(label);
    layout->addWidget(edit_);
    buttons_ = ok_cancel(this);
    if (rename) {
        QPushButton* help = buttons_->addButton(QDialogButtonBox::Help);
        help->setObjectName("1000");
        connect(buttons_, &QDialogButtonBox::helpRequested, this, [] { OpenHelpTopic(61441); });
    }
    layout->addWidget(buttons_);
    auto enable = [this] {
        buttons_->button(QDialogButtonBox::Ok)->setEnabled(!edit_->text().isEmpty());
    };
    connect(edit_, &QLineEdit::textChanged, this, enable);
    // textChanged fires on changes and not for the initial text, so the state of OK is set once by
    // hand: disabled for a new folder, enabled for a rename.
    enable();
    edit_->setFocus();
}

// The check receives Name(), the same trimmed text the caller reads later, so both judge one
// value. Returning without the base call is what keeps the dialog open. With no check set, OK
// closes at once.
void CNameDialog::accept() {
    if (check_ && !check_(Name())) {
        edit_->setFocus();
        return;
    }
    QDialog::accept();
}

QString CNameDialog::Name() const {
    return without_trailing_blanks(edit_->text());
}

// Only the last dot counts: page 3 of "scan.tif" is "scan_3.tif" and of "a.b.tif" is "a.b_3.tif".
// A name without a dot comes back unchanged for every page. The number is filled into the short
// "_%1" piece before joining, so a percent sign in the file name is left alone.
QString CPageSelectDialog::PageFileName(const QString& file, int n) {
    const qsizetype dot = file.lastIndexOf('.');
    if (dot < 0)
        return file;
    return file.left(dot) + QStringLiteral("_%1").arg(n) + file.mid(dot);
}

CPageSelectDialog::CPageSelectDialog(QWidget* parent, int pages, const QString& file,
                                     const QString& directory)
    : QDialog(parent) {
    setObjectName("159");
    setWindowTitle(tr("Select Page"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        tr("The document was written as one file per page. Choose the page to open."), this));
    auto* dir = new QLabel(directory, this);
    dir->setObjectName("1117");
    layout->addWidget(dir);
    list_ = new QListWidget(this);
    list_->setObjectName("1116");
    // Entries are added in page order starting at 1, and Page() relies on this by answering row +
    // 1. Sorting the list or adding a heading row would make it answer the wrong page. With zero
    // pages the list is empty and OK stays disabled.
    for (int n = 1; n <= pages; ++n)
        list_->addItem(tr("Page %1 - %2").arg(n).arg(PageFileName(file, n)));
    layout->addWidget(list_);
    buttons_ = ok_cancel(this);
    layout->addWidget(buttons_);
    auto enable = [this] {
        buttons_->button(QDialogButtonBox::Ok)->setEnabled(!list_->selectedItems().isEmpty());
    };
    connect(list_, &QListWidget::itemSelectionChanged, this, enable);
    enable();
}

int CPageSelectDialog::Page() const {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    // Row 0 is page 1, so 0 is free to mean that nothing is selected.
    return selected.isEmpty() ? 0 : list_->row(selected.front()) + 1;
}

} // namespace orvl::hubview

namespace orvl::hubview {

// Types 1 to 4 sit at entries 0 to 3, and type 8 at entry 5. Every other value, 5 included, lands
// on entry 4, the TIFF line, so an unknown type such as 7 is shown as TIFF and becomes 5 once the
// user confirms.
int CLauncherItemDialog::EntryOfType(int type) {
    switch (type) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    case 8:
        return 5;
    default:
        return 4;
    }
}

int CLauncherItemDialog::TypeOfEntry(int entry) {
    // This table must keep the order in which the constructor fills the combo box. An index
    // outside it, such as -1 for no choice, gives 0.
    static const int types[] = {1, 2, 3, 4, 5, 8};
    return entry >= 0 && entry < 6 ? types[entry] : 0;
}

// type_ keeps the type passed in until accept() succeeds, so Type() still answers the old value
// after Cancel.
CLauncherItemDialog::CLauncherItemDialog(QWidget* parent, const QString& path, int type,
                                         bool indexing)
    : QDialog(parent), type_(type) {
    setObjectName("117");
    setWindowTitle(tr("Edit Launcher Item"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    edit_ = new QLineEdit(path, this);
    edit_->setObjectName("107");
    edit_->setMaxLength(259);
    auto* browse = new QPushButton(tr("&Browse..."), this);
    browse->setObjectName("3");
    row->addWidget(edit_);
    row->addWidget(browse);
    layout->addLayout(row);
    combo_ = new QComboBox(this);
    combo_->setObjectName("108");
    combo_->addItems({tr("Bitmap (*.bmp)"), tr("Flashpix (*.fpx)"), tr("JPEG (*.jpg)"),
                      tr("PCPaintbrush (*.pcx)"), tr("TIFF (*.tif)")});
    // Plain text is added last, so the indexes of the five other entries are the same with and
    // without indexing.
    if (indexing)
        combo_->addItem(tr("Plain Text (*.txt)"));
    const int entry = EntryOfType(type);
    // Without indexing the box has 5 entries, so type 8, which maps to entry 5, falls back to
    // entry 4 (TIFF) instead of an index that does not exist.
    combo_->setCurrentIndex(entry < combo_->count() ? entry : 4);
    layout->addWidget(combo_);
    buttons_ = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons_->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons_->button(QDialogButtonBox::Cancel)->setObjectName("2");
    buttons_->button(QDialogButtonBox::Help)->setObjectName("57670");
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Help and the help key: topic 61444.
    connect(buttons_, &QDialogButtonBox::helpRequested, this, [] { OpenHelpTopic(61444); });
    // The dialog button answers clicks, so the platform's help key needs its own shortcut to reach
    // the same topic.
    auto* help_key = new QShortcut(QKeySequence::HelpContents, this);
    connect(help_key, &QShortcut::activated, this, [] { OpenHelpTopic(61444); });
    layout->addWidget(buttons_);
    auto enable = [this] {
        buttons_->button(QDialogButtonBox::Ok)->setEnabled(!edit_->text().isEmpty());
    };
    connect(edit_, &QLineEdit::textChanged, this, enable);
    enable();
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getOpenFileName(this, tr("Browse Program Files"), edit_->text());
        // A cancelled file dialog answers an empty string, and the path already typed is kept.
        // Setting a new path fires textChanged, which also updates OK.
        if (!file.isEmpty())
            edit_->setText(file);
    });
}

QString CLauncherItemDialog::Path() const {
    return edit_->text();
}

void CLauncherItemDialog::accept() {
    // With no current entry the previous type stands.
    const int chosen = combo_->currentIndex() >= 0 ? TypeOfEntry(combo_->currentIndex()) : type_;
    // "Mspaint.exe" has 11 characters, so comparing the last 11 ignores the folder and the letter
    // case. "C:/Windows/mspaint.exe" with type 5 is refused, with type 1 it passes. After a
    // refusal the dialog stays open and type_ is unchanged.
    if (edit_->text().right(11).compare("Mspaint.exe", Qt::CaseInsensitive) == 0 && chosen != 1) {
        HvAsk(this, IDS_LAUNCHER_TYPE_REFUSED, {}, QMessageBox::Ok);
        return;
    }
    type_ = chosen;
    QDialog::accept();
}

} // namespace orvl::hubview
