// The desktop dialogs.
#include "hubview/deskdialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvl::hubview {

namespace {

constexpr int kMaxName = 39;

QString without_trailing_blanks(QString name) {
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    return name;
}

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
    label->setObjectName(rename ? "1103" : "1043");
    edit_ = new QLineEdit(old_name, this);
    edit_->setObjectName(rename ? "1043" : "1003");
    edit_->setMaxLength(kMaxName);
    label->setBuddy(edit_);
    layout->addWidget(label);
    layout->addWidget(edit_);
    buttons_ = ok_cancel(this);
    layout->addWidget(buttons_);
    auto enable = [this] {
        buttons_->button(QDialogButtonBox::Ok)->setEnabled(!edit_->text().isEmpty());
    };
    connect(edit_, &QLineEdit::textChanged, this, enable);
    enable();
    edit_->setFocus();
}

QString CNameDialog::Name() const {
    return without_trailing_blanks(edit_->text());
}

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
    return selected.isEmpty() ? 0 : list_->row(selected.front()) + 1;
}

} // namespace orvl::hubview
