// The Advanced Send dialog: transmission options, and by variant the R-key
// line, the phone lock, and the M-key or E-key codes.
#include "linkprefs/localization.h"
#include "linkprefs/pages.h"
#include "linkprefs/password.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace orvl::linkprefs {

namespace {

// Builds the send dialog, whose optional blocks depend on the variant, and moves its settings
// between the form and the device or writer. Most controls are bound by the form helpers; the
// heading position, the phone lock and the M-key access code are wired by hand because they need
// more than one value, a password check or text data. items() decides from the country table which
// settings are loaded and stored, while the constructor decides which widgets exist. rules()
// therefore tests the optional widget pointers before it adjusts their enabling.
enum : std::uint32_t {
    OFF_HOOK_ALARM = 11011,
    TX_SPEED = 11018,
    PAUSE = 11019,
    TX_ECM = 11020,
    AUTO_START = 11021,
    TTI_POSITION = 11022,
    TTI_MARK = 11023,
    TX_ERROR_RESEND = 11024,
    RESEND_FROM = 11025,
    ERASE_FAILED = 11026,
    CONTRAST = 11107,
    PBX_TYPE = 11137,
    CONNECT = 11138,
    MKEY_USE = 11139,
    LOCK_PASSWORD = 11140,
    PHONE_LOCK = 11141,
    TTI_OFF = 11143,
    ACCESS_CODE = 11149,
    ID_CODE = 11150,
    PBX_PREFIX = 11151,
    COLOR_DIRECT = 11167,
};

// Marks the "Off" row in the position list and is never stored as a position. It has to differ
// from the real positions 0 and 1, because the handler tells the rows apart by this value.
constexpr std::uint32_t kHeadingOff = 0xFFFF;

} // namespace

// Fastest first, with the stored code beside each speed. Codes are matched by value and not by
// row: without 33600, the code 4 for 14400 sits at index 0. Both dialogs use 5 or 4 as the default
// speed, so that code must remain in the list for the same has_33600() answer.
std::vector<Row> speed_rows(bool with_33600) {
    std::vector<Row> rows;
    if (with_33600)
        rows.push_back({"33600", 5});
    for (Row r : {Row{"14400", 4}, Row{"9600", 3}, Row{"7200", 2}, Row{"4800", 1}, Row{"2400", 0}})
        rows.push_back(r);
    return rows;
}

CAdvSendFax::CAdvSendFax(std::uint32_t device, QWidget* parent)
    : AdvancedDialog(tr_text("Advanced: Send Fax"), advanced_send_variant(loc()), parent),
      variant(advanced_send_variant(loc())), device_(device) {
    help_topic = 131182;
    const Localization& l = loc();
    add(tr_text("S&peed:"), f.choice(this, TX_SPEED, speed_rows(has_33600(l))));
    QLabel* label = nullptr;
    QComboBox* pause =
        f.number(this, PAUSE, l["UN_MIDPauseSet_RNG_MIN"], l["UN_MIDPauseSet_RNG_MAX"]);
    add(tr_text("Pause &Duration:"), pause, &label);
    pause->setEnabled(l["UN_MIDPauseSet_DSP"] != 0);
    label->setEnabled(l["UN_MIDPauseSet_DSP"] != 0);
    add_wide(f.check(this, tr_text("&Error Correction (ECM)"), TX_ECM, 1, 0));
    add_wide(f.check(this, tr_text("Auto &Start Send"), AUTO_START, 1, 0));
    QCheckBox* alarm = f.check(this, tr_text("Off-Hook &Alarm"), OFF_HOOK_ALARM, 1, 0);
    alarm->setEnabled(l["US_OffHookAlarm_DSP"] != 0);
    add_wide(alarm);
    add(tr_text("&Contrast:"), f.choice(this, CONTRAST,
                                        {{QT_TRANSLATE_NOOP("linkprefs", "Standard"), 1},
                                         {QT_TRANSLATE_NOOP("linkprefs", "Darker"), 2},
                                         {QT_TRANSLATE_NOOP("linkprefs", "Lighter"), 0}}));
    QCheckBox* colour = f.check(this, tr_text("Co&lour Direct Tx"), COLOR_DIRECT, 1, 0);
    colour->setVisible(l["US_ColorDirectTx_DSP"] != 0);
    add_wide(colour);
    // Heading position, with "Off (No Headings)" first where the country has it.
    auto* position = new QComboBox(this);
    position->setObjectName(QString::number(TTI_POSITION));
    std::vector<Row> rows;
    if (l["US_TTIOnOff_DSP"])
        rows.push_back({QT_TRANSLATE_NOOP("linkprefs", "Off (No Headings)"), kHeadingOff});
    rows.push_back({QT_TRANSLATE_NOOP("linkprefs", "Outside Image Area"), 0});
    rows.push_back({QT_TRANSLATE_NOOP("linkprefs", "Inside Image Area"), 1});
    // One list shows two values. With TTI_OFF set and TTI_POSITION 1, the "Off" row is selected if
    // the country has it, otherwise "Inside Image Area". Reading rows[0] needs no size check, as
    // two rows are added unconditionally. The rows are captured by copy because the local vector
    // is gone when a sync runs.
    f.syncs.push_back([this, position, rows] {
        FillChoiceCombo(position, rows,
                        f.n(TTI_OFF) && rows[0].value == kHeadingOff ? kHeadingOff
                                                                     : f.n(TTI_POSITION));
    });
    connect(position, QOverload<int>::of(&QComboBox::activated), this, [this, position](int i) {
        const std::uint32_t v = position->itemData(i).toUInt();
        if (v == kHeadingOff) {
            // TTI_POSITION is left alone, so the earlier position is still there when headings are
            // turned off.
            f.n(TTI_OFF) = 1;
        } else {
            f.n(TTI_OFF) = 0;
            f.n(TTI_POSITION) = v;
        }
        f.touch();
    });
    add(tr_text("Posi&tion:"), position);
    mark = f.choice(this, TTI_MARK,
                    {{QT_TRANSLATE_NOOP("linkprefs", "Fax Number"), 0},
                     {QT_TRANSLATE_NOOP("linkprefs", "Telephone Number"), 1}});
    add(tr_text("&Mark Faxes With:"), mark);
    if (variant != 125) {
        add_wide(new QLabel(tr_text("Connect to:"), this));
        add_wide(f.radio(this, tr_text("PST&N"), CONNECT, 0));
        add_wide(f.radio(this, tr_text("P&BX"), CONNECT, 1));
        std::vector<Row> kinds = {{QT_TRANSLATE_NOOP("linkprefs", "Prefix"), 0},
                                  {QT_TRANSLATE_NOOP("linkprefs", "Hooking"), 1},
                                  {QT_TRANSLATE_NOOP("linkprefs", "Earth Connection"), 2}};
        // Keeps the first kinds only: a count of 2 leaves Prefix and Hooking. The clamp stops a
        // count above 3 from adding blank rows and a negative one from becoming a huge size. Kinds
        // are cut from the end, so their order matters.
        kinds.resize(std::size_t(std::clamp(l["UM_RKeyPBX_OPT_CNT"], 0, 3)));
        pbx = f.choice(this, PBX_TYPE, kinds);
        add(tr_text("PB&X:"), pbx);
        prefix = f.edit(this, PBX_PREFIX, 19, kPbxPrefixChars);
        add(tr_text("Pre&fix:"), prefix);
        // Not made with f.radio(), which would write the value on the click. Here the click goes
        // through lock_clicked(), which may first ask for the password.
        auto* lock = new QRadioButton(tr_text("Loc&k"), this);
        lock->setObjectName("lock");
        auto* unlock = new QRadioButton(tr_text("&Unlock"), this);
        unlock->setObjectName("unlock");
        lock_button = lock;
        unlock_button = unlock;
        add_wide(lock);
        add_wide(unlock);
        // Any value other than 1 shows as unlocked. Setting the buttons from code does not emit
        // clicked, so a redraw cannot bring up the password question.
        f.syncs.push_back([this, lock, unlock] {
            lock->setChecked(f.n(PHONE_LOCK) == 1);
            unlock->setChecked(f.n(PHONE_LOCK) != 1);
        });
        connect(lock, &QRadioButton::clicked, this, [this] { lock_clicked(true); });
        connect(unlock, &QRadioButton::clicked, this, [this] { lock_clicked(false); });
        auto* change = new QPushButton(tr_text("Change Pass&word"), this);
        change->setObjectName("password");
        add_wide(change);
        connect(change, &QPushButton::clicked, this, [this] { change_password(); });
    }
    if (variant == 135) {
        add_wide(f.check(this, tr_text("Use M-Ke&y"), MKEY_USE, 1, 0));
        auto* access = new QComboBox(this);
        access->setObjectName(QString::number(ACCESS_CODE));
        access->addItem(tr_text("132"), QString("132"));
        access->addItem(tr_text("131P"), QString("131P"));
        f.syncs.push_back([this, access] {
            // A stored code that is neither "132" nor "131P" gives index -1, which leaves the list
            // blank and the stored text untouched until the user picks a row.
            access->setCurrentIndex(access->findData(QString::fromStdString(f.text(ACCESS_CODE))));
        });
        connect(access, QOverload<int>::of(&QComboBox::activated), this, [this, access](int i) {
            f.text(ACCESS_CODE) = access->itemData(i).toString().toStdString();
            f.touch();
        });
        mkey_access = access;
        add(tr_text("Access C&ode:"), access);
        mkey_id = f.edit(this, ID_CODE, 20, kMKeyChars, true);
        add(tr_text("&ID Code:"), mkey_id);
    } else if (variant == 136) {
        // The E-key block reuses the M-key ids for its use flag, access code and ID code. Only one
        // of the two blocks is ever built, but the text lengths and allowed characters differ
        // between them.
        add_wide(f.check(this, tr_text("Use E-Ke&y"), MKEY_USE, 1, 0));
        ekey_access = f.edit(this, ACCESS_CODE, 15, kEKeyChars, true);
        add(tr_text("Access C&ode:"), ekey_access);
        ekey_id = f.edit(this, ID_CODE, 13, kEKeyChars, true);
        add(tr_text("&ID Code:"), ekey_id);
    }
}

// TX_ERROR_RESEND, RESEND_FROM and ERASE_FAILED have no control in this dialog, yet they travel
// with its settings and must stay listed to be loaded and stored. The key codes are considered
// only inside the R-key condition, so a country without UM_RKey_DSP transfers none of them.
std::vector<Item> CAdvSendFax::items() const {
    const Localization& l = loc();
    std::vector<Item> items = {
        u32_item(TX_SPEED),     u32_item(PAUSE),           byte_item(TX_ECM),
        byte_item(AUTO_START),  byte_item(OFF_HOOK_ALARM), u32_item(CONTRAST),
        u32_item(TTI_POSITION), byte_item(TTI_OFF),        byte_item(TX_ERROR_RESEND),
        u32_item(RESEND_FROM),  byte_item(ERASE_FAILED),   u32_item(TTI_MARK)};
    if (l["US_ColorDirectTx_DSP"])
        items.push_back(byte_item(COLOR_DIRECT));
    if (l["UM_RKey_DSP"]) {
        for (Item it : {u32_item(PHONE_LOCK), text_item(LOCK_PASSWORD, 4), u32_item(CONNECT),
                        u32_item(PBX_TYPE), text_item(PBX_PREFIX, 20)})
            items.push_back(it);
        if (l["UM_MKey_DSP"])
            for (Item it : {u32_item(MKEY_USE), text_item(ACCESS_CODE, 4), text_item(ID_CODE, 20)})
                items.push_back(it);
        if (l["UM_EKey_DSP"])
            for (Item it : {u32_item(MKEY_USE), text_item(ACCESS_CODE, 15), text_item(ID_CODE, 13)})
                items.push_back(it);
    }
    return items;
}

void CAdvSendFax::defaults() {
    const Localization& l = loc();
    f.n(TX_SPEED) = has_33600(l) ? 5 : 4;
    f.n(PAUSE) = l["UN_MIDPauseSet_DEF"];
    f.n(TX_ECM) = 1;
    f.n(AUTO_START) = 1;
    f.n(OFF_HOOK_ALARM) = 1;
    f.n(CONTRAST) = 1;
    f.n(COLOR_DIRECT) = 0;
    f.n(TTI_POSITION) = l["US_TTIPosition_DEF"];
    f.n(TTI_OFF) = 0;
    f.n(TTI_MARK) = 0;
    // The country value is reversed here: 0 gives 1 and anything else gives 0. ERASE_FAILED below
    // is copied as it stands.
    f.n(TX_ERROR_RESEND) = l["US_TxErrResend_DEF"] == 0 ? 1 : 0;
    f.n(RESEND_FROM) = l["UM_ResendTxFrom_DEF"];
    f.n(ERASE_FAILED) = l["US_EraseFailTx_DEF"];
    f.n(CONNECT) = 0;
    f.n(PBX_TYPE) = l["UM_RKeyPBX_DEF"];
    f.text(PBX_PREFIX) = l.pbx_prefix;
    f.n(PHONE_LOCK) = 0;
    f.text(LOCK_PASSWORD).clear();
    // "132" is a row of the M-key access list, so the reset leaves a visible choice, and rules()
    // closes the ID field for it. With an E-key, only the use flag is reset.
    if (variant != 136 && !l["UM_EKey_DSP"]) {
        f.n(MKEY_USE) = 0;
        f.text(ACCESS_CODE) = "132";
        f.text(ID_CODE).clear();
    } else {
        f.n(MKEY_USE) = 0; // the E-key codes stay
    }
}

void CAdvSendFax::load() {
    load_items(device_, items(), f.v);
}

void CAdvSendFax::store(Writer& w) {
    store_items(w, items(), f.v);
}

void CAdvSendFax::rules() {
    const Localization& l = loc();
    mark->setEnabled(f.n(TTI_OFF) == 0);
    // Testing pbx is enough for prefix too, since both are created in the same block. The prefix
    // field opens only for a PBX connection of type 0, Prefix.
    if (pbx) {
        const bool is_pbx = f.n(CONNECT) == 1;
        pbx->setEnabled(is_pbx && l["UM_RKeyPBX_DSP"] != 0);
        prefix->setEnabled(is_pbx && f.n(PBX_TYPE) == 0);
    }
    if (mkey_access) {
        mkey_access->setEnabled(f.n(MKEY_USE) != 0);
        // Follows the access code alone: "131P" opens the ID field and "132" closes it.
        mkey_id->setEnabled(f.text(ACCESS_CODE) != "132");
    }
    if (ekey_access) {
        ekey_access->setEnabled(f.n(MKEY_USE) != 0);
        ekey_id->setEnabled(f.n(MKEY_USE) != 0);
    }
}

// Locking and unlocking both ask for the password when one is set; with an empty password the
// change goes straight through. A click on the state already held returns before any question.
void CAdvSendFax::lock_clicked(bool lock) {
    const std::uint32_t want = lock ? 1 : 0;
    if (f.n(PHONE_LOCK) == want)
        return;
    const std::string& password = f.text(LOCK_PASSWORD);
    if (!password.empty() && !ask_password(this, 137, password)) {
        // The click has already moved the button on screen while PHONE_LOCK kept its old value.
        // Redrawing from the values puts the buttons back after a refusal.
        f.sync();
        return;
    }
    f.n(PHONE_LOCK) = want;
    f.touch();
    f.sync();
}

void CAdvSendFax::change_password() {
    // The old password must be confirmed first, unless it is empty. Giving up at either question
    // leaves the stored one unchanged. No sync follows, because no control displays this value.
    const std::string old = f.text(LOCK_PASSWORD);
    if (!old.empty() && !ask_password(this, 138, old))
        return;
    std::string fresh;
    if (!ask_new_password(this, &fresh))
        return;
    f.text(LOCK_PASSWORD) = fresh;
    f.touch();
}

} // namespace orvl::linkprefs
