// The tool box's window, button bar and tray icon.
#include "quickbar/mainframe.h"

#include "quickbar/desktop_env.h"
#include "quickbar/quickbar.h"
#include "quickbar/resources.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QToolTip>

namespace orvl::quickbar {

namespace {

// Draws the tool box's window and turns clicks, tray activations and bus messages into calls on
// the application object. The bar is rebuilt from a resource button set, and buttons and menu
// actions carry their command number as object name, which the event filter and the menu refresh
// read back. Preferences are the shared state: the window reads sizes, enabled tools and position
// from them and writes its own position and visibility back. After a rebuild of the bar, program
// icons must be set again and the window sized last, from the buttons then showing.
constexpr int kSeparatorWidth = 8;
// The buttons whose visibility follows their tool's enabled setting. kCmdDesktop is left out
// because it has a preference of its own.
constexpr std::uint32_t kToolCommands[] = {kCmdFax, kCmdEMail, kCmdApp0, kCmdApp1, kCmdApp2};

// Tooltip strings of the buttons.
std::uint32_t tip_string(std::uint32_t command) {
    switch (command) {
    case kCmdFax:
        return 136;
    case kCmdEMail:
        return 137;
    case kCmdApp0:
        return 140;
    case kCmdApp1:
        return 207;
    case kCmdApp2:
        return 215;
    case kCmdDesktop:
        return 221;
    case kCmdSettings:
        return 212;
    case kCmdHelpContents:
        return 213;
    default:
        return 0;
    }
}

} // namespace

CTBToolBar::CTBToolBar(CTBoxApp& app, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName("toolbar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->setSizeConstraint(QLayout::SetFixedSize);
}

void CTBToolBar::LoadToolBar(std::uint32_t toolbar) {
    auto* row = static_cast<QHBoxLayout*>(layout());
    // takeAt hands over the layout item but not its widget, so both are deleted here. The map is
    // cleared next because its pointers are now dangling.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    buttons_.clear();
    image_size_ = int(Res().ImageSize(toolbar));
    // A 32-pixel image gives a 39-pixel square button.
    const int edge = image_size_ + 7;
    for (const QbrItem& item : Res().Items(toolbar)) {
        if (item.command == 0) {
            auto* sep = new QFrame(this);
            sep->setFrameShape(QFrame::VLine);
            sep->setFrameShadow(QFrame::Sunken);
            sep->setFixedSize(kSeparatorWidth, edge);
            sep->setObjectName("separator");
            row->addWidget(sep);
            // A new widget counts as hidden until it is shown, and VisibleItemsWidth would leave
            // it out.
            sep->setVisible(true);
            continue;
        }
        auto* b = new QToolButton(this);
        b->setObjectName(QString::number(item.command));
        b->setAutoRaise(true);
        b->setFixedSize(edge, edge);
        b->setIconSize(QSize(image_size_, image_size_));
        b->setIcon(Res().Icon(item.command, image_size_));
        // Lets the bar handle right clicks and tooltips before the button does.
        b->installEventFilter(this);
        const std::uint32_t command = item.command;
        connect(b, &QToolButton::clicked, this, [this, command] { app_.OnCommand(command); });
        buttons_[command] = b;
        row->addWidget(b);
        // hidden_ outlives a reload, so a new button takes over the earlier choice. A command not
        // yet in the map is added as false and its button shows.
        b->setVisible(!hidden_[command]);
    }
    adjustSize();
}

QToolButton* CTBToolBar::button(std::uint32_t command) const {
    auto it = buttons_.find(command);
    return it == buttons_.end() ? nullptr : it->second;
}

// The icon lives only in the button, so the next LoadToolBar loses it.
void CTBToolBar::SetButtonIcon(std::uint32_t command, const QIcon& icon) {
    if (QToolButton* b = button(command))
        b->setIcon(icon);
}

void CTBToolBar::HideButton(std::uint32_t command, bool hidden) {
    // Remembered even when the loaded set has no such button, for a later LoadToolBar to apply.
    hidden_[command] = hidden;
    if (QToolButton* b = button(command))
        b->setVisible(!hidden);
}

int CTBToolBar::VisibleItemsWidth() const {
    int width = 0;
    for (int i = 0; i < layout()->count(); ++i) {
        QWidget* w = layout()->itemAt(i)->widget();
        // isHidden looks at the item's own state, so the sum is right even while the window is not
        // on screen. Two 39-pixel buttons and a separator give 86.
        if (w && !w->isHidden())
            width += w->width();
    }
    return width;
}

std::uint32_t CTBToolBar::HitTest(const QPoint& at) const {
    for (const auto& [command, b] : buttons_)
        if (!b->isHidden() && b->geometry().contains(at))
            return command;
    return 0;
}

void CTBToolBar::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton)
        if (std::uint32_t command = HitTest(e->position().toPoint()))
            app_.OpenSettings(command);
    QWidget::mouseReleaseEvent(e);
}

bool CTBToolBar::eventFilter(QObject* watched, QEvent* e) {
    auto* b = qobject_cast<QToolButton*>(watched);
    if (!b)
        return false;
    const std::uint32_t command = b->objectName().toUInt();
    if (e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) {
        app_.OpenSettings(command);
        return true;
    }
    if (e->type() == QEvent::ToolTip) {
        // The cast needs the bar to sit in a CMainFrame as its top-level window.
        auto* frame = static_cast<CMainFrame*>(window());
        const QString tip = frame->ToolTipOf(command);
        if (!tip.isEmpty())
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), tip, b);
        // Consumed even without a text, so that the button's own tooltip handling does not run.
        return true;
    }
    return false;
}

CMainFrame::CMainFrame(CTBoxApp& app)
    : QWidget(nullptr, Qt::Window | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      app_(app) {
    setObjectName("quickbar");
    bar_ = new CTBToolBar(app, this);
    bar_->move(0, 0);
    // The view: an empty dark grey client area beside and below the bar.
    view_ = new QWidget(this);
    view_->setObjectName("view");
    view_->setAutoFillBackground(true);
    QPalette p = view_->palette();
    p.setColor(QPalette::Window, Qt::darkGray);
    view_->setPalette(p);
    view_->lower();
    setAutoFillBackground(true);
    setPalette(p);
    // The bar starts with the set the preferences ask for.
    bar_->set_small(app.prefs().small_buttons != 0);
    bar_->LoadToolBar(bar_->small() ? 211 : 128);
    build_menu(144);
    build_menu(145);
    tray_ = std::make_unique<QSystemTrayIcon>(Res().Icon(128, 22));
    tray_->setObjectName("101");
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                // Activations are translated to the mouse codes OnTrayIcon takes, so that they and
                // WM_TB_TRAYICON messages share one path. Other reasons, such as a middle click,
                // are dropped.
                if (r == QSystemTrayIcon::Trigger)
                    OnTrayIcon(513);
                else if (r == QSystemTrayIcon::Context)
                    OnTrayIcon(516);
                else if (r == QSystemTrayIcon::DoubleClick)
                    OnTrayIcon(515);
            });
    UpdateTrayTip();
    tray_->show();
    // Registered last, when the bar, menus and tray icon that a message may lead to exist.
    bus_ = msgbus::register_widget(
        this, "quickbar",
        [this](std::uint32_t m, std::uint64_t w, std::int64_t l) { return on_message(m, w, l); });
}

CMainFrame::~CMainFrame() {
    // The registered handler captures this, so it must not outlive the window.
    if (bus_)
        msgbus::unregister_window(bus_);
}

QMenu* CMainFrame::build_menu(std::uint32_t id) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QString::number(id));
    for (const QbrItem& item : Res().Items(id)) {
        if (item.command == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QCoreApplication::translate("quickbar", item.text));
        a->setObjectName(QString::number(item.command));
        const std::uint32_t command = item.command;
        connect(a, &QAction::triggered, this, [this, command] { app_.OnCommand(command); });
    }
    // States are refreshed just before the menu opens, so nothing has to update the actions when
    // preferences change in between.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            const std::uint32_t command = a->objectName().toUInt();
            a->setEnabled(app_.CommandEnabled(command));
            a->setCheckable(command >= 216 && command <= 221);
            // setChecked does not emit triggered, so the refresh runs no command.
            a->setChecked(app_.CommandChecked(command));
        }
    });
    menus_[id] = menu;
    return menu;
}

QMenu* CMainFrame::menu(std::uint32_t id) const {
    auto it = menus_.find(id);
    return it == menus_.end() ? nullptr : it->second;
}

std::int64_t CMainFrame::on_message(std::uint32_t msg, std::uint64_t, std::int64_t lparam) {
    switch (msg) {
    case WM_TB_PUSHBUTTON:
        app_.OnPushButton();
        return 0;
    case kMsgRaise:
        app_.ShowMainWindow();
        return 0;
    case WM_TB_TRAYICON:
        OnTrayIcon(int(lparam));
        return 0;
    default:
        return 0;
    }
}

void CMainFrame::OnTrayIcon(int mouse) {
    if (app_.IsBusy())
        return;
    if (mouse == 513 || mouse == 516) {
        // exec runs a nested event loop until the menu closes. The flag stays set for that whole
        // time, also while a picked command runs, and is cleared only afterwards.
        app_.set_tray_menu_tracking(true);
        activateWindow();
        if (QMenu* m = menu(mouse == 513 ? 144 : 145))
            m->exec(QCursor::pos());
        app_.set_tray_menu_tracking(false);
    } else if (mouse == 515) {
        app_.ShowMainWindow();
    }
}

void CMainFrame::OnInitialUpdate() {
    // The order matters: loading the set makes new buttons, which then get their program icons and
    // visibility, and only then can the width be measured.
    ApplyButtonSize();
    SetAppToolIcons();
    ShowEnabledButtons();
    SizeToButtons(true, true);
    setWindowTitle(Res().String(205));
}

// Rebuilds the bar even when the size is unchanged. The buttons come back with their resource
// icons, so a caller that wants the program icons must call SetAppToolIcons afterwards.
void CMainFrame::ApplyButtonSize() {
    TBoxPreferences& p = app_.prefs();
    if (p.small_buttons) {
        bar_->LoadToolBar(211);
        bar_->set_small(true);
    } else {
        bar_->LoadToolBar(128);
        bar_->set_small(false);
    }
    ShowEnabledButtons();
}

void CMainFrame::SetAppToolIcons() {
    for (std::uint32_t kind = kApp0; kind <= kApp2; ++kind) {
        const ToolSettings& s = app_.prefs().tool(kind);
        if (!s.enabled)
            continue;
        const QIcon icon = ProgramIcon(s.program);
        // Without a desktop entry icon the button keeps the one from the resources.
        if (!icon.isNull())
            bar_->SetButtonIcon(CommandOfKind(kind), icon);
    }
}

void CMainFrame::ShowEnabledButtons() {
    for (std::uint32_t command : kToolCommands)
        bar_->HideButton(command, !app_.prefs().tool(KindOfCommand(command)).enabled);
    bar_->HideButton(kCmdDesktop, app_.prefs().show_setup_button == 0);
    bar_->adjustSize();
}

void CMainFrame::SizeToButtons(bool size, bool move) {
    TBoxPreferences& p = app_.prefs();
    bar_->adjustSize();
    if (size) {
        const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        // Visible items of 86 pixels give a window 106 pixels wide.
        const int w = bar_->VisibleItemsWidth() + 20;
        const int h = bar_->height() + bar_->y() + border;
        setFixedSize(w, h);
        view_->setGeometry(0, 0, w, h);
    }
    const bool top = (windowFlags() & Qt::WindowStaysOnTopHint) != 0;
    if (top != (p.always_on_top != 0)) {
        // Changing a window flag hides the window in Qt, so one that was visible has to be shown
        // again. That runs showEvent, which saves the preferences. The flag is touched only when
        // it differs from the preference, to spare this.
        const bool was_visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, p.always_on_top != 0);
        if (was_visible)
            show();
    }
    if (move && !p.iconic)
        QWidget::move(p.x, p.y);
    // Set after the stored position has been applied, because moveEvent saves only once this is
    // set. Otherwise early move events could overwrite the stored position.
    p.position_valid = 1;
}

void CMainFrame::UpdateTrayTip() {
    const TBoxPreferences& p = app_.prefs();
    // Indexed by the push-button action. Entries 1 to 5 repeat tip_string's numbers for fax,
    // e-mail and the three programs, so both lists must change together.
    static constexpr std::uint32_t kActionNames[] = {183, 136, 137, 140, 207, 215};
    // Values above 5 would run past the table and are treated as 0, which gets a name but no
    // settings text.
    const std::uint32_t action = p.push_button_action <= 5 ? p.push_button_action : 0;
    QString tip = Res().String(211) + " (" + Res().String(kActionNames[action]);
    if (action != 0)
        tip += " - " + QString::fromStdString(app_.DescribeToolSettings(action));
    tip += ")";
    tray_->setToolTip(tip.left(63));
}

QString CMainFrame::ToolTipOf(std::uint32_t command) const {
    const std::uint32_t id = tip_string(command);
    if (!id)
        return {};
    QString tip = Res().String(id);
    // Kind 0 means the command is no tool, and the tip is the plain name.
    if (std::uint32_t kind = KindOfCommand(command))
        tip += " - " + QString::fromStdString(app_.DescribeToolSettings(kind));
    return tip.left(79);
}

// Only fills the preferences; saving is left to the caller or to ExitInstance.
void CMainFrame::take_state() {
    TBoxPreferences& p = app_.prefs();
    p.x = pos().x();
    p.y = pos().y();
    p.iconic = isMinimized() ? 1 : 0;
    p.maximized = isMaximized() ? 1 : 0;
}

void CMainFrame::CloseWindow() {
    TBoxPreferences& p = app_.prefs();
    take_state();
    if (p.exit_requested) {
        // Set before hiding and ending, so that a close event arriving during the shutdown does
        // not start it again.
        closing_ = true;
        tray_->hide();
        hide();
        app_.ExitInstance();
        return;
    }
    // Only this path clears show_window. On exit it keeps its value, so the preferences still tell
    // whether the window was open.
    p.show_window = 0;
    hide();
    p.SavePosition();
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    // Qt must not close the window itself; CloseWindow decides between hiding and ending.
    e->ignore();
    if (!closing_)
        CloseWindow();
}

void CMainFrame::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    TBoxPreferences& p = app_.prefs();
    // Moves are saved only once the stored position was applied, while the window is visible and
    // before an exit was asked for.
    if (p.position_valid && !p.exit_requested && isVisible()) {
        p.x = pos().x();
        p.y = pos().y();
        p.SavePosition();
    }
}

void CMainFrame::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    app_.prefs().show_window = 1;
    app_.prefs().SavePosition();
}

} // namespace orvl::quickbar
