// The main frame: creation, its buttons and clock, closing and destruction.

#include "hubview/mainframe.h"

#include "hubview/launcher.h"

#include "hubview/clocktimer.h"
#include "hubview/commandtip.h"
#include "hubview/companions.h"
#include "hubview/docactions.h"
#include "hubview/dragmanager.h"
#include "hubview/mainframe_internal.h"
#include "hubview/managerapp.h"
#include "hubview/msgbox.h"
#include "hubview/panes.h"
#include "hubview/resources.h"
#include "hubview/strings.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "linkprefs/linkprefs.h"
#include "osglue/profile.h"
#include "pageops/pageops.h"
#include "widgetkit/widgetkit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QSplitter>
#include <QStatusBar>
#include <QTime>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
namespace orvl::hubview {

using namespace frame;

namespace {

// The drawing of a button bitmap: the themed icon of the button with the
// frame number of an animation drawn over it; "X" bitmaps are greyed.
QIcon bitmap_icon(const QString& name, const char* theme) {
    // The pixmap starts transparent, so only the icon and the dots cover the button's background.
    QPixmap pix(32, 32);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    QIcon base = QIcon::fromTheme(QString::fromLatin1(theme));
    if (!base.isNull()) {
        base.paint(&p, pix.rect(), Qt::AlignCenter,
                   name.endsWith('X') ? QIcon::Disabled : QIcon::Normal);
    } else {
        // Without a themed icon, a rounded box with the first two letters of the bitmap name
        // stands in for it.
        p.setPen(Qt::darkGray);
        p.setBrush(name.endsWith('X') ? Qt::lightGray : QColor(0xE8, 0xEE, 0xF8));
        p.drawRoundedRect(pix.rect().adjusted(1, 1, -2, -2), 4, 4);
        p.setPen(name.endsWith('X') ? Qt::gray : Qt::black);
        p.drawText(pix.rect(), Qt::AlignCenter, name.left(2));
    }
    // Only the last digit counts: a name ending in "_IC_2" gives frame 2 and draws two dots, at x
    // 2 and 10. Names without "_IC_" get none.
    const int frame = name.contains("_IC_") ? name.right(1).toInt() : 0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x80, 0x20));
    for (int i = 0; i < frame; ++i)
        p.drawEllipse(QRect(2 + i * 8, 26, 5, 5));
    return QIcon(pix);
}

const char* theme_of(int id) {
    for (const ButtonDef& b : kButtons)
        if (b.id == id)
            return b.theme;
    return "";
}

} // namespace

// The order of construction matters. The panes come before the drag targets that refer to them,
// the command bar before the code that looks up its buttons, and handle_ before the registrations
// that pass it on.
CMainFrame::CMainFrame(bool indexing) {
    setObjectName("CMainFrame");
    setAttribute(Qt::WA_QuitOnClose, true);
    setWindowTitle(HvString(IDS_APP_TITLE));
    setWindowIcon(QIcon::fromTheme("orvella-desktop", QIcon::fromTheme("folder-documents")));

    createMenus(indexing);
    createToolbars(indexing);
    createStatusBar();

    // The client area: the folder tree and the right-hand pane.
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("59648");
    folder_view_ = new CFolderView(splitter_);
    manager_view_ = new CManagerView(splitter_);
    splitter_->setSizes({du_x(this, 76), du_x(this, 300)});
    setCentralWidget(splitter_);
    // The frame also works without an application object; the views are then just not announced to
    // it.
    if (CManagerApp* app = theApp()) {
        app->m_managerView = manager_view_;
        app->SetFolderView(folder_view_);
        // Only 2 and 3 are accepted. A stored 2 is kept, and any other value, for example 7,
        // becomes 3.
        app->m_viewType = ReadProfileInt("KEL Window", "View Type", 3) == 2 ? 2 : 3;
        manager_view_->SetViewType(app->m_viewType);
    }
    manager_view_->setFocus();
    active_view_ = manager_view_;

    // The launcher's list before its buttons; page files of past runs
    // older than a day go.
    launcher_ = std::make_unique<CLauncherList>();
    PurgeLauncherFiles();
    createCommandBar();
    UpdateLauncherButtons();

    // Both animation timers share animationTick, whose argument tells fax (true) from print
    // (false). They are only created here, not started.
    fax_timer_ = new ClockTimer(HV_TIMER_FAX, this);
    connect(fax_timer_, &QTimer::timeout, this, [this] { animationTick(true); });
    print_timer_ = new ClockTimer(HV_TIMER_PRINT, this);
    connect(print_timer_, &QTimer::timeout, this, [this] { animationTick(false); });
    tip_timer_ = new ClockTimer(HV_TIMER_TIP, this);
    poll_timer_ = new ClockTimer(HV_TIMER_POLL, this);
    connect(poll_timer_, &QTimer::timeout, this, [] { DsaPollEvents(); });
    notice_timer_ = new ClockTimer(HV_TIMER_SHUTDOWN, this);
    connect(notice_timer_, &QTimer::timeout, this, [this] { showShutdownNotice(); });

    // Drop targets and command tips of the command bar.
    handle_ = msgbus::register_widget(this, "CMainFrame",
                                      [this](std::uint32_t m, std::uint64_t w, std::int64_t l) {
                                          return WindowMessage(m, w, l);
                                      });
    const struct {
        int index;
        int button;
        std::uint32_t message;
    } targets[] = {{1, ID_BTN_FAX, HV_MSG_DROP_FAX},
                   {2, ID_BTN_PRINT, HV_MSG_DROP_PRINT},
                   {3, ID_BTN_EXPORT, HV_MSG_DROP_EXPORT},
                   {4, ID_BTN_EMAIL, HV_MSG_DROP_EMAIL},
                   {5, ID_BTN_VIEW, HV_MSG_DROP_VIEW}};
    for (const auto& t : targets)
        TheDragManager().RegisterTarget(t.index, handle_, t.message, Button(t.button));
    // The six launcher buttons take targets 12 to 17, each with its own message. The third button,
    // i = 2, is target 14 and sends HV_MSG_DROP_LAUNCH_FIRST + 2, so the message alone tells the
    // button.
    for (int i = 0; i < 6; ++i)
        TheDragManager().RegisterTarget(12 + i, handle_, HV_MSG_DROP_LAUNCH_FIRST + i,
                                        Button(ID_BTN_LAUNCH_FIRST + i));
    // Unlike the targets above, this one reports to the folder view's own handle instead of the
    // frame's.
    TheDragManager().RegisterTarget(18, folder_view_->handle(), HV_MSG_DRAG_NOTIFY, folder_view_);
    TheDragManager().SetCommandButtons(this, {Button(ID_BTN_FAX), Button(ID_BTN_PRINT),
                                              Button(ID_BTN_EXPORT), Button(ID_BTN_VIEW),
                                              Button(ID_BTN_EMAIL), Button(ID_BTN_PHONE)});
    TheCommandTip().SetNotify(this, handle_, HV_MSG_TIP);
    TheCommandTip().AddTip(Button(ID_BTN_FAX), HvString(IDS_TIP_FAX));
    TheCommandTip().AddTip(Button(ID_BTN_PRINT), HvString(IDS_TIP_PRINT));
    TheCommandTip().AddTip(Button(ID_BTN_EXPORT), HvString(IDS_TIP_EXPORT));
    TheCommandTip().AddTip(Button(ID_BTN_VIEW), HvString(IDS_TIP_VIEW));
    TheCommandTip().AddTip(Button(ID_BTN_EMAIL), HvString(IDS_TIP_EMAIL));
    TheCommandTip().AddTip(Button(ID_BTN_PHONE), HvString(IDS_PHONE_TIP));

    poll_timer_->startClock(HV_POLL_MS);
    clock_timer_ = new ClockTimer(HV_TIMER_CLOCK, statusBar());
    connect(clock_timer_, &QTimer::timeout, this, [this] { updateClock(); });
    clock_timer_->startClock(HV_CLOCK_MS);
    // Fills in date and time at once; otherwise the fields would wait for the first tick.
    updateClock();

    // The bars' visibility kept under [ToolBar].
    action_bar_->setVisible(ReadProfileInt("ToolBar", "Action", 1) != 0);
    document_bar_->setVisible(ReadProfileInt("ToolBar", "Document", 1) != 0);
    command_bar_->setVisible(ReadProfileInt("ToolBar", "Command", 1) != 0);

    setMinimumSize(du_x(this, 75), du_y(this, 23));
    // Installed on the application, so eventFilter sees the events of every widget, including
    // children that would handle Tab themselves. The destructor has to remove it again.
    qApp->installEventFilter(this);

    // The update handlers run when the program is idle.
    ui_timer_ = new QTimer(this);
    connect(ui_timer_, &QTimer::timeout, this, [this] { UpdateCommandUI(); });
    // Commands are refreshed ten times a second; the direct call after it sets the first state
    // without waiting 100 ms.
    ui_timer_->start(100);
    UpdateCommandUI();
}

// The filter goes first, so no event reaches eventFilter during the teardown. OnDestroy does
// nothing here if closeEvent has already run it.
CMainFrame::~CMainFrame() {
    qApp->removeEventFilter(this);
    OnDestroy();
    CloseViewers();
}

// An unknown id gives nullptr, so callers must check before use.
QAction* CMainFrame::Action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

QToolButton* CMainFrame::Button(int id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

QString CMainFrame::ButtonBitmap(int id) const {
    auto it = bitmaps_.find(id);
    return it == bitmaps_.end() ? QString() : it->second;
}

// The name is kept in bitmaps_, where ButtonBitmap reads it, and in the button's "bitmap"
// property; the icon is drawn anew from it. An id without a button changes nothing.
void CMainFrame::setButtonBitmap(int id, const QString& up) {
    QToolButton* b = Button(id);
    if (!b)
        return;
    bitmaps_[id] = up;
    b->setProperty("bitmap", up);
    b->setIcon(bitmap_icon(up, theme_of(id)));
    b->update();
}

void CMainFrame::ReadTelFlag(bool touch_button) {
    const std::uint32_t device = OVGetDeviceID();
    // Without a device the old flag and the phone button's visibility stay as they are.
    if (device == 0)
        return;
    tel_flag_ = int(OVTelFlag(device));
    if (touch_button)
        if (QToolButton* phone = Button(ID_BTN_PHONE))
            phone->setVisible(tel_flag_ != 0);
}

void CMainFrame::SetStatusText(const QString& text) {
    status_text_->setText(text);
}

void CMainFrame::updateClock() {
    const QLocale locale;
    status_date_->setText(locale.toString(QDate::currentDate(), QLocale::ShortFormat));
    status_time_->setText(locale.toString(QTime::currentTime(), QLocale::ShortFormat));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The window cannot close while a scan process runs: the message comes back after each
    // confirmation until the process has ended.
    while (ScanProcessRuns(scan_))
        HvMessage(this, IDS_PELION_CLOSING, BoxIcon::Warning);
    // Polling stops before OnDestroy logs out, so no timer tick asks for events on a session that
    // is gone.
    poll_timer_->stop();
    notice_timer_->stop();
    event->accept();
    OnDestroy();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The placement is applied once, at the first activation, so later activations do not move a
    // window the user has placed. A rectangle of the current size, centred on the screen, is
    // passed in under "Manager", the name OnDestroy uses to store the placement.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && first_activation_) {
        first_activation_ = false;
        QRect r(QPoint(0, 0), size());
        if (QScreen* s = screen())
            r.moveCenter(s->availableGeometry().center());
        UIGetPlacement(this, &r, "Manager");
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // Tab switches between the folder tree and the right-hand pane instead of walking through the
    // widgets. The window() test leaves dialogs their normal Tab order, and Shift+Tab arrives as
    // another key and is not caught.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
        const bool tree = folder_view_->hasFocus() || folder_view_->isAncestorOf(focusWidget());
        if (tree)
            manager_view_->setFocus(Qt::TabFocusReason);
        else
            folder_view_->setFocus(Qt::TabFocusReason);
        // The key is consumed here, or the focused widget would act on it as well.
        return true;
    }
    // Mouse moves are only reported to the command tip and then continue to their widget.
    if ((event->type() == QEvent::MouseMove || event->type() == QEvent::HoverMove) &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this)
        TheCommandTip().Track();
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::OnDestroy() {
    // Both closeEvent and the destructor come here. The flag is set before any work, so the
    // teardown runs once even if one of its calls leads back here.
    if (destroyed_)
        return;
    destroyed_ = true;
    if (ui_timer_)
        ui_timer_->stop();
    TheCommandTip().Cancel();
    IndexingClose();
    DsaUnRegisterErrorNotification(handle_, HV_CONNECTION_LOST);
    CManagerApp* app = theApp();
    if (app) {
        // Events and the admin permission are given up before the logout, while the login they
        // were obtained under still exists. Each pointer is cleared after release so that nothing
        // uses or releases it twice.
        if (app->m_serverEvents) {
            DsaUnregisterEvent(app->m_serverEvents);
            app->m_serverEvents = nullptr;
        }
        if (app->m_adminMode) {
            // An error is shown but does not stop the teardown: the permission is forgotten and
            // the logout still follows.
            if (DsaResult rc = DsaRelinquishPermission(app->m_adminPermission))
                app->ShowClientError(rc);
            app->m_adminPermission = nullptr;
        }
        if (app->m_login) {
            NuLogout(app->m_login);
            app->m_login = nullptr;
        }
    }
    UISetPlacement(this, "Manager");
    // isHidden() tells whether the bar itself was switched off. isVisible() would also be false
    // for each bar while the frame is hidden, and the next start would then show none of them.
    WrtProfileInt("ToolBar", "Action", !action_bar_->isHidden() ? 1 : 0);
    WrtProfileInt("ToolBar", "Document", !document_bar_->isHidden() ? 1 : 0);
    WrtProfileInt("ToolBar", "Command", !command_bar_->isHidden() ? 1 : 0);
}

} // namespace orvl::hubview
