// The Fax Setup sheet: four pages, OK with the confirmation and the
// write-back, Cancel, Help; the forced download at the first opening.
#include "linkprefs/sheet.h"

#include "linkprefs/localization.h"
#include "linkprefs/log.h"
#include "linkprefs/modal.h"
#include "linkprefs/pages.h"

#include "dsa/dsa.h"
#include "widgetkit/widgetkit.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orvl::linkprefs {

// Builds the sheet from four pages that edit one device, and carries their values to it. OK asks
// the user only when some page is marked changed; write_back() then passes one Writer through all
// the pages and requests the download. The constructor finishes with first_download(), which takes
// the same route with every page forced while the pending flag is set. A failed write keeps the
// sheet open on OK, and keeps the flag set on the first download.
CFaxSetupSheet::CFaxSetupSheet(std::uint32_t device, int start_page, QWidget* owner)
    : QDialog(owner), device_(device) {
    setObjectName("linkprefs");
    setWindowTitle(tr_text("Orvella Fax Setup"));
    auto* top = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabs");
    preference_ = new CPreference(device, tabs_);
    send_ = new CSendFax(device, tabs_);
    receive_ = new CRecvFax(device, tabs_);
    speed_ = new CSpeedDial(device, tabs_);
    // The casts give the braced list one element type; the order here is the tab order that
    // start_page counts, 0 to 3.
    for (SetupPage* p : {static_cast<SetupPage*>(preference_), static_cast<SetupPage*>(send_),
                         static_cast<SetupPage*>(receive_), static_cast<SetupPage*>(speed_)})
        tabs_->addTab(p, p->windowTitle());
    // Anything outside 0 to 3, such as 4 or -1, opens the first page.
    tabs_->setCurrentIndex(start_page >= 0 && start_page < 4 ? start_page : 0);
    top->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    buttons->button(QDialogButtonBox::Help)->setObjectName("9");
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { ok(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect_help(this, buttons, [this] {
        auto* page = static_cast<SetupPage*>(tabs_->currentWidget());
        return page ? page->help_context() : 0;
    });
    top->addWidget(buttons);
    // Must come after the pages are built, because write_back() calls store() on each of them.
    first_download();
}

bool CFaxSetupSheet::write_back(bool forced) {
    Writer w(device_);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    preference_->store(w, forced);
    receive_->store(w, forced);
    send_->store(w, forced);
    speed_->store(w, forced);
    // The device side downloads the settings when any item was written.
    if (w.any_written())
        w.item(u32_item(OVAID_SETTINGS_DOWNLOAD), Value{1, {}});
    // Restored before the failure box, so the user does not answer it under the wait cursor.
    QApplication::restoreOverrideCursor();
    if (w.failed()) {
        log_line("write-back failed on page %s", w.failed_page().c_str());
        QMessageBox box(QMessageBox::Warning, tr_text("Setup Warning!"),
                        tr_text("The settings of the page \"%1\" could not be saved.")
                            .arg(tr_text(w.failed_page().c_str())),
                        QMessageBox::Ok, this);
        box.setObjectName("notsaved");
        run_modal(&box);
        return false;
    }
    return true;
}

void CFaxSetupSheet::first_download() {
    std::uint32_t pending = 1;
    // An unreadable flag counts as pending, so the download is attempted rather than skipped.
    if (DsaReadRscDword(OVRSC_SETUP_PENDING, 0, &pending) != 0)
        pending = 1;
    if (pending == 0)
        return;
    // The flag is cleared only after a full success; otherwise the next opening tries again.
    if (write_back(true))
        DsaWriteRscDword(OVRSC_SETUP_PENDING, 0, 0);
}

void CFaxSetupSheet::ok() {
    const bool changed =
        preference_->f.changed || send_->f.changed || receive_->f.changed || speed_->f.changed;
    if (!changed) {
        accept();
        return;
    }
    QMessageBox box(QMessageBox::Question, tr_text("Setup Warning"),
                    tr_text("These settings will now be downloaded, effectively overwriting any "
                            "values entered from the device operation panel.\n\nDo you wish to "
                            "proceed?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName("132");
    // Any answer but Yes leaves the sheet open with the edits still in the pages.
    if (run_modal(&box) != QMessageBox::Yes)
        return;
    if (write_back(false))
        accept();
}

} // namespace orvl::linkprefs
