// The Send Fax page: sender identity, line, redialling and report.
#include "linkprefs/localization.h"
#include "linkprefs/pages.h"

#include "dsa/dsa.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <vector>

namespace orvl::linkprefs {

namespace {

// Edits the sender's identity, the line and the redial settings, which live in two places: device
// items and server resources read and written through the Dsa calls and the writer. The company
// exists only as a resource, the fax number is written to both, and the redial values are mirrored
// to the resources after the page is stored. Defaults, loading and the advanced dialog work
// together through changed flags, which keep a reload from overwriting pending edits.
enum : std::uint32_t { TX_REPORT = 11038, TX_REPORT_IMAGE = 11039, DIAL_SPEED = 11047 };
// The company has no device item; the page keeps it under this key.
constexpr std::uint32_t kCompany = 0xC0000005;

const std::vector<Item> kLoad = {text_item(OVAID_FAX_HEADING, 32),
                                 text_item(OVAID_OUTSIDE_PREFIX, 32),
                                 u32_item(OVAID_REDIAL_TIMES),
                                 u32_item(OVAID_REDIAL_INTERVAL),
                                 text_item(OVAID_UNIT_FAX_NUMBER, 32),
                                 byte_item(OVAID_LINE_TYPE),
                                 byte_item(DIAL_SPEED),
                                 u32_item(TX_REPORT),
                                 byte_item(TX_REPORT_IMAGE)};

// The same nine items as kLoad in a different order: the fax number comes second here, ahead of
// the prefix. An item added to one list belongs in the other as well, or it would be shown but not
// saved, or saved without being read.
const std::vector<Item> kStore = {text_item(OVAID_FAX_HEADING, 32),
                                  text_item(OVAID_UNIT_FAX_NUMBER, 32),
                                  text_item(OVAID_OUTSIDE_PREFIX, 32),
                                  u32_item(OVAID_REDIAL_TIMES),
                                  u32_item(OVAID_REDIAL_INTERVAL),
                                  byte_item(OVAID_LINE_TYPE),
                                  byte_item(DIAL_SPEED),
                                  u32_item(TX_REPORT),
                                  byte_item(TX_REPORT_IMAGE)};

const std::vector<Row> kReports = {{QT_TRANSLATE_NOOP("linkprefs", "None"), 0},
                                   {QT_TRANSLATE_NOOP("linkprefs", "Only Errors"), 1},
                                   {QT_TRANSLATE_NOOP("linkprefs", "Every trans."), 2}};

} // namespace

CSendFax::CSendFax(std::uint32_t dev, QWidget* parent)
    : SetupPage(dev, tr_text("Send Fax"), 124, parent) {
    const Localization& l = loc();
    advanced = new CAdvSendFax(dev, this);
    advanced->defaults();
    // Must precede load(), which only overlays what it reads.
    defaults();
    load();
    QLabel* label = nullptr;
    QLineEdit* heading = f.plain_edit(this, OVAID_FAX_HEADING, 24);
    add(tr_text("Fax &Heading/Unit Name:"), heading, &label);
    // The label pointer is reused for the fax number further down, so each label's visibility has
    // to be set before the next add() that overwrites it.
    heading->setVisible(l["TD_DispFaxHeading_DSP"] != 0);
    label->setVisible(l["TD_DispFaxHeading_DSP"] != 0);
    QLineEdit* company = f.plain_edit(this, kCompany, 32);
    company->setObjectName("company");
    add(tr_text("&Company (for Cover Page):"), company);
    QLineEdit* number = f.edit(this, OVAID_UNIT_FAX_NUMBER, 20, kFaxNumberChars);
    add(tr_text("Fax &Number:"), number, &label);
    number->setVisible(l["TD_DispFaxNum_DSP"] != 0);
    label->setVisible(l["TD_DispFaxNum_DSP"] != 0);
    add(tr_text("&Outside Dialling Prefix:"), f.edit(this, OVAID_OUTSIDE_PREFIX, 6, kPrefixChars));
    QComboBox* type = f.choice(this, OVAID_LINE_TYPE,
                               {{QT_TRANSLATE_NOOP("linkprefs", "Pulse"), 0},
                                {QT_TRANSLATE_NOOP("linkprefs", "Tone"), 1}});
    type->setEnabled(l["US_LineType_DSP"] != 0);
    add(tr_text("&Type:"), type);
    // Both buttons share one item: 0 is 10pps and 1 is 20pps.
    auto* r10 = f.radio(this, tr_text("10pps"), DIAL_SPEED, 0);
    auto* r20 = f.radio(this, tr_text("20pps"), DIAL_SPEED, 1);
    speed10 = r10;
    speed20 = r20;
    add({}, r10);
    add({}, r20);
    r10->setVisible(l["US_DialSpeed_DSP"] != 0);
    r20->setVisible(l["US_DialSpeed_DSP"] != 0);
    // The additional "None" row keeps 0, no redialling, selectable even where the country's
    // minimum is above 0.
    add(tr_text("Num&ber:"),
        f.number(this, OVAID_REDIAL_TIMES, l["UN_RedialTimes_RNG_MIN"], l["UN_RedialTimes_RNG_MAX"],
                 {{QT_TRANSLATE_NOOP("linkprefs", "None"), 0}}));
    interval = f.number(this, OVAID_REDIAL_INTERVAL, l["UN_RedialIntvl_RNG_MIN"], 99);
    add(tr_text("&Wait between Retries:"), interval);
    add(tr_text("&Print:"), f.choice(this, TX_REPORT, kReports));
    image = f.check(this, tr_text("&Include Fax Image"), TX_REPORT_IMAGE, 1, 0);
    add({}, image);
    auto* defaults_button = new QPushButton(tr_text("Use &Defaults"), this);
    defaults_button->setObjectName("defaults");
    add({}, defaults_button);
    connect(defaults_button, &QPushButton::clicked, this, [this] {
        defaults();
        advanced->defaults();
        // Makes the dialog's defaults count as unsaved edits, so they are stored and not replaced
        // by a reload when it is opened.
        advanced->f.changed = true;
        show_values();
        mark_changed();
    });
    auto* adv = new QPushButton(tr_text("&Advanced..."), this);
    adv->setObjectName("advanced");
    add({}, adv);
    connect(adv, &QPushButton::clicked, this, [this] {
        // Reload only without pending edits, so reopening the dialog before a store shows the
        // earlier changes.
        if (!advanced->f.changed)
            advanced->load();
        advanced->run();
        if (advanced->f.changed)
            mark_changed();
    });
    show_values();
}

void CSendFax::defaults() {
    const Localization& l = loc();
    f.n(OVAID_LINE_TYPE) = l["US_LineType_DEF"];
    f.n(DIAL_SPEED) = l["US_DialSpeed_DEF"];
    // An automatic-redial default of 1 means no redialling and overrides the count: with a count
    // default of 3, key value 1 gives 0 and any other value gives 3.
    f.n(OVAID_REDIAL_TIMES) = l["US_AutoRedial_DEF"] == 1 ? 0 : l["UN_RedialTimes_DEF"];
    f.n(OVAID_REDIAL_INTERVAL) = l["UN_RedialIntvl_DEF"];
    f.n(TX_REPORT) = l["UM_TxReport_DEF"];
    f.n(TX_REPORT_IMAGE) = l["US_TxRepWithImg_DEF"];
}

void CSendFax::load() {
    // Zero-filled and one byte longer than the length passed, so 48 characters still leave a
    // terminator.
    char company[49] = {};
    // A result of 0 is success; on failure the company keeps the text it had.
    if (DsaReadRscString(OVRSC_SENDER_COMPANY, 0, 48, company) == 0)
        f.text(kCompany) = company;
    load_items(device, kLoad, f.v);
}

void CSendFax::rules() {
    const Localization& l = loc();
    // The pulse speeds apply to pulse dialling only, so tone disables both buttons.
    const bool tone = f.n(OVAID_LINE_TYPE) == 1;
    speed10->setEnabled(!tone);
    speed20->setEnabled(!tone);
    // Waiting between retries has no meaning with 0 retries; the country's key can disable the
    // field as well.
    interval->setEnabled(f.n(OVAID_REDIAL_TIMES) != 0 && l["UN_RedialIntvl_DSP"] != 0);
    // Report value 0 is "None", which leaves no report to carry the image.
    image->setEnabled(f.n(TX_REPORT) != 0);
}

void CSendFax::store(Writer& w, bool forced) {
    if (f.changed || forced) {
        // Forced but unedited: read afresh before writing. With edits pending this is skipped,
        // since load() would overwrite them.
        if (!f.changed) {
            defaults();
            load();
        }
        w.page(QT_TRANSLATE_NOOP("linkprefs", "Send Fax"));
        // The company is in neither item list because it has no device item; this is the only
        // place the page writes it.
        w.rsc_string(OVRSC_SENDER_COMPANY, f.text(kCompany));
        w.rsc_string(OVRSC_SENDER_FAX_NUMBER, f.text(OVAID_UNIT_FAX_NUMBER));
        store_items(w, kStore, f.v);
        if (advanced->f.changed || forced)
            advanced->store(w);
    } else {
        return;
    }
    // The server retries fax jobs with the mirrored redial values.
    std::uint32_t times = 0, interval_min = 0;
    // The read results are kept because the variables start at 0: a failed read would otherwise
    // look like a stored 0 and match a page set to no redialling.
    const bool t = DsaReadRscDword(OVRSC_REDIAL_TIMES, 0, &times) == 0;
    const bool i = DsaReadRscDword(OVRSC_REDIAL_INTERVAL, 0, &interval_min) == 0;
    // Both values are written if either is unreadable or differs. With 3 and 5 mirrored and 3 and
    // 5 on the page nothing is written; changing the interval to 7 writes 3 and 7.
    if (!t || !i || times != f.n(OVAID_REDIAL_TIMES) ||
        interval_min != f.n(OVAID_REDIAL_INTERVAL)) {
        w.rsc_dword(OVRSC_REDIAL_TIMES, f.n(OVAID_REDIAL_TIMES));
        w.rsc_dword(OVRSC_REDIAL_INTERVAL, f.n(OVAID_REDIAL_INTERVAL));
    }
}

} // namespace orvl::linkprefs
