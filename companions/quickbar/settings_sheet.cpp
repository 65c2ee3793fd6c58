// The settings sheet: its pages, page changes that a page may refuse, OK
// and context help.
#include "quickbar/settings_sheet.h"

#include "quickbar/pref_pages.h"
#include "quickbar/quickbar.h"
#include "quickbar/resources.h"
#include "quickbar/tool_page.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orvl::quickbar {

namespace {
// Hosts the seven pages and decides when one may be left and what is stored. A tab change asks the
// old page's OnKillActive and is reversed on refusal; accept asks the same of the current page and
// then runs OnOK on the pages in shown_. current_ moves only after the old page has agreed, and
// accept and the help code rely on it. Controls with numeric object names are filtered, so F1 and
// What's This lead to a help topic. The captions here are indexed by page index.
constexpr std::uint32_t kCaptions[] = {136, 137, 140, 207, 215, 221, 212};
} // namespace

CTBPropertySheet::CTBPropertySheet(CTBoxApp& app, QWidget* owner, int start_page)
    : QDialog(owner), app_(app) {
    setObjectName("135");
    setWindowTitle(Res().String(135));
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabs");
    const std::uint32_t kinds[] = {kFax, kEMail, kApp0, kApp1, kApp2};
    // A page's index must equal its position in pages_ and its tab position, because captions,
    // page lookups and help topics use that one number for each.
    for (int i = 0; i < 5; ++i)
        pages_.push_back(new CTBPropertyPage(app, i, kinds[i]));
    pages_.push_back(new CTBSetupPropertyPage(app, 5));
    pages_.push_back(new CTBPrefPropertyPage(app, 6));
    for (CTBPage* p : pages_) {
        tabs_->addTab(p, Res().String(kCaptions[p->index()]));
        watch_controls(p);
    }
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    buttons->button(QDialogButtonBox::Help)->setObjectName("9");
    // The sheet's own buttons lie outside the pages, so watch_controls does not reach them.
    for (auto* b : buttons->buttons())
        b->installEventFilter(this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CTBPropertySheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CTBPropertySheet::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { app_.WinHelp(131207); });
    auto* column = new QVBoxLayout(this);
    column->addWidget(tabs_);
    column->addWidget(buttons);
    current_ = std::clamp(start_page, 0, int(pages_.size()) - 1);
    tabs_->setCurrentIndex(current_);
    shown_.insert(current_);
    // Connected last, so adding the tabs and choosing the start page do not ask a page for leave.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (switching_ || index == current_)
            return;
        // The tab widget has already moved when this signal arrives, so a refusal means moving it
        // back. That emits the signal again, and switching_ makes the nested call return at once.
        if (!pages_[std::size_t(current_)]->OnKillActive()) {
            // The page stays.
            switching_ = true;
            tabs_->setCurrentIndex(current_);
            switching_ = false;
            return;
        }
        current_ = index;
        shown_.insert(index);
    });
}

int CTBPropertySheet::ActivePage() const {
    return current_;
}

// The change handler runs inside setCurrentIndex, so current_ already shows whether the page
// agreed. An index without a tab changes nothing and gives false.
bool CTBPropertySheet::SetActivePage(int index) {
    tabs_->setCurrentIndex(index);
    return current_ == index;
}

void CTBPropertySheet::accept() {
    if (!pages_[std::size_t(current_)]->OnKillActive())
        return;
    // Pages that were not shown are skipped, so their preferences stay untouched. The set runs in
    // index order: a sheet opened on page 6 and then moved to page 0 stores page 0 first.
    for (int i : shown_)
        pages_[std::size_t(i)]->OnOK();
    QDialog::accept();
}

// Covers nested controls too, but just those that exist when the sheet is built. Names such as
// "page5" do not parse as numbers and are left out.
void CTBPropertySheet::watch_controls(QWidget* page) {
    for (QWidget* w : page->findChildren<QWidget*>()) {
        bool numeric = false;
        w->objectName().toUInt(&numeric);
        if (numeric)
            w->installEventFilter(this);
    }
}

void CTBPropertySheet::ControlHelp(QWidget* control) {
    bool numeric = false;
    const std::uint32_t id = control->objectName().toUInt(&numeric);
    if (!numeric)
        return;
    std::uint32_t topic;
    // The ancestor test tells the sheet's buttons from a page control with the same id. The OK
    // button gives topic 1001; control 1026 on page 6 gives 1026 - 1000 + 600 = 626.
    if ((id == 1 || id == 2 || id == 9) && !pages_[std::size_t(current_)]->isAncestorOf(control))
        topic = id + 1000;
    else
        topic = id - 1000 + 100 * std::uint32_t(current_);
    OpenHelpTopic(topic);
}

bool CTBPropertySheet::eventFilter(QObject* watched, QEvent* e) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w)
        return false;
    const bool f1 =
        e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1;
    // Returning true ends the event here, so F1 is not handled a second time by the control or the
    // dialog.
    if (f1 || e->type() == QEvent::WhatsThis) {
        ControlHelp(w);
        return true;
    }
    return false;
}

} // namespace orvl::quickbar
