// The Preferences page: date format, display language, telephone, volumes,
// bottom margin and activity report.
#include "linkprefs/localization.h"
#include "linkprefs/pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

namespace orvl::linkprefs {

namespace {

// Shows and stores the device's general preferences. Values start from the localization defaults,
// are overlaid with what the device holds, and are then bound to the controls by item id, so load,
// display and store all meet in the same value set. The country's localization keys also decide
// how many display languages are offered and whether that row is visible. The constructor loads
// before it builds the controls and shows the values last, because rules() uses the language
// control.
enum : std::uint32_t {
    VOL_ALARM = 11012,
    VOL_KEYPAD = 11013,
    DATE_FORMAT = 11014,
    LANGUAGE = 11015,
    ACTIVITY_REPORT = 11041,
    VOL_RING = 11100,
    VOL_SPEAKER = 11101,
    BOTTOM_MARGIN = 11161,
};

// One list serves both load and store, so an item added here is read and written alike. The helper
// chosen sets the item's width: the telephone flag is a byte, the others are 32 bits.
const std::vector<Item> kItems = {byte_item(OVAID_TEL_ATTACHED),
                                  u32_item(VOL_RING),
                                  u32_item(VOL_SPEAKER),
                                  u32_item(VOL_ALARM),
                                  u32_item(VOL_KEYPAD),
                                  u32_item(DATE_FORMAT),
                                  u32_item(LANGUAGE),
                                  u32_item(ACTIVITY_REPORT),
                                  u32_item(BOTTOM_MARGIN)};

// The order matters: the constructor offers a prefix of this table, so a language can only be
// offered together with those before it. QT_TRANSLATE_NOOP only marks the text for translation and
// leaves the English source in the table.
const std::vector<Row> kLanguages = {{QT_TRANSLATE_NOOP("linkprefs", "English"), 1},
                                     {QT_TRANSLATE_NOOP("linkprefs", "French"), 2},
                                     {QT_TRANSLATE_NOOP("linkprefs", "Spanish"), 3},
                                     {QT_TRANSLATE_NOOP("linkprefs", "German"), 4},
                                     {QT_TRANSLATE_NOOP("linkprefs", "Italian"), 5},
                                     {QT_TRANSLATE_NOOP("linkprefs", "Dutch"), 6},
                                     {QT_TRANSLATE_NOOP("linkprefs", "Finnish"), 7},
                                     {QT_TRANSLATE_NOOP("linkprefs", "Portuguese"), 8},
                                     {QT_TRANSLATE_NOOP("linkprefs", "Norwegian"), 9},
                                     {QT_TRANSLATE_NOOP("linkprefs", "Swedish"), 10},
                                     {QT_TRANSLATE_NOOP("linkprefs", "Danish"), 11},
                                     {QT_TRANSLATE_NOOP("linkprefs", "Slovenian"), 12},
                                     {QT_TRANSLATE_NOOP("linkprefs", "Czech"), 13},
                                     {QT_TRANSLATE_NOOP("linkprefs", "Hungarian"), 14}};

// "Off" must stay first, since the ring volume skips the first row to leave it out.
const std::vector<Row> kLevels = {{QT_TRANSLATE_NOOP("linkprefs", "Off"), 0},
                                  {QT_TRANSLATE_NOOP("linkprefs", "Minimum"), 1},
                                  {QT_TRANSLATE_NOOP("linkprefs", "Medium"), 2},
                                  {QT_TRANSLATE_NOOP("linkprefs", "Maximum"), 3}};

} // namespace

CPreference::CPreference(std::uint32_t dev, QWidget* parent)
    : SetupPage(dev, tr_text("Preferences"), 166, parent) {
    const Localization& l = loc();
    // defaults() does not cover this value, so it gets its starting 0 here, before the device is
    // read.
    f.n(OVAID_TEL_ATTACHED) = 0;
    load();
    add(tr_text("&Date Format:"), f.choice(this, DATE_FORMAT,
                                           {{QT_TRANSLATE_NOOP("linkprefs", "YYYY MM/DD"), 0},
                                            {QT_TRANSLATE_NOOP("linkprefs", "MM/DD/YYYY"), 1},
                                            {QT_TRANSLATE_NOOP("linkprefs", "DD/MM YYYY"), 2}}));
    const int count = l["UM_DispLanguage_OPT_CNT"];
    // The count is clamped to 0 to 14, the size of the table. A key of 6 offers English to Dutch,
    // -1 offers nothing and 20 offers all 14; without the clamp the end iterator could fall
    // outside the table.
    std::vector<Row> languages(kLanguages.begin(),
                               kLanguages.begin() + std::min<size_t>(std::max(count, 0), 14));
    language = f.choice(this, LANGUAGE, languages);
    add(tr_text("Display &Language:"), language, &language_label);
    add({}, f.check(this, tr_text("&Telephone Attached to Unit"), OVAID_TEL_ATTACHED, 1, 0));
    // Starts at the second level, so the ring offers Minimum to Maximum but not Off, unlike the
    // three volumes below.
    add(tr_text("&Incoming Ring:"), f.choice(this, VOL_RING, {kLevels.begin() + 1, kLevels.end()}));
    add(tr_text("&Keypad:"), f.choice(this, VOL_KEYPAD, kLevels));
    add(tr_text("&Alarm:"), f.choice(this, VOL_ALARM, kLevels));
    add(tr_text("&Speaker:"), f.choice(this, VOL_SPEAKER, kLevels));
    add(tr_text("&Bottom Margin:"), f.choice(this, BOTTOM_MARGIN,
                                             {{QT_TRANSLATE_NOOP("linkprefs", "Smaller"), 0},
                                              {QT_TRANSLATE_NOOP("linkprefs", "Normal"), 1}}));
    // The two values are in the opposite order to the telephone box above: 0 comes first here, and
    // 0 is also what defaults() sets.
    add({}, f.check(this, tr_text("Print Activity &Report Automatically"), ACTIVITY_REPORT, 0, 1));
    show_values();
}

void CPreference::defaults() {
    const Localization& l = loc();
    f.n(DATE_FORMAT) = l["UM_DateForm_DEF"];
    f.n(LANGUAGE) = l["UM_DispLanguage_DEF"];
    f.n(VOL_RING) = l["UM_CallingVol_DEF"];
    f.n(VOL_KEYPAD) = l["UM_KeypadVol_DEF"];
    f.n(VOL_ALARM) = l["UM_AlarmVol_DEF"];
    f.n(VOL_SPEAKER) = l["UM_LineMonitorVol_DEF"];
    // The bottom margin and the activity report have fixed defaults, the same for every country.
    f.n(BOTTOM_MARGIN) = 1;
    f.n(ACTIVITY_REPORT) = 0;
}

void CPreference::load() {
    // Defaults come first so that the device's values land on top of them; the other order would
    // wipe what was read.
    defaults();
    load_items(device, kItems, f.v);
}

void CPreference::rules() {
    // Hides the control and its label together. A hidden language is still part of kItems and is
    // stored with the rest.
    const bool shown = loc()["UM_DispLanguage_DSP"] != 0;
    language->setVisible(shown);
    if (language_label)
        language_label->setVisible(shown);
}

void CPreference::store(Writer& w, bool forced) {
    if (!f.changed && !forced)
        return;
    // A forced store of an unedited page reads the device again first, so it writes fresh values
    // and not those from construction. An edited page must not reload, or the edits would be lost.
    if (!f.changed)
        load();
    w.page(QT_TRANSLATE_NOOP("linkprefs", "Preferences"));
    store_items(w, kItems, f.v);
}

} // namespace orvl::linkprefs
