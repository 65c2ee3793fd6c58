// The Launcher Setup dialog.
#include "hubview/launchersetup.h"

#include "hubview/helptopic.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace orvl::hubview {

namespace {

// Shows the launcher slots as rows and lets the user edit, delete and move them in items_, a copy
// taken when the dialog is built. Row number and slot number are the same throughout. Each edit
// changes items_, redraws the rows concerned through show_row and calls changed(), which enables
// OK. Only accept() writes the copy back to the caller's list, so closing the dialog in another
// way loses the edits. RunLauncherSetup runs it modally, or hands it to the hook held here.
std::function<bool(CLauncherSetupDialog&)>& setup_hook() {
    static std::function<bool(CLauncherSetupDialog&)> h;
    return h;
}

} // namespace

// The list is held by reference and must outlive the dialog.
CLauncherSetupDialog::CLauncherSetupDialog(QWidget* parent, CLauncherList& list, bool indexing)
    : QDialog(parent), list_(list), indexing_(indexing) {
    setObjectName(QString::number(IDD));
    setWindowTitle(tr("Launcher Setup"));
    for (int n = 0; n < CLauncherList::kSlots; ++n)
        if (const LauncherItem* item = list.Get(n))
            items_[size_t(n)] = *item;
    auto* layout = new QHBoxLayout(this);
    rows_ = new QListWidget(this);
    rows_->setObjectName(QString::number(IDC_LIST));
    rows_->setSelectionMode(QAbstractItemView::SingleSelection);
    rows_->setIconSize(QSize(16, 16));
    // Empty slots get a row too, which keeps row n equal to slot n.
    for (int n = 0; n < CLauncherList::kSlots; ++n) {
        auto* row = new QListWidgetItem(rows_);
        row->setSizeHint(QSize(0, 20));
        show_row(n);
    }
    layout->addWidget(rows_, 1);
    auto* column = new QVBoxLayout;
    // The id becomes the object name, which is how button() finds the widget again later.
    auto add = [&](int id, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::number(id));
        column->addWidget(b);
        return b;
    };
    QPushButton* ok = add(1, tr("OK"));
    ok->setDefault(true);
    QPushButton* cancel = add(2, tr("Cancel"));
    column->addSpacing(8);
    QPushButton* up = add(IDC_MOVE_UP, tr("Move &Up"));
    QPushButton* down = add(IDC_MOVE_DOWN, tr("Move Do&wn"));
    QPushButton* edit = add(IDC_EDIT, tr("&Edit"));
    QPushButton* remove = add(IDC_DELETE, tr("&Delete"));
    column->addStretch(1);
    QPushButton* help = add(IDC_HELP, tr("&Help"));
    layout->addLayout(column);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(up, &QPushButton::clicked, this, [this] { OnMove(-1); });
    connect(down, &QPushButton::clicked, this, [this] { OnMove(1); });
    connect(edit, &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(rows_, &QListWidget::itemDoubleClicked, this, [this] { OnEdit(); });
    connect(rows_, &QListWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    connect(help, &QPushButton::clicked, this, [] { OpenHelpTopic(HELP_TOPIC); });
    auto* help_key = new QShortcut(QKeySequence::HelpContents, this);
    connect(help_key, &QShortcut::activated, this, [] { OpenHelpTopic(HELP_TOPIC); });
    resize(460, 360);
    // Runs last because it looks up the buttons by name, so they must all exist by now. With no
    // row selected and nothing changed, it disables OK, Edit, Delete and both move buttons.
    update_buttons();
}

QPushButton* CLauncherSetupDialog::button(int id) const {
    return findChild<QPushButton*>(QString::number(id));
}

void CLauncherSetupDialog::show_row(int n) {
    QListWidgetItem* row = rows_->item(n);
    const auto& item = items_[size_t(n)];
    if (item) {
        row->setText(item->path);
        // The icon is looked up under the program's file name: "/usr/bin/gimp" asks the theme for
        // "gimp". A name the theme does not know gets the general executable icon.
        row->setIcon(QIcon::fromTheme(QFileInfo(item->path).completeBaseName(),
                                      QIcon::fromTheme("application-x-executable")));
    } else {
        row->setText(tr("[Empty]"));
        row->setIcon(QIcon::fromTheme("list-add"));
    }
}

void CLauncherSetupDialog::update_buttons() {
    const int n = rows_->currentRow();
    // A row can be current without being selected, so both are tested. The test for n >= 0 must
    // come first, as item(-1) has no row to ask.
    const bool selected = n >= 0 && rows_->item(n)->isSelected();
    const bool has_item = selected && items_[size_t(n)].has_value();
    button(1)->setEnabled(changed_);
    // Edit needs only a selected row, because editing an empty one creates an item. Delete and the
    // moves need an item to work on.
    button(IDC_EDIT)->setEnabled(selected);
    button(IDC_DELETE)->setEnabled(has_item);
    button(IDC_MOVE_UP)->setEnabled(has_item && n > 0);
    button(IDC_MOVE_DOWN)->setEnabled(has_item && n < CLauncherList::kSlots - 1);
}

void CLauncherSetupDialog::changed() {
    changed_ = true;
    update_buttons();
}

void CLauncherSetupDialog::OnEdit() {
    const int n = rows_->currentRow();
    if (n < 0)
        return;
    const auto& item = items_[size_t(n)];
    LauncherItem edited;
    if (!EditLauncherItem(this, item ? &*item : nullptr, indexing_, &edited))
        return; // a new item is discarded on Cancel
    // Reached only after OK in the item dialog, so a cancel changes neither the row nor the state
    // of the OK button.
    items_[size_t(n)] = std::move(edited);
    show_row(n);
    changed();
}

void CLauncherSetupDialog::OnDelete() {
    const int n = rows_->currentRow();
    if (n < 0 || !items_[size_t(n)])
        return;
    // The rows below do not move up; the slot just becomes empty.
    items_[size_t(n)].reset();
    show_row(n);
    changed();
}

// Swaps the item with its neighbour, which may be empty. With row 4 current and a step of -1, rows
// 3 and 4 trade contents and row 3 becomes current. At either end of the list nothing happens.
void CLauncherSetupDialog::OnMove(int step) {
    const int n = rows_->currentRow();
    const int to = n + step;
    // n < 0 is tested before items_ is indexed with it.
    if (n < 0 || !items_[size_t(n)] || to < 0 || to >= CLauncherList::kSlots)
        return;
    std::swap(items_[size_t(n)], items_[size_t(to)]);
    show_row(n);
    show_row(to);
    // The selection follows the item, so repeated clicks carry the same item further.
    rows_->setCurrentRow(to);
    changed();
}

void CLauncherSetupDialog::accept() {
    // Empty rows are written as well, which is what clears a deleted slot in the list. This
    // changes the list in memory only; the profile is not written here.
    for (int n = 0; n < CLauncherList::kSlots; ++n)
        list_.Set(n, items_[size_t(n)]);
    QDialog::accept();
}

bool RunLauncherSetup(QWidget* owner, CLauncherList& list, bool indexing) {
    CLauncherSetupDialog dialog(owner, list, indexing);
    // The hook gets a fully built dialog that is not shown. Its return value stands for OK, but
    // the list changes only if the hook calls accept() itself.
    if (setup_hook())
        return setup_hook()(dialog);
    return dialog.exec() == QDialog::Accepted;
}

namespace testhooks {
void on_setup_dialog(std::function<bool(CLauncherSetupDialog&)> hook) {
    setup_hook() = std::move(hook);
}
} // namespace testhooks

} // namespace orvl::hubview
