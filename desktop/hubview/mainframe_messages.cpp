// The main frame's window messages: drops, server events, the shut-down
// notice, the lost connection and the button animations.

#include "hubview/mainframe.h"

#include "hubview/askbox.h"
#include "hubview/iconview.h"
#include "hubview/launcher.h"

#include "hubview/clocktimer.h"
#include "hubview/commandtip.h"
#include "hubview/companions.h"
#include "hubview/docactions.h"
#include "hubview/dragmanager.h"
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
#include <QMenu>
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

void CMainFrame::Post(std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam) {
    msgbus::post(handle_, msg, wparam, lparam);
}

// The result goes back to the sender and its meaning depends on the message: for launcher drops -1
// is a refusal, while an unknown message gives 0.
std::int64_t CMainFrame::WindowMessage(std::uint32_t msg, std::uint64_t wparam,
                                       std::int64_t lparam) {
    switch (msg) {
    case HV_MSG_DROP_FAX:
    case HV_MSG_DROP_PRINT:
    case HV_MSG_DROP_EXPORT:
    case HV_MSG_DROP_EMAIL:
    case HV_MSG_DROP_VIEW:
        return OnDocumentDrop(*this, msg, wparam, lparam);
    case HV_MSG_ANIMATE:
        startAnimation(wparam);
        return 0;
    case HV_MSG_TIP:
        // Zero starts the wait for the tip; any other value cancels it.
        if (wparam == 0)
            tip_timer_->startClock(HV_TIP_MS);
        else
            tip_timer_->stop();
        return 0;
    case HV_MSG_CLIENT_ERROR:
        onConnectionLost(wparam);
        return 0;
    case HV_MSG_SERVER_EVENT: {
        CManagerApp* app = theApp();
        // Set afresh on each event, and before the calls below, because both UpdateCommandUI and
        // showShutdownNotice read it. Only an answer of exactly 1 counts as a shut-down.
        app->m_serverShuttingDown = DsaCheckServerShutDown() == 1;
        if (!app->m_serverShuttingDown)
            return 1;
        notice_timer_->startClock(HV_NOTICE_MS);
        if (!folder_view_)
            return 0;
        msgbus::post(folder_view_->handle(), HV_MSG_TREE_SHUTDOWN, 0, 0);
        manager_view_->setEnabled(false);
        UpdateCommandUI();
        showShutdownNotice();
        return 1;
    }
    case HV_MSG_INBOX_REQUEST: {
        DocXFolderInfo info{};
        const CManagerApp* app = theApp();
        // Leaves the selection alone only when the current folder is known to be of type 2. No
        // application object, no current folder or a failed query all lead to the tree being told
        // to select.
        if (!(app && app->m_folderId && DocXGetFolderInfo(app->m_folderId, &info) == 0 &&
              info.folder_type == 2))
            msgbus::post(folder_view_->handle(), HV_MSG_TREE_SELECT, 2, 0);
        return 0;
    }
    case WM_SYSCOMMAND:
        if (wparam == SC_RESTORE) {
            showNormal();
            raise();
            activateWindow();
        }
        return 0;
    case WM_COMMAND:
        // Only the low 16 bits are the command number, so 0x18005 runs 0x8005. The sender gets 0
        // whether or not the command was enabled.
        Command(int(wparam & 0xFFFF));
        return 0;
    case WM_CLOSE:
        close();
        return 0;
    default:
        // Turns the message number into a button index from 0 to 5.
        if (msg >= HV_MSG_DROP_LAUNCH_FIRST && msg < HV_MSG_DROP_LAUNCH_FIRST + 6)
            return OnLauncherDrop(int(msg - HV_MSG_DROP_LAUNCH_FIRST), wparam, lparam);
        return 0;
    }
}

// Shows one notice at a time. The flag is set before the box opens, so an event arriving meanwhile
// adds no second one; the callback clears it, after which the notice can appear again.
void CMainFrame::showShutdownNotice() {
    CManagerApp* app = theApp();
    if (!app || !app->m_serverShuttingDown || notice_shown_)
        return;
    notice_shown_ = true;
    HvNotice(this, IDS_SERVER_SHUTDOWN, BoxIcon::Warning, [this] { notice_shown_ = false; });
}

// Unlike the shut-down notice this appears once: nothing here clears m_connectionLostShown, and
// its callback closes the window. Other error codes are ignored.
void CMainFrame::onConnectionLost(std::uint64_t code) {
    CManagerApp* app = theApp();
    if (code != HV_CONNECTION_LOST || !app || app->m_connectionLostShown)
        return;
    app->m_connectionLostShown = true;
    HvNotice(this, IDS_CONNECTION_LOST, BoxIcon::Warning, [this] { Post(WM_CLOSE); });
}

// A request during a running animation starts it again from the first frame. Other button numbers
// do nothing.
void CMainFrame::startAnimation(std::uint64_t which) {
    if (which == ID_BTN_FAX) {
        fax_counter_ = 0;
        fax_running_ = true;
        fax_timer_->startClock(HV_ANIMATION_MS);
    } else if (which == ID_BTN_PRINT) {
        print_counter_ = 0;
        print_running_ = true;
        print_timer_->startClock(HV_ANIMATION_MS);
    }
}

// Shows one frame per tick. Fax goes through FAX_IC_1, 2 and 3 and is back at FAXU on the fourth
// tick; print alternates PRT_IC_2 and PRT_IC_3 twice and is back at PRINTU on the fifth. The last
// frame only clears the running flag, so it stays visible for a full tick before the timer stops.
void CMainFrame::animationTick(bool fax) {
    if (fax) {
        if (!fax_running_) {
            fax_timer_->stop();
            setButtonBitmap(ID_BTN_FAX, "FAXU");
            return;
        }
        const QString frame = QStringLiteral("FAX_IC_%1").arg(fax_counter_ % 3 + 1);
        if (frame == "FAX_IC_3")
            fax_running_ = false;
        setButtonBitmap(ID_BTN_FAX, frame);
        ++fax_counter_;
    } else {
        if (!print_running_) {
            print_timer_->stop();
            setButtonBitmap(ID_BTN_PRINT, "PRINTU");
            return;
        }
        const QString frame = print_counter_ % 2 == 0 ? "PRT_IC_2" : "PRT_IC_3";
        if (frame == "PRT_IC_3" && print_counter_ == 3)
            print_running_ = false;
        setButtonBitmap(ID_BTN_PRINT, frame);
        ++print_counter_;
    }
}

} // namespace orvl::hubview

namespace orvl::hubview {

// The low byte of wparam is the kind of drag, and HV_DRAG_QUERY marks a hover. A hover gets 0 if
// the slot holds a program and -1 if not; a real drop of a known kind gets 0 even when nothing
// could be launched.
std::int64_t CMainFrame::OnLauncherDrop(int button, std::uint64_t wparam, std::int64_t lparam) {
    const int slot = launcher_->First() + button;
    const std::uint64_t kind = wparam & 0xFF;
    if (lparam == 0 || lparam == -1 ||
        (kind != HV_DRAG_LIST && kind != HV_DRAG_JOB && kind != HV_DRAG_DOCVIEW))
        return -1;
    const LauncherItem* item = launcher_->Get(slot);
    if (wparam & HV_DRAG_QUERY)
        return item ? 0 : -1;
    // Comes after the hover answer, so merely moving over a button neither resolves nor converts
    // anything.
    const std::int64_t document = ResolveDragItem(kind, lparam);
    if (!item || document <= 0)
        return 0;
    // An empty name means there is no file to pass on, so the program isn't started.
    const QString file = ConvertForItem(this, std::uint32_t(document), *item);
    if (!file.isEmpty())
        launcher_->Launch(slot, file);
    return 0;
}

// The menu and the values its handlers use are locals captured by reference, so the handlers must
// run before this method returns. An empty slot can be edited, which is how it gets filled, but
// not deleted.
void CMainFrame::OnLauncherMenu(int button, const QPoint& global) {
    CManagerApp* app = theApp();
    const int slot = launcher_->First() + button;
    const LauncherItem* item = launcher_->Get(slot);
    QMenu menu(this);
    menu.setObjectName("160");
    QAction* edit = menu.addAction(tr("&Edit"));
    edit->setObjectName("32900");
    QAction* remove = menu.addAction(tr("&Delete"));
    remove->setObjectName("32901");
    remove->setEnabled(item != nullptr);
    connect(edit, &QAction::triggered, this,
            [&] { EditLauncherItem(this, *launcher_, slot, app && app->m_indexingEnabled); });
    connect(remove, &QAction::triggered, this, [&] {
        // The user's confirm-before-delete value (1002); unreadable: ask.
        std::uint8_t confirm = 1;
        if (app) {
            // A non-zero result is a failure. The value is set back to 1 then, since the call may
            // have written to it.
            if (DsaResult rc = DsaGetUserData(app->m_userId, 1002, 1, &confirm)) {
                app->ShowClientError(rc);
                confirm = 1;
            }
        }
        if (confirm && HvAsk(this, IDS_LAUNCHER_DELETE_ASK) != QMessageBox::Yes)
            return;
        launcher_->Set(slot, std::nullopt);
    });
    CDocIconView::ShowContextMenu(&menu, global);
    // Done after the menu whatever was chosen, so an edit or a deletion shows on the buttons and
    // is saved.
    UpdateLauncherButtons();
    launcher_->Save();
}

} // namespace orvl::hubview
