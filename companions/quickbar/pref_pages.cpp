// The setup and preferences pages of the settings sheet.
#include "quickbar/pref_pages.h"

#include "quickbar/autostart.h"
#include "quickbar/quickbar.h"
#include "quickbar/resources.h"

#include "dsa/dsa.h"
#include "linkprefs/linkprefs.h"
#include "rolodeck/rolodeck.h"
#include "txjournal/txjournal.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace orvl::quickbar {

namespace {

// Builds the sheet's last two pages and carries their values to and from the preferences. Each
// constructor fills its controls from app.prefs(), and OnOK writes the choices back into the same
// TBoxPreferences; the key store is written afterwards by CTBoxApp::OpenSettings, once the sheet
// was accepted. The session start option is the exception: it is read with IsRunAtStartup and
// applied with SetRunAtStartup, outside the preferences. The helpers name controls by decimal id,
// which the sheet's context help parses back into a number.
QPushButton* button(QWidget* parent, int id, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    return b;
}

QCheckBox* check(QWidget* parent, int id, const QString& text, bool on) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(QString::number(id));
    c->setChecked(on);
    return c;
}

} // namespace

CTBSetupPropertyPage::CTBSetupPropertyPage(CTBoxApp& app, int index) : CTBPage(app, index) {
    setObjectName("page5");
    auto* column = new QVBoxLayout(this);
    show_setup_ = check(this, 1000, tr("Show the &desktop manager button"),
                        app.prefs().show_setup_button != 0);
    column->addWidget(show_setup_);
    QPushButton* fax = button(this, 1072, tr("&Fax Setup..."));
    QPushButton* sys = button(this, 1070, tr("&System Setup..."));
    QPushButton* log = button(this, 1077, tr("Fax &Log..."));
    QPushButton* book = button(this, 1076, tr("&Address Book..."));
    for (QPushButton* b : {fax, sys, log, book})
        column->addWidget(b);
    column->addStretch();
    connect(fax, &QPushButton::clicked, this, [this] { FaxSetup(); });
    connect(sys, &QPushButton::clicked, this, [this] { SystemSetup(); });
    connect(log, &QPushButton::clicked, this, [this] { FaxLog(); });
    connect(book, &QPushButton::clicked, this, [this] { AddressBook(); });
}

void CTBSetupPropertyPage::OnOK() {
    app_.prefs().show_setup_button = show_setup_->isChecked() ? 1 : 0;
}

void CTBSetupPropertyPage::FaxSetup() {
    OVSetupOptions(OVGetDeviceID(), 0);
}

void CTBSetupPropertyPage::SystemSetup() {
    char name[260] = {};
    std::uint32_t user = 0;
    // Only the user id is passed on to the dialog; the name buffer is there because the call takes
    // one.
    DsaGetCurrentUserInfo(name, &user);
    OVSysSetDialog(user);
}

void CTBSetupPropertyPage::FaxLog() {
    FaxLogDialog(this);
}

void CTBSetupPropertyPage::AddressBook() {
    AbookDialog(this, 0);
}

CTBPrefPropertyPage::CTBPrefPropertyPage(CTBoxApp& app, int index) : CTBPage(app, index) {
    setObjectName("page6");
    const TBoxPreferences& p = app.prefs();
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel(tr("Scan &button starts:"), this));
    action_ = new QComboBox(this);
    action_->setObjectName("1026");
    // The order of the entries is the action number that OnOK stores: 0 shows the window, and 1 to
    // 5 are the tool kinds from fax to the third application tool. Reordering the list would
    // change what a stored number selects.
    for (std::uint32_t s : {183u, 136u, 137u, 140u, 207u, 215u})
        action_->addItem(Res().String(s));
    action_->setCurrentIndex(p.push_button_action <= 5 ? int(p.push_button_action) : 0);
    column->addWidget(action_);
    preview_ = check(this, 1073, tr("&Preview each scanned page"), p.preview != 0);
    on_top_ = check(this, 1027, tr("Always on &top"), p.always_on_top != 0);
    autostart_ = check(this, 1029, tr("Start with the &session"), IsRunAtStartup());
    twain_ = check(this, 1078, tr("Show the &scanner's own settings"), p.show_twain != 0);
    for (QCheckBox* c : {preview_, on_top_, autostart_, twain_})
        column->addWidget(c);
    // Reduced to 0 or 1 and kept beside the radio buttons, so small_buttons() and OnOK read this
    // field instead of asking the widgets.
    small_ = p.small_buttons ? 1 : 0;
    large_ = new QRadioButton(tr("&Large buttons"), this);
    large_->setObjectName("1037");
    small_radio_ = new QRadioButton(tr("S&mall buttons"), this);
    small_radio_->setObjectName("1036");
    auto* group = new QButtonGroup(this);
    group->addButton(large_);
    group->addButton(small_radio_);
    (small_ ? small_radio_ : large_)->setChecked(true);
    column->addWidget(large_);
    column->addWidget(small_radio_);
    column->addStretch();
    // The clicked signal comes from the user, not from setChecked(), so code that switches the
    // radio buttons must also set small_.
    connect(large_, &QRadioButton::clicked, this, [this] { small_ = 0; });
    connect(small_radio_, &QRadioButton::clicked, this, [this] { small_ = 1; });
}

void CTBPrefPropertyPage::OnOK() {
    TBoxPreferences& p = app_.prefs();
    // The index is -1 when nothing is selected; cast to unsigned it would become 4294967295, so
    // the old action is kept instead.
    if (action_->currentIndex() >= 0)
        p.push_button_action = std::uint32_t(action_->currentIndex());
    p.always_on_top = on_top_->isChecked() ? 1 : 0;
    // Takes effect here, not with the later save of the preferences.
    SetRunAtStartup(autostart_->isChecked(), QCoreApplication::applicationFilePath().toStdString());
    p.small_buttons = small_;
    p.preview = preview_->isChecked() ? 1 : 0;
    p.show_twain = twain_->isChecked() ? 1 : 0;
}

} // namespace orvl::quickbar
