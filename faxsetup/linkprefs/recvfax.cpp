// The Receive Fax page: paper, reduction, receive mode, rings, where faxes go
// and the reception report; its controls by variant.
#include "linkprefs/localization.h"
#include "linkprefs/pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace orvl::linkprefs {

namespace {

// Builds the Receive Fax page for one of several dialog variants and keeps its values in step with
// the device. The variant decides which paper, reduction and error-handling controls exist, while
// the item list is the same for all variants except for photo ink, which depends on a localization
// key. Receive mode and ring setting drive the enabling in rules(). The page owns the flow of its
// advanced dialog: it hands over mode and tray before opening it, takes over its changed state
// afterwards and stores it after its own items.
enum : std::uint32_t {
    REDUCE = 11027,
    NOT_READY = 11029,
    TONER_LOW = 11030,
    RX_REPORT = 11040,
    PC_ON = 11102,
    PC_OFF = 11103,
    MODE = 11104,
    RING_COUNT = 11105,
    RING = 11106,
    PAPER = 11142,
    CASSETTE = 11163,
    TRAY = 11164,
    PHOTO_INK = 11166,
};

const std::vector<Row> kPaper = {{QT_TRANSLATE_NOOP("linkprefs", "A4"), 0},
                                 {QT_TRANSLATE_NOOP("linkprefs", "US Letter - 8.5x11"), 1},
                                 {QT_TRANSLATE_NOOP("linkprefs", "US Legal - 8.5x14"), 2}};

// A plain search through the list; it lets each control below name the variants that have it.
bool in(int v, std::initializer_list<int> set) {
    for (int x : set)
        if (x == v)
            return true;
    return false;
}

} // namespace

// The variant is computed twice because the base class needs it as the resource number before the
// member is initialized.
CRecvFax::CRecvFax(std::uint32_t dev, QWidget* parent)
    : SetupPage(dev, tr_text("Receive Fax"), receive_page_variant(loc()), parent),
      variant(receive_page_variant(loc())) {
    const Localization& l = loc();
    advanced = new CAdvRecvFax(dev, this);
    advanced->defaults();
    defaults();
    // load() here does not set defaults itself, so defaults() must run before it.
    load();
    if (in(variant, {130, 142, 162, 168}))
        add(tr_text("&Paper Size:"), f.choice(this, PAPER, kPaper));
    // This variant chooses paper separately for cassette and tray, in place of the single paper
    // size. The cassette is limited to the first two sizes; the tray also takes Legal and custom
    // paper.
    if (variant == 165) {
        add(tr_text("Casse&tte:"), f.choice(this, CASSETTE, {kPaper[0], kPaper[1]}));
        add(tr_text("T&ray:"), f.choice(this, TRAY,
                                        {kPaper[0],
                                         kPaper[1],
                                         kPaper[2],
                                         {QT_TRANSLATE_NOOP("linkprefs", "Custom Paper"), 3}}));
    }
    if (in(variant, {130, 165, 168}))
        add(tr_text("&Reduce to Fit Paper:"),
            f.choice(this, REDUCE,
                     {{QT_TRANSLATE_NOOP("linkprefs", "Off"), 0},
                      {QT_TRANSLATE_NOOP("linkprefs", "Fit Height to Paper Size"), 1},
                      {QT_TRANSLATE_NOOP("linkprefs", "Fit Height & Width to Paper Size"), 2}}));
    else
        add({}, f.check(this, tr_text("&Reduce to Fit Paper"), REDUCE, 2, 0));
    // The numbers are the stored mode values, not row positions: the third row stores 5 and the
    // fourth 6. Modes 2 and 4 are added only where the localization keys offer them.
    std::vector<Row> modes = {
        {QT_TRANSLATE_NOOP("linkprefs", "Fax Telephone Switching (FaxTel)"), 0},
        {QT_TRANSLATE_NOOP("linkprefs", "Dedicated Fax Receive (FaxOnly)"), 1},
        {QT_TRANSLATE_NOOP("linkprefs", "Manual Receive (Manual)"), 5},
        {QT_TRANSLATE_NOOP("linkprefs", "Answering Machine Mode (AnsMode)"), 6}};
    if (l["UM_DRPD_DSP"])
        modes.push_back({QT_TRANSLATE_NOOP("linkprefs", "Distinct Ring Pattern Detect (DRPD)"), 2});
    if (l["UM_RxMode_OPT_3"] == 4)
        modes.push_back({QT_TRANSLATE_NOOP("linkprefs", "NET. Switch"), 4});
    add(tr_text("Receive &Mode:"), f.choice(this, MODE, modes));
    // Silent receive and ringing share one item: RING at 0 is silent, and rules() then disables
    // the number of rings.
    silent = f.check(this, tr_text("&Silent Receive"), RING, 0, 1);
    add({}, silent);
    rings = f.number(this, RING_COUNT, 1, l["UN_RxRingCount_RNG_MAX"]);
    add(tr_text("&Number of Rings:"), rings);
    add(tr_text("When &Computer is On:"),
        f.choice(this, PC_ON,
                 {{QT_TRANSLATE_NOOP("linkprefs", "Send to PC"), 0},
                  {QT_TRANSLATE_NOOP("linkprefs", "Print Fax"), 1}}));
    add(tr_text("When Computer is &Off:"),
        f.choice(this, PC_OFF,
                 {{QT_TRANSLATE_NOOP("linkprefs", "Print Fax"), 1},
                  {QT_TRANSLATE_NOOP("linkprefs", "Save in Memory"), 0}}));
    if (in(variant, {130, 162, 165, 168}))
        add(variant == 162 ? tr_text("&When Out of Paper:") : tr_text("&When Device is not ready:"),
            f.choice(this, NOT_READY,
                     {{QT_TRANSLATE_NOOP("linkprefs", "Receive in Memory"), 0},
                      {QT_TRANSLATE_NOOP("linkprefs", "No Receive"), 1}}));
    if (in(variant, {142, 162, 165}))
        add(tr_text("When &Toner is Low:"),
            f.choice(this, TONER_LOW,
                     {{QT_TRANSLATE_NOOP("linkprefs", "Hold in Memory"), 0},
                      {QT_TRANSLATE_NOOP("linkprefs", "Continue printing"), 1}}));
    if (in(variant, {130, 168})) {
        photo = f.check(this, tr_text("Photo &Ink Print"), PHOTO_INK, 1, 0);
        add({}, photo);
        // The box is created even when the country does not offer photo ink, and is only hidden;
        // the same key keeps its item out of load and store.
        photo->setVisible(l["US_PhotoInkPrint_DSP"] != 0);
    }
    add(tr_text("Prin&t:"), f.choice(this, RX_REPORT,
                                     {{QT_TRANSLATE_NOOP("linkprefs", "None"), 0},
                                      {QT_TRANSLATE_NOOP("linkprefs", "Only Errors"), 1},
                                      {QT_TRANSLATE_NOOP("linkprefs", "Every trans."), 2}}));
    auto* defaults_button = new QPushButton(tr_text("Use &Defaults"), this);
    defaults_button->setObjectName("defaults");
    add({}, defaults_button);
    connect(defaults_button, &QPushButton::clicked, this, [this] {
        defaults();
        advanced->defaults();
        // Marks the dialog's defaults as unsaved edits. Otherwise opening it would reload the
        // device's values over them, and an unforced store would skip them.
        advanced->f.changed = true;
        show_values();
        mark_changed();
    });
    auto* adv = new QPushButton(tr_text("&Advanced..."), this);
    adv->setObjectName("advanced");
    add({}, adv);
    connect(adv, &QPushButton::clicked, this, [this] {
        // Copies the page's current choices, saved or not, so the dialog works with what the user
        // sees here. It must happen before run(), which applies the dialog's rules.
        advanced->mode = f.n(MODE);
        advanced->tray = f.n(TRAY);
        // Reads the device only while the dialog has no pending edits; reloading later would
        // discard changes accepted earlier but not yet stored.
        if (!advanced->f.changed)
            advanced->load();
        advanced->run();
        // run() leaves the flag set even after Cancel, so a cancelled dialog with edits still
        // marks the page.
        if (advanced->f.changed)
            mark_changed();
    });
    show_values();
}

std::vector<Item> CRecvFax::items() const {
    // Items without a control on this variant are listed too, so a page with no tray box still
    // loads and stores the tray value.
    std::vector<Item> items = {u32_item(PAPER),     u32_item(CASSETTE),  u32_item(TRAY),
                               u32_item(REDUCE),    byte_item(RING),     u32_item(RING_COUNT),
                               u32_item(PC_ON),     u32_item(PC_OFF),    u32_item(MODE),
                               u32_item(RX_REPORT), u32_item(NOT_READY), u32_item(TONER_LOW)};
    if (loc()["US_PhotoInkPrint_DSP"])
        items.push_back(byte_item(PHOTO_INK));
    return items;
}

void CRecvFax::defaults() {
    const Localization& l = loc();
    // Page, cassette and tray all start from the same paper default.
    f.n(PAPER) = f.n(CASSETTE) = f.n(TRAY) = l["UM_PaperSize_DEF"];
    f.n(REDUCE) = 1;
    f.n(MODE) = l["UM_RxMode_DEF"];
    f.n(RING) = l["US_IncomingRing_DEF"];
    f.n(RING_COUNT) = 2;
    f.n(PC_ON) = 1;
    f.n(PC_OFF) = 1;
    f.n(NOT_READY) = 0;
    f.n(TONER_LOW) = 0;
    f.n(PHOTO_INK) = l["US_PhotoInkPrint_DSP"] ? 1 : 0;
    f.n(RX_REPORT) = l["UM_RxReport_DEF"];
}

void CRecvFax::load() {
    load_items(device, items(), f.v);
}

void CRecvFax::rules() {
    const std::uint32_t mode = f.n(MODE);
    // Ringing matters only in modes 0 and 1. In mode 5 both controls are disabled; in mode 0 with
    // RING at 0 the silent box stays usable but the ring count is disabled. The count also needs
    // its localization key to be nonzero.
    if (mode != 0 && mode != 1) {
        silent->setEnabled(false);
        rings->setEnabled(false);
    } else {
        silent->setEnabled(true);
        rings->setEnabled(f.n(RING) != 0 && loc()["UN_RxRingCount_DSP"] != 0);
    }
}

void CRecvFax::store(Writer& w, bool forced) {
    if (!f.changed && !forced)
        return;
    // Only a forced store of an unedited page gets here: its values are rebuilt from defaults and
    // device, while pending edits are left alone.
    if (!f.changed) {
        defaults();
        load();
    }
    w.page(QT_TRANSLATE_NOOP("linkprefs", "Receive Fax"));
    std::vector<Item> order = {u32_item(PAPER),     u32_item(CASSETTE),  u32_item(TRAY),
                               u32_item(REDUCE),    byte_item(RING),     u32_item(RING_COUNT),
                               u32_item(PC_ON),     u32_item(PC_OFF),    u32_item(MODE),
                               u32_item(RX_REPORT), u32_item(NOT_READY), u32_item(TONER_LOW)};
    if (loc()["US_PhotoInkPrint_DSP"])
        order.push_back(byte_item(PHOTO_INK));
    store_items(w, order, f.v);
    // The advanced values follow the page's own items. Edits made there also mark the page, so an
    // unforced store does not return early and miss them.
    if (advanced->f.changed || forced)
        advanced->store(w);
}

} // namespace orvl::linkprefs
