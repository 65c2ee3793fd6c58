// The System Setup dialog: the user's annotation, attachment, deletion and
// colour-resend preferences and the server's automatic indexing.
#include "linkprefs/systemsetup.h"

#include "linkprefs/controls.h"
#include "linkprefs/log.h"
#include "linkprefs/modal.h"

#include "dsa/dsa.h"
#include "findpanel/findpanel.h"
#include "osglue/profile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace orvl::linkprefs {

namespace {

// Shows a user's stored preferences as check boxes and radio buttons and writes them back on OK.
// Each kChecks row ties a user data slot to one check box, and both the constructor and ok() walk
// that table, so a new row is shown and saved alike. The e-mail format and the server's indexing
// mask are handled apart from it. ok() goes on to the remaining writes after a failure, shows one
// warning for all of them and then leaves the dialog open.
struct Slot {
    std::uint16_t slot;
    const char* label;
};

// The constructor and ok() look up slot 1012 by number and use the pointer at once, so that row
// must stay in the table.
const Slot kChecks[] = {
    {1002, QT_TRANSLATE_NOOP("linkprefs", "Confirm before &Deleting")},
    {1004, QT_TRANSLATE_NOOP("linkprefs", "Print Pa&ges")},
    {1005, QT_TRANSLATE_NOOP("linkprefs", "Files Exported to &Windows")},
    {1006, QT_TRANSLATE_NOOP("linkprefs", "&E-mail Attachments")},
    {1007, QT_TRANSLATE_NOOP("linkprefs", "Send Fax &Image")},
    {1012, QT_TRANSLATE_NOOP("linkprefs", "&Resend Fax in B&&W if Colour Fax Fails")}};

const Row kFormats[] = {{QT_TRANSLATE_NOOP("linkprefs", "&BMP (Bitmap)"), 1},
                        {QT_TRANSLATE_NOOP("linkprefs", "&FPX (Flashpix)"), 2},
                        {QT_TRANSLATE_NOOP("linkprefs", "&JPG (JPEG)"), 3},
                        {QT_TRANSLATE_NOOP("linkprefs", "&PCX (PC Paintbrush)"), 4},
                        {QT_TRANSLATE_NOOP("linkprefs", "&TIF (TIFF)"), 5}};

} // namespace

CSystemSetup::CSystemSetup(std::uint32_t user, QWidget* owner)
    : QDialog(owner), user_(user), edms_(std::make_unique<EDMSUtils>(this)) {
    setObjectName("145");
    setWindowTitle(tr_text("Orvella System Setup"));
    auto* top = new QVBoxLayout(this);
    auto* annotations = new QGroupBox(tr_text("Include Annotations On"), this);
    auto* al = new QVBoxLayout(annotations);
    auto* other = new QGroupBox(tr_text("Other"), this);
    auto* ol = new QVBoxLayout(other);
    for (const Slot& s : kChecks) {
        // A preference that can not be read shows as checked, and OK then stores it so.
        std::uint8_t v = 1;
        if (DsaGetUserData(user_, s.slot, 1, &v) != 0)
            v = 1;
        auto* box = new QCheckBox(tr_text(s.label), this);
        box->setObjectName(QString::number(s.slot));
        box->setChecked(v != 0);
        checks_[s.slot] = box;
        (s.slot >= 1004 && s.slot <= 1007 ? al : ol)->addWidget(box);
    }
    // The format is two bytes, lowest first, so {5, 0} is 5, TIFF, which also stands when the read
    // fails.
    std::uint8_t fmt[2] = {5, 0};
    std::uint16_t format = 5;
    if (DsaGetUserData(user_, 1010, 2, fmt) == 0)
        format = std::uint16_t(fmt[0] | (fmt[1] << 8));
    auto* mail = new QGroupBox(tr_text("E-mail Attachments"), this);
    auto* ml = new QVBoxLayout(mail);
    formats_ = new QButtonGroup(this);
    for (const Row& r : kFormats) {
        auto* b = new QRadioButton(tr_text(r.text), mail);
        b->setObjectName(QString("format%1").arg(r.value));
        b->setChecked(r.value == format);
        formats_->addButton(b, int(r.value));
        ml->addWidget(b);
    }
    // Kept for ok(): a stored format outside 1 to 5, say 9, checks no button, checkedId() is then
    // -1, and 9 is written back unchanged.
    format_ = format;
    indexing_ = new QCheckBox(tr_text("&Automatic Indexing"), this);
    indexing_->setObjectName("indexing");
    std::int32_t mask = 0;
    indexing_on_ = EDMSUtils::Enabled() != 0;
    if (indexing_on_ && edms_->GetEDMSAutoIndexingMask(&mask) == 0)
        stored_mask_ = mask;
    // Only the mask 7 shows as checked; 5, which ok() wants for an unchecked box, and other masks
    // do not.
    indexing_->setChecked(indexing_on_ && stored_mask_ == 7);
    if (!indexing_on_) {
        indexing_->setChecked(false);
        indexing_->setEnabled(false);
    }
    ol->addWidget(indexing_);
    // The box is hidden, not removed, because ok() still reads it and writes its value back.
    if (ReadProfileInt("Common", "ColorSendFax", 0) == 0)
        checks_[1012]->setHidden(true);
    top->addWidget(annotations);
    top->addWidget(mail);
    top->addWidget(other);
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    buttons->button(QDialogButtonBox::Help)->setObjectName("9");
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { ok(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect_help(this, buttons, [] { return 63241; });
    top->addWidget(buttons);
}

// Defined here and not in the header, because deleting edms_ needs the full EDMSUtils type, which
// the header only declares.
CSystemSetup::~CSystemSetup() = default;

void CSystemSetup::ok() {
    bool failed = false;
    for (const Slot& s : kChecks) {
        const std::uint8_t v = checks_[s.slot]->isChecked() ? 1 : 0;
        // Skipped here and written once after the loop.
        if (s.slot == 1012)
            continue;
        if (DsaSetUserData(user_, s.slot, 1, &v) != 0) {
            log_line("System Setup: slot %u not written", unsigned(s.slot));
            failed = true;
        }
        // The format has no row in kChecks, so it is written once, on the pass for slot 1007; that
        // row must stay for it to be saved.
        if (s.slot == 1007) {
            const int id = formats_->checkedId();
            const std::uint16_t format = id > 0 ? std::uint16_t(id) : format_;
            const std::uint8_t fmt[2] = {std::uint8_t(format), std::uint8_t(format >> 8)};
            failed |= DsaSetUserData(user_, 1010, 2, fmt) != 0;
        }
    }
    const std::uint8_t resend = checks_[1012]->isChecked() ? 1 : 0;
    if (DsaSetUserData(user_, 1012, 1, &resend) != 0) {
        log_line("System Setup: slot 1012 not written");
        failed = true;
    }
    // The mask is the server's: it is written only while indexing is on, and
    // only when it differs from the stored one, so a user the server refuses
    // the mask to still saves the other values without a warning.
    const std::int32_t want = indexing_->isChecked() ? 7 : 5;
    if (indexing_on_ && want != stored_mask_) {
        const int st = edms_->SetEDMSAutoIndexingMask(want);
        if (st != 0) {
            log_line("System Setup: auto-indexing mask not written (%d)", st);
            failed = true;
        } else {
            // Remembered so that a second OK, after some other value failed, does not send the
            // same mask again.
            stored_mask_ = want;
        }
    }
    if (failed) {
        log_line("System Setup: a value could not be saved");
        QMessageBox box(
            QMessageBox::Warning, tr_text("Setup Warning!"),
            tr_text("The settings of \"%1\" could not be saved.").arg(tr_text("System Setup")),
            QMessageBox::Ok, this);
        box.setObjectName("notsaved");
        run_modal(&box);
        // Values that were written stay written; the dialog remains open and the next OK sends the
        // user slots again.
        return;
    }
    accept();
}

} // namespace orvl::linkprefs
