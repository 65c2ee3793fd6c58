// The page and advanced-dialog frames: a grid of labelled controls.
#include "linkprefs/pages.h"

#include "linkprefs/modal.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvl::linkprefs {

// Gives pages and advanced dialogs their common frame: a two-column grid with labels on the left
// and controls on the right, filled downwards by a running row counter. An edit on a page sets its
// changed flag, reapplies the enabling rules and tells the listener, while the callback set here
// for a dialog only reapplies the rules. Since show_values() and run() call rules(), a derived
// class must have created the controls its rules touch before either runs.
SetupPage::SetupPage(std::uint32_t dev, const QString& title, int resource, QWidget* parent)
    : QWidget(parent), device(dev), grid(new QGridLayout(this)) {
    setObjectName(QString::number(resource));
    setWindowTitle(title);
    f.edited = [this] { mark_changed(); };
}

void SetupPage::add(const QString& label, QWidget* control, QLabel** label_out) {
    QLabel* l = nullptr;
    // Without a label the left cell stays empty, the row still advances and label_out receives
    // null.
    if (!label.isEmpty()) {
        l = new QLabel(label, this);
        // The buddy makes the label's "&" shortcut move the focus to the control.
        l->setBuddy(control);
        grid->addWidget(l, row, 0);
    }
    grid->addWidget(control, row, 1);
    ++row;
    if (label_out)
        *label_out = l;
}

void SetupPage::mark_changed() {
    // The flag is set before the listener is called, so a listener that looks at it sees the page
    // as changed.
    f.changed = true;
    rules();
    if (page_changed)
        page_changed();
}

void SetupPage::show_values() {
    f.sync();
    rules();
}

AdvancedDialog::AdvancedDialog(const QString& title, int resource, QWidget* parent)
    : QDialog(parent), grid(new QGridLayout) {
    setObjectName(QString::number(resource));
    setWindowTitle(title);
    auto* top = new QVBoxLayout(this);
    // The grid was made without a parent; adding it here hands it to the dialog's layout.
    top->addLayout(grid);
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    buttons->button(QDialogButtonBox::Help)->setObjectName("9");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The topic is read when help is asked for, so help_topic may be set after construction.
    connect_help(this, buttons, [this] { return help_topic; });
    top->addWidget(buttons);
    f.edited = [this] { rules(); };
}

void AdvancedDialog::add(const QString& label, QWidget* control, QLabel** label_out) {
    QLabel* l = nullptr;
    if (!label.isEmpty()) {
        l = new QLabel(label, this);
        l->setBuddy(control);
        grid->addWidget(l, row, 0);
    }
    grid->addWidget(control, row, 1);
    ++row;
    if (label_out)
        *label_out = l;
}

void AdvancedDialog::add_wide(QWidget* control) {
    // Spans one row and both columns.
    grid->addWidget(control, row++, 0, 1, 2);
}

void AdvancedDialog::run() {
    // Taken before the controls are filled, so Cancel returns to exactly these values. The
    // controls themselves are refreshed by the sync of the next run.
    snapshot = f.v;
    const bool was_changed = f.changed;
    f.sync();
    rules();
    if (run_modal(this) != QDialog::Accepted) {
        f.v = snapshot;
        // The flag stays as the edits left it: the sheet still asks.
        (void)was_changed;
    }
}

} // namespace orvl::linkprefs
