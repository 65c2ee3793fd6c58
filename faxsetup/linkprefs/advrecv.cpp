// The Advanced Receive dialog: speed, error correction, fax/telephone
// switching, manual/automatic switch, remote receive, colour, custom paper
// and the ring-pattern (DRPD) table, by variant.
#include "linkprefs/localization.h"
#include "linkprefs/pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QValidator>

namespace orvl::linkprefs {

// Builds the receive dialog and ties its controls to form values keyed by numeric id. The
// constructor creates the widgets, binds them through f and sorts many of them into groups such as
// switching, manual_auto and drpd. rules() then enables or disables those groups from the current
// values, mode and tray. load() and store() both work from items(), so a setting left out of that
// list is neither read nor written. defaults() changes values only, and the widgets show them
// after the form's sync. The speed list declared here is defined beside the send dialog, and the
// two signatures must stay alike.
std::vector<Row> speed_rows(bool with_33600);

namespace {

enum : std::uint32_t {
    RX_SPEED = 11031,
    RX_ECM = 11032,
    AUX_SWITCH = 11033,
    MAN_AUTO = 11034,
    MAN_AUTO_RING = 11035,
    REMOTE_RX = 11036,
    REMOTE_ID = 11037,
    RING_TONE = 11108,
    LISTEN_TIME = 11109,
    FT_RING_TIME = 11110,
    ANS_SWITCH_TIME = 11111,
    ANS_SWITCH = 11112,
    NO_ANSWER = 11114,
    TONER_SAVER = 11115,
    // First of twenty consecutive ids, four for each of five ring patterns, ending at 11116 + 4 *
    // 4 + 3 = 11135. New ids must stay out of that range.
    DRPD = 11116,
    COLOR_RX = 11162,
    CUSTOM_LENGTH = 11165,
};

} // namespace

// The variant is worked out twice because the base class is initialised before the member that
// keeps it. Enabling set here from the country table is the starting state that rules() records on
// its first run, so it has to be complete before then.
CAdvRecvFax::CAdvRecvFax(std::uint32_t device, QWidget* parent)
    : AdvancedDialog(tr_text("Advanced: Receive Fax"), advanced_receive_variant(loc()), parent),
      variant(advanced_receive_variant(loc())), device_(device) {
    help_topic = 131183;
    const Localization& l = loc();
    add(tr_text("S&peed:"), f.choice(this, RX_SPEED, speed_rows(has_33600(l))));
    add_wide(f.check(this, tr_text("&Error Correction (ECM)"), RX_ECM, 1, 0));
    QCheckBox* saver = f.check(this, tr_text("Ink/Toner &Saver"), TONER_SAVER, 1, 0);
    saver->setVisible(l.model != "P" && l.model != "p");
    add_wide(saver);
    QLabel* label = nullptr;
    QComboBox* listen = f.number(this, LISTEN_TIME, 0, l["UN_RxRingStartTime_MAX"]);
    add(tr_text("Listen Time &before Ringing:"), listen, &label);
    listen->setEnabled(l["UN_RxRingStartTime_DSP"] != 0);
    // Each control joins the group with its label so that both grey out together. The group is
    // filled in this constructor alone, and rules() pairs it by index with the recorded enabling.
    switching.insert(switching.end(), {listen, label});
    QComboBox* ring = f.number(this, FT_RING_TIME, 10, l["UN_RxFTRingTime_RNG_MAX"]);
    add(tr_text("Ring Ti&me:"), ring, &label);
    ring->setEnabled(l["UN_RxFTRingTime_DSP"] != 0);
    switching.insert(switching.end(), {ring, label});
    QComboBox* tone = f.choice(this, RING_TONE,
                               {{QT_TRANSLATE_NOOP("linkprefs", "Standard"), 0},
                                {QT_TRANSLATE_NOOP("linkprefs", "High"), 1}});
    add(tr_text("Ring &Tone:"), tone, &label);
    switching.insert(switching.end(), {tone, label});
    QRadioButton* receive = f.radio(this, tr_text("Recei&ve"), NO_ANSWER, 0);
    QRadioButton* disconnect = f.radio(this, tr_text("&Disconnect"), NO_ANSWER, 1);
    add_wide(receive);
    add_wide(disconnect);
    receive->setEnabled(l["US_RxFTSwitchAction_DSP"] != 0);
    disconnect->setEnabled(l["US_RxFTSwitchAction_DSP"] != 0);
    switching.insert(switching.end(), {receive, disconnect});
    QRadioButton* manual = f.radio(this, tr_text("Ma&nual"), MAN_AUTO, 0);
    QRadioButton* automatic = f.radio(this, tr_text("A&utomatic"), MAN_AUTO, 1);
    add_wide(manual);
    add_wide(automatic);
    QComboBox* auto_time = f.number(this, MAN_AUTO_RING, 1, l["UN_ManAutoFTTime_RNG_MAX"]);
    add(tr_text("&Ring Time:"), auto_time, &label);
    auto_ring = auto_time;
    manual_auto.insert(manual_auto.end(), {manual, automatic, auto_time, label});
    // Checked is written as 2, not 1. Since the off value is 0, a loaded 1 also shows as checked
    // and stays 1 until the user clicks the box.
    add_wide(f.check(this, tr_text("Re&ceive"), REMOTE_RX, 2, 0));
    auto* id = new QLineEdit(this);
    id->setObjectName(QString::number(REMOTE_ID));
    id->setMaxLength(2);
    if (variant != 131)
        id->setValidator(new QIntValidator(0, 99, id));
    // Shown as two digits: 7 appears as "07" and 125 as "25", while the value itself is not
    // reduced. Setting the text from here does not emit textEdited, so a redraw never writes back
    // or marks the form changed.
    f.syncs.push_back([this, id] { id->setText(QString::asprintf("%02u", f.n(REMOTE_ID) % 100)); });
    connect(id, &QLineEdit::textEdited, this, [this](const QString& t) {
        bool ok = false;
        const unsigned n = t.toUInt(&ok);
        // Text that is not a number, including an emptied field, is kept as 0. This matters most
        // for variant 131, where no validator holds the input to digits.
        f.n(REMOTE_ID) = ok ? n : 0;
        f.touch();
    });
    remote_id = id;
    add(variant == 131 ? tr_text("&Identification Number:") : tr_text("&ID Number:"), id);
    if (variant == 128 || variant == 131)
        add_wide(f.check(this, tr_text("Enable Colour Fa&x Reception"), COLOR_RX, 1, 0));
    if (variant == 164) {
        QRadioButton* longer = f.radio(this, tr_text("Long"), CUSTOM_LENGTH, 0);
        QRadioButton* shorter = f.radio(this, tr_text("Short"), CUSTOM_LENGTH, 1);
        add_wide(longer);
        add_wide(shorter);
        custom = {longer, shorter};
        auto* restriction = new QCheckBox(tr_text("Receive Restriction"), this);
        restriction->setObjectName("restriction");
        add_wide(restriction);
    }
    if (variant == 128 || variant == 164) {
        const char* names[5] = {
            QT_TRANSLATE_NOOP("linkprefs", "&Normal"), QT_TRANSLATE_NOOP("linkprefs", "Do&uble"),
            QT_TRANSLATE_NOOP("linkprefs", "&S-S-L"), QT_TRANSLATE_NOOP("linkprefs", "S-&L-S"),
            QT_TRANSLATE_NOOP("linkprefs", "Othe&rs")};
        for (std::uint32_t r = 0; r < 5; ++r) {
            // For the second pattern, r = 1, base is 11120: the check box, then 11121 for the
            // action, 11122 for the fax ID and 11123 for the number. items() and defaults()
            // compute the same offsets.
            const std::uint32_t base = DRPD + 4 * r;
            QCheckBox* on = f.check(this, tr_text(names[r]), base, 1, 0);
            QComboBox* action = f.choice(this, base + 1,
                                         {{QT_TRANSLATE_NOOP("linkprefs", "Fax/Tel"), 2},
                                          {QT_TRANSLATE_NOOP("linkprefs", "Tel"), 0},
                                          {QT_TRANSLATE_NOOP("linkprefs", "Fax"), 1}});
            QLineEdit* fax_id = f.plain_edit(this, base + 2, 24);
            CFilterEdit* number = f.edit(this, base + 3, 20, kFaxNumberChars);
            grid->addWidget(on, row, 0);
            grid->addWidget(action, row, 1);
            grid->addWidget(fax_id, row, 2);
            grid->addWidget(number, row, 3);
            ++row;
            drpd.insert(drpd.end(), {on, action, fax_id, number});
            // The check box is left out of this group because it switches the other three; greyed
            // along with them, it could not turn the row on again.
            drpd_rows[r] = {action, fax_id, number};
            drpd_checks_.push_back(on);
        }
    }
}

// Fixes the stored width of each setting for reading and writing alike. AUX_SWITCH, ANS_SWITCH and
// ANS_SWITCH_TIME have no control in this dialog, but are listed so that their values are still
// loaded and stored.
std::vector<Item> CAdvRecvFax::items() const {
    std::vector<Item> items = {
        u32_item(RX_SPEED),      byte_item(RING_TONE),      u32_item(LISTEN_TIME),
        u32_item(FT_RING_TIME),  u32_item(ANS_SWITCH_TIME), byte_item(RX_ECM),
        byte_item(TONER_SAVER),  byte_item(AUX_SWITCH),     byte_item(COLOR_RX),
        byte_item(ANS_SWITCH),   byte_item(NO_ANSWER),      byte_item(MAN_AUTO),
        u32_item(MAN_AUTO_RING), u32_item(CUSTOM_LENGTH),   u32_item(REMOTE_RX),
        u32_item(REMOTE_ID)};
    if (loc()["UM_DRPD_DSP"])
        for (std::uint32_t r = 0; r < 5; ++r)
            for (Item it : {byte_item(DRPD + 4 * r), u32_item(DRPD + 4 * r + 1),
                            text_item(DRPD + 4 * r + 2, 24), text_item(DRPD + 4 * r + 3, 20)})
                items.push_back(it);
    return items;
}

void CAdvRecvFax::defaults() {
    const Localization& l = loc();
    f.n(RX_SPEED) = has_33600(l) ? 5 : 4;
    f.n(RX_ECM) = 1;
    f.n(TONER_SAVER) = l["US_TonerSave_DEF"];
    f.n(LISTEN_TIME) = l["UN_RxRingStartTime_DEF"];
    f.n(FT_RING_TIME) = l["UN_RxFTRingTime_DEF"];
    f.n(RING_TONE) = 1;
    f.n(NO_ANSWER) = 0;
    f.n(MAN_AUTO) = l["US_ManAutoSW_DEF"];
    f.n(MAN_AUTO_RING) = l["UN_ManAutoFTTime_DEF"];
    // Uses 2 for on, the value the check box itself writes.
    f.n(REMOTE_RX) = l["UM_RemoteRx_DEF"] ? 2 : 0;
    f.n(REMOTE_ID) = 25;
    f.n(COLOR_RX) = 1;
    f.n(CUSTOM_LENGTH) = 0;
    f.n(AUX_SWITCH) = 0;
    f.n(ANS_SWITCH) = l["US_AnsFaxSW_DEF"];
    f.n(ANS_SWITCH_TIME) = l["UN_AnsFaxSWTime_DEF"];
    for (std::uint32_t r = 0; r < 5; ++r) {
        f.n(DRPD + 4 * r) = 0;
        // Only the second pattern, Double, starts with the action Fax (1); the others start with
        // Tel (0).
        f.n(DRPD + 4 * r + 1) = r == 1 ? 1 : 0;
        f.text(DRPD + 4 * r + 2).clear();
        f.text(DRPD + 4 * r + 3).clear();
    }
}

void CAdvRecvFax::load() {
    // Has to come before load_items(), or it would overwrite the ID just read.
    f.n(REMOTE_ID) = 25;
    load_items(device_, items(), f.v);
}

void CAdvRecvFax::store(Writer& w) {
    store_items(w, items(), f.v);
}

void CAdvRecvFax::rules() {
    const Localization& l = loc();
    auto_ring->setEnabled(f.n(MAN_AUTO) == 1);
    remote_id->setEnabled(f.n(REMOTE_RX) != 0);
    for (QWidget* w : custom)
        w->setEnabled(tray == 3);
    // Each opening starts from the country's enabling, so a mode chosen
    // before leaves nothing disabled behind it.
    if (switching_base_.size() != switching.size()) {
        // Recorded once: the first call finds 0 entries against the group's 8, and later calls
        // find the sizes equal. Recording again after a mode had greyed the group would take that
        // state for the country's own. A null widget is entered as false to keep the indexes
        // aligned.
        switching_base_.clear();
        for (QWidget* w : switching)
            switching_base_.push_back(w && w->isEnabled());
    }
    for (std::size_t i = 0; i < switching.size(); ++i)
        if (switching[i])
            switching[i]->setEnabled(switching_base_[i]);
    for (std::uint32_t r = 0; r < 5; ++r)
        for (QWidget* w : drpd_rows[r])
            w->setEnabled(f.n(DRPD + 4 * r) != 0);
    // The mode step below may have greyed these boxes on an earlier call, so they are opened again
    // before it runs.
    for (QWidget* w : drpd_checks_)
        w->setEnabled(true);
    // The receive mode decides last.
    for (QWidget* w : manual_auto)
        if (w)
            w->setEnabled(mode == 5 && (w != auto_ring || f.n(MAN_AUTO) == 1));
    // Modes 1, 3, 5 and 6 grey the switching group, and every mode up to 6 except 2 greys the ring
    // patterns. Mode 5 therefore leaves the manual/automatic controls open and closes both other
    // groups, while mode 2 keeps the states set above. This must follow the steps that enable
    // widgets, or they would undo it.
    if (mode <= 6) {
        const bool off = mode == 1 || mode == 3 || mode == 5 || mode == 6;
        if (off)
            for (QWidget* w : switching)
                if (w)
                    w->setEnabled(false);
        if (mode != 2)
            for (QWidget* w : drpd)
                w->setEnabled(false);
    }
    (void)l;
}

} // namespace orvl::linkprefs
