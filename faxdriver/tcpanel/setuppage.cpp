// The Fax Setup page: paper, quality, orientation and colour written into
// the working device mode when the sheet is confirmed.
#include "tcpanel/setuppage.h"

#include "tcpanel/panelmessages.h"
#include "tcraster/devmode.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace orvl::tcpanel {

using namespace faxdevmode;

namespace {

// The row order matters: the paper list stores row numbers as item data, and the constructor maps
// the sizes 1, 5 and 9 to rows 0, 1 and 2. Measures are in hundredths of a millimetre, so 21590 is
// 215.9 mm.
constexpr PaperRecord kPapers[] = {
    {10, "Letter Paper", 21590, 27940, 640, 300, 20320, 25987, 1},
    {12, "Legal Paper", 21590, 35560, 640, 300, 20320, 33607, 5},
    {11, "A4 Paper", 20998, 29698, 340, 300, 20320, 27747, 9},
};
// A help topic is this base plus the number that is a control's object name: 112 gives 0x812D0070.
constexpr uint32_t kHelpBase = 0x812D0000;

// The reserved private fields kept by the page, remembered when a page is
// shown and written back when one is applied (one pair for the process).
uint16_t g_reserved190 = 0, g_reserved216 = 0;

// The page's icons: a sheet upright or on its side, black or coloured.
QPixmap page_icon(int id) {
    QPixmap pm(32, 32);
    // A new pixmap has undefined contents, so it is cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    // 8002 is the sheet of 8001 with its sides exchanged. The other ids give a disc, red for 8003
    // and black for the rest.
    if (id == 8001 || id == 8002) {
        const QRect r = id == 8001 ? QRect(8, 2, 16, 27) : QRect(2, 8, 27, 16);
        p.setBrush(Qt::white);
        p.drawRect(r);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("A"));
    } else {
        p.setBrush(id == 8003 ? QColor(220, 40, 40) : QColor(Qt::black));
        p.drawEllipse(4, 4, 24, 24);
    }
    return pm;
}

void set_icon(QLabel* label, int id) {
    label->setPixmap(page_icon(id));
    // A pixmap does not tell which icon it shows, so the id is kept readable on the label.
    label->setProperty("iconId", id);
}

} // namespace

std::span<const PaperRecord> paper_records() {
    return kPapers;
}

FaxSetupPage::FaxSetupPage(FaxDocSetup* setup, bool colour, QWidget* parent)
    : QWidget(parent), setup_(setup), colour_(colour) {
    setObjectName(colour ? QStringLiteral("303") : QStringLiteral("301"));
    setWindowTitle(tr("Vantor Orvella XD FAX Setup"));
    auto* grid = new QGridLayout(this);
    auto* paper_label = new QLabel(tr("Paper Si&ze:"), this);
    paper_ = new QComboBox(this);
    // The object names are numbers because eventFilter() turns them into help topics; a renamed
    // control gets another topic or none.
    paper_->setObjectName(QStringLiteral("112"));
    paper_label->setBuddy(paper_);
    const QString shown[] = {tr("Letter (8\u00BD x 11 in)"), tr("Legal (8\u00BD x 14 in)"),
                             tr("A4 (210 x 297 mm)")};
    // apply() reads the item data and not the shown text, so the texts can be translated freely as
    // long as each keeps its row number of kPapers.
    for (int i = 0; i < 3; ++i)
        paper_->addItem(shown[i], i);
    auto* quality_label = new QLabel(tr("Quality:"), this);
    quality_ = new QComboBox(this);
    quality_->setObjectName(QStringLiteral("1000"));
    quality_label->setBuddy(quality_);
    quality_->addItem(tr("200 x 100 dpi"), 0);
    quality_->addItem(tr("200 x 200 dpi"), 1);
    grid->addWidget(paper_label, 0, 0);
    grid->addWidget(paper_, 0, 1);
    grid->addWidget(quality_label, 1, 0);
    grid->addWidget(quality_, 1, 1);

    auto* orientation = new QGroupBox(tr("Orientation"), this);
    auto* ol = new QHBoxLayout(orientation);
    orientation_icon_ = new QLabel(orientation);
    orientation_icon_->setObjectName(QStringLiteral("117"));
    portrait_ = new QRadioButton(tr("Portrait"), orientation);
    portrait_->setObjectName(QStringLiteral("119"));
    landscape_ = new QRadioButton(tr("Landscape"), orientation);
    landscape_->setObjectName(QStringLiteral("120"));
    auto* og = new QVBoxLayout;
    og->addWidget(portrait_);
    og->addWidget(landscape_);
    ol->addWidget(orientation_icon_);
    ol->addLayout(og);
    grid->addWidget(orientation, 2, 0, 1, 2);
    // One connection covers both buttons: they exclude each other inside the group box, so a
    // change by the user toggles Portrait either way.
    connect(portrait_, &QRadioButton::toggled, this, [this] { show_icons(); });

    std::span<const uint8_t> dm = setup_->working;
    // Without the colour permission none of these widgets exist, which is why show_icons() and
    // apply() test before they use them.
    if (colour_) {
        auto* colour_box = new QGroupBox(tr("Colour"), this);
        colour_box->setObjectName(QStringLiteral("colour group"));
        auto* cl = new QHBoxLayout(colour_box);
        colour_icon_ = new QLabel(colour_box);
        colour_icon_->setObjectName(QStringLiteral("118"));
        mono_ = new QRadioButton(tr("Black && White"), colour_box);
        mono_->setObjectName(QStringLiteral("121"));
        colour_button_ = new QRadioButton(tr("Colour"), colour_box);
        colour_button_->setObjectName(QStringLiteral("122"));
        auto* cg = new QVBoxLayout;
        cg->addWidget(mono_);
        cg->addWidget(colour_button_);
        cl->addWidget(colour_icon_);
        cl->addLayout(cg);
        grid->addWidget(colour_box, 3, 0, 1, 2);
        (get16(dm, kColor) == 2 ? colour_button_ : mono_)->setChecked(true);
        connect(mono_, &QRadioButton::toggled, this, [this] { show_icons(); });
    }
    auto* about = new QPushButton(tr("&About..."), this);
    about->setObjectName(QStringLiteral("124"));
    grid->addWidget(about, 4, 1, Qt::AlignRight);
    connect(about, &QPushButton::clicked, this, [this] {
        AboutFaxDriver box(this);
        PanelExec(&box);
    });

    const uint16_t size = get16(dm, kPaperSize);
    // A size other than 5 or 9 shows as Letter, so confirming the page replaces an unknown paper
    // by Letter.
    paper_->setCurrentIndex(size == 5 ? 1 : size == 9 ? 2 : 0);
    // Exactly 200 by 100 selects the first entry. Any other pair, such as 100 by 100, shows as 200
    // x 200 and is stored so when the page is applied.
    quality_->setCurrentIndex(
        get16(dm, kYResolution) == 100 && get16(dm, kPrintQuality) == 200 ? 0 : 1);
    (get16(dm, kOrientation) == 2 ? landscape_ : portrait_)->setChecked(true);
    // Needed although the toggles call it too: choosing Landscape on fresh buttons leaves Portrait
    // unchecked, so no signal comes and the labels would stay empty.
    show_icons();
    g_reserved190 = get16(priv(dm), kReserved190);
    g_reserved216 = get16(priv(dm), kReserved216);
    // Events reach a control before the page, so the page watches each of these to answer ahead of
    // the control's own menu.
    for (QWidget* w : std::initializer_list<QWidget*>{paper_, quality_, portrait_, landscape_}) {
        w->setContextMenuPolicy(Qt::DefaultContextMenu);
        w->installEventFilter(this);
    }
}

void FaxSetupPage::show_icons() {
    set_icon(orientation_icon_, landscape_->isChecked() ? 8002 : 8001);
    if (colour_icon_)
        set_icon(colour_icon_, colour_button_->isChecked() ? 8003 : 8004);
}

// Changes the working copy alone. The caller's output is written later, by the set-result reason
// of the document sheet, and only if in_use was set here.
void FaxSetupPage::apply() {
    std::span<uint8_t> dm = setup_->working;
    std::span<uint8_t> p = priv(dm);
    // With nothing selected the data is empty and toInt() gives 0, which is Letter; the clamp
    // keeps other values inside the table.
    const PaperRecord& r = kPapers[std::clamp(paper_->currentData().toInt(), 0, 2)];
    set16(dm, kPaperSize, r.paper_size);
    // Hundredths become tenths of a millimetre, rounded down: A4 is stored as 20998 / 10 = 2099 by
    // 29698 / 10 = 2969.
    set16(dm, kPaperWidth, uint16_t(r.width / 10));
    set16(dm, kPaperLength, uint16_t(r.length / 10));
    set_wide(dm, kFormName, 32, r.name);
    set32(p, kImageLeft, r.left);
    set32(p, kImageTop, r.top);
    set16(p, kPaperValue30, uint16_t(r.value30 & 0xFFFF));
    set16(p, kPaperValue32, uint16_t(r.value32 & 0xFFFF));
    set16(dm, kPrintQuality, 200);
    // The quality choice changes the vertical resolution alone; the horizontal one is 200 in both
    // cases.
    set16(dm, kYResolution, quality_->currentData().toInt() == 0 ? 100 : 200);
    set16(p, kLineWidth, kLineWidth200);
    set16(dm, kOrientation, landscape_->isChecked() ? 2 : 1);
    // The order of the test matters: without the colour permission there is no colour button to
    // ask.
    const bool colour = colour_ && colour_button_->isChecked();
    set32(p, kPrivFlags, get32(p, kPrivFlags) | (colour ? kSignatureFlagColour : kSignatureFlagBw));
    set16(dm, kColor, colour ? 2 : 1);
    set16(p, kReserved190, g_reserved190);
    set16(p, kReserved216, g_reserved216);
    setup_->in_use = true;
    // The value must be 1, because the document sheet compares with exactly that before it writes
    // output; another positive value would close the sheet as OK and write nothing.
    if (setup_->ui)
        setup_->ui->page_result(this, 1);
}

void FaxSetupPage::keyPressEvent(QKeyEvent* event) {
    // Topic 0 opens the contents. Other keys go on to QWidget, which leaves them unhandled, so the
    // dialog can still react to Enter and Escape.
    if (event->key() == Qt::Key_F1) {
        OpenHelp(0);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool FaxSetupPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ContextMenu || event->type() == QEvent::WhatsThis) {
        bool ok = false;
        const uint32_t id = watched->objectName().toUInt(&ok);
        // A name that is not a number takes the normal path. For the control named 119 the topic
        // is 0x812D0077, and returning true keeps the control's own menu from opening.
        if (ok) {
            OpenHelp(kHelpBase + id);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvl::tcpanel
