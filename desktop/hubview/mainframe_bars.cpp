// The main frame's menus, toolbars, status bar and command bar.

#include "hubview/mainframe.h"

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

// Files the action in actions_ under its number, which is where Action and UpdateCommandUI look it
// up, so its enabled state follows CommandEnabled from then on. The frame is the action's parent
// and owns it, so a command placed in no menu or toolbar still lives as long as the window. Each
// id may be added just once: a second call would replace the map entry and the first action would
// no longer be updated.
QAction* CMainFrame::addCommand(int id, const QString& text, const char* icon) {
    auto* a = new QAction(text, this);
    a->setObjectName(QString::number(id));
    if (icon)
        a->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
    // Goes through Command, not onCommand, so the update handler is asked again at the moment of
    // the click; the state shown on screen may be older than the server or folder state. The id is
    // captured by value because the lambda outlives this call.
    connect(a, &QAction::triggered, this, [this, id] { Command(id); });
    actions_[id] = a;
    return a;
}

// Creates the actions as well as the menus, so it has to run before createToolbars, which takes
// its entries from Action(id) and would find null there.
void CMainFrame::createMenus(bool indexing) {
    // Texts of the menu resource; the desktop's standard shortcuts with
    // either menu.
    QMenuBar* bar = menuBar();
    bar->setObjectName(QString::number(indexing ? IDR_MAINFRAME : IDR_MAINFRAME_NOINDEX));
    // Looks the action up by number, so addCommand must already have run for that id; each call
    // below follows the line that adds its command.
    auto key = [this](int id, QKeySequence k) { Action(id)->setShortcut(k); };
    QMenu* file = bar->addMenu(tr("&File"));
    file->addAction(addCommand(ID_IMPORT, tr("&Import..."), "document-import"));
    file->addAction(addCommand(ID_FAX_MEMO, tr("&Fax Memo..."), "mail-message-new"));
    file->addSeparator();
    file->addAction(addCommand(ID_FILE_PRINT_SETUP, tr("Print Set&up..."), "document-print"));
    file->addSeparator();
    file->addAction(addCommand(ID_APP_EXIT, tr("E&xit"), "application-exit"));
    key(ID_APP_EXIT, QKeySequence::Quit);

    QMenu* edit = bar->addMenu(tr("&Edit"));
    // The text after the tab is only what the menu displays in its shortcut column; the key itself
    // works through the shortcut set on the next line.
    edit->addAction(addCommand(ID_DELETE, tr("&Delete\tDel"), "edit-delete"));
    key(ID_DELETE, QKeySequence::Delete);
    edit->addAction(addCommand(ID_SELECT_ALL, tr("Select &All"), "edit-select-all"));
    key(ID_SELECT_ALL, QKeySequence::SelectAll);
    edit->addAction(addCommand(ID_DUPLICATE, tr("D&uplicate"), "edit-copy"));
    edit->addAction(addCommand(ID_RENAME, tr("&Rename..."), "edit-rename"));
    key(ID_RENAME, QKeySequence(Qt::Key_F2));
    edit->addAction(addCommand(ID_NEW_FOLDER, tr("&New Folder"), "folder-new"));
    edit->addSeparator();
    edit->addAction(addCommand(ID_EMPTY_TRASH, tr("Empty &Trash"), "user-trash"));

    QMenu* view = bar->addMenu(tr("&View"));
    for (int id : {ID_ACTION_TOOLBAR, ID_DOCUMENT_TOOLBAR, ID_COMMAND_BAR}) {
        const QString text = id == ID_ACTION_TOOLBAR     ? tr("&Action Toolbar")
                             : id == ID_DOCUMENT_TOOLBAR ? tr("&Document Toolbar")
                                                         : tr("&Command Bar");
        QAction* a = addCommand(id, text);
        // The check mark mirrors whether the bar is shown. Qt flips it on a click by itself, then
        // UpdateCommandUI sets it again from the bar's real state, so the two can't drift apart.
        a->setCheckable(true);
        view->addAction(a);
    }
    view->addSeparator();
    view->addAction(addCommand(ID_DOCUMENT_VIEW, tr("&Document View"), "view-list-icons"));
    view->addAction(addCommand(ID_LIST_VIEW, tr("&List View"), "view-list-details"));
    view->addAction(addCommand(ID_ARRANGE, tr("&Arrange"), "view-sort-ascending"));

    QMenu* doc = bar->addMenu(tr("&Document"));
    doc->addAction(addCommand(ID_REMOVE_PAGE, tr("&Remove Page"), "list-remove"));
    doc->addAction(addCommand(ID_SPLIT, tr("&Split"), "edit-cut"));
    doc->addAction(addCommand(ID_MERGE, tr("&Merge"), "edit-paste"));

    // Without indexing, five of these six commands get no action at all and Action returns null
    // for them. createToolbars must therefore be given the same flag, as it adds four commands of
    // this group when indexing is on.
    if (indexing) {
        QMenu* search = bar->addMenu(tr("&Search"));
        search->addAction(addCommand(ID_SEARCH, tr("S&earch..."), "edit-find"));
        key(ID_SEARCH, QKeySequence::Find);
        search->addAction(addCommand(ID_EDIT_KEYWORDS, tr("&Keywords..."), "tag"));
        search->addAction(addCommand(ID_EDIT_CREATORS, tr("&Creators..."), "system-users"));
        search->addAction(addCommand(ID_EDIT_OWNERS, tr("&Owners..."), "user-identity"));
        search->addAction(addCommand(ID_MANUAL_INDEX, tr("&Manual Index..."), "document-edit"));
        search->addAction(addCommand(ID_SHOW_RESULTS, tr("Show &Results..."), "edit-find-replace"));
    } else {
        // The document toolbar and the panes still name Search.
        addCommand(ID_SEARCH, tr("S&earch..."), "edit-find");
    }

    QMenu* tools = bar->addMenu(tr("&Tools"));
    tools->addAction(addCommand(ID_SCAN, tr("&Scan..."), "scanner"));
    tools->addAction(addCommand(ID_ADDRESS_BOOK, tr("&Address Book..."), "x-office-address-book"));
    tools->addAction(addCommand(ID_FAX_LOG, tr("Fax &Log..."), "document-open-recent"));
    tools->addAction(
        addCommand(ID_STATUS_MONITOR, tr("Orv&ella Status Monitor"), "utilities-system-monitor"));
    tools->addAction(addCommand(ID_FAX_MANAGER, tr("Send &Fax Manager"), "mail-send"));
    tools->addAction(addCommand(ID_PHONE, tr("P&hone..."), "call-start"));
    tools->addSeparator();
    tools->addAction(addCommand(ID_CP_DESIGNER, tr("&Cover Page Designer"), "document-new"));
    tools->addAction(addCommand(ID_CP_MANAGE, tr("&Manage Cover Pages..."), "document-properties"));
    tools->addSeparator();
    tools->addAction(addCommand(ID_FAX_SETUP, tr("&Fax Setup..."), "preferences-system"));
    tools->addAction(addCommand(ID_SYSTEM_SETUP, tr("&System Setup..."), "preferences-desktop"));
    tools->addAction(addCommand(ID_LAUNCHER, tr("&Launcher Setup..."), "preferences-other"));

    QMenu* help = bar->addMenu(tr("&Help"));
    help->addAction(addCommand(ID_HELP_TOPICS, tr("&Help Topics"), "help-contents"));
    key(ID_HELP_TOPICS, QKeySequence::HelpContents);
    help->addSeparator();
    help->addAction(
        addCommand(ID_APP_ABOUT, tr("&About Orvella Desktop Manager..."), "help-about"));
    // Gets an action but no menu entry; onCommand runs it the same way as ID_HELP_TOPICS.
    addCommand(ID_HELP, tr("Help"), "help-contents");

    // Refreshes the states just before a menu opens, since they depend on folder, selection and
    // server values that can change without any command running. The search only finds menus that
    // exist by now, so this loop has to stay after the last addMenu.
    for (QMenu* m : bar->findChildren<QMenu*>())
        connect(m, &QMenu::aboutToShow, this, [this] { UpdateCommandUI(); });
}

// The toolbars hold the same QAction objects as the menus, so enabling or disabling a command
// changes both places at once.
void CMainFrame::createToolbars(bool indexing) {
    action_bar_ = new QToolBar(HvString(IDS_ACTION_TOOLBAR), this);
    action_bar_->setObjectName(QString::number(IDR_ACTION_TOOLBAR));
    // The bottom area is left out for this bar and for the document bar, which keeps it for the
    // fixed command bar.
    action_bar_->setAllowedAreas(Qt::LeftToolBarArea | Qt::TopToolBarArea | Qt::RightToolBarArea);
    for (int id : {ID_SCAN, ID_FAX_MEMO, ID_IMPORT, ID_ADDRESS_BOOK, ID_FAX_LOG, ID_CP_DESIGNER,
                   ID_CP_MANAGE, ID_FAX_MANAGER, ID_FAX_SETUP, ID_DELETE, ID_HELP_TOPICS})
        action_bar_->addAction(Action(id));
    addToolBar(Qt::TopToolBarArea, action_bar_);

    document_bar_ = new QToolBar(HvString(IDS_DOCUMENT_TOOLBAR), this);
    document_bar_->setObjectName(
        QString::number(indexing ? IDR_DOCUMENT_TOOLBAR : IDR_DOCUMENT_TOOLBAR_NOINDEX));
    document_bar_->setAllowedAreas(Qt::LeftToolBarArea | Qt::TopToolBarArea | Qt::RightToolBarArea);
    for (int id : {ID_SELECT_ALL, ID_DUPLICATE, ID_ARRANGE, ID_REMOVE_PAGE, ID_SPLIT, ID_MERGE,
                   ID_DOCUMENT_VIEW, ID_LIST_VIEW})
        document_bar_->addAction(Action(id));
    // Must match the flag given to createMenus: these actions, except Search, exist only when it
    // was true.
    if (indexing)
        for (int id : {ID_SEARCH, ID_EDIT_KEYWORDS, ID_MANUAL_INDEX, ID_SHOW_RESULTS})
            document_bar_->addAction(Action(id));
    addToolBar(Qt::TopToolBarArea, document_bar_);
}

void CMainFrame::createStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("59393");
    status_text_ = new QLabel(bar);
    status_text_->setObjectName("0");
    // Stretch 1 gives the text all the spare width. The date and time are permanent widgets, so
    // they stay at the right edge and a temporary status message doesn't cover them.
    bar->addWidget(status_text_, 1);
    status_date_ = new QLabel(bar);
    status_date_->setObjectName(QString::number(IDC_STATUS_DATE));
    bar->addPermanentWidget(status_date_);
    status_time_ = new QLabel(bar);
    status_time_->setObjectName(QString::number(IDC_STATUS_TIME));
    bar->addPermanentWidget(status_time_);
}

// Places the buttons of kButtons by hand on a panel of fixed size, without a layout. Dialog units
// are turned into pixels with the frame's font as it is now, so a later font change doesn't resize
// the bar.
void CMainFrame::createCommandBar() {
    // Template 120: 400 by 27 dialog units, docked at the bottom.
    auto* dock = new QToolBar(tr("Command Bar"), this);
    dock->setObjectName(QString::number(IDD_COMMAND_BAR));
    dock->setMovable(false);
    dock->setFloatable(false);
    auto* panel = new QWidget(dock);
    // With an average character width of 7 and a font height of 16 pixels this is 400 * 7 / 4 =
    // 700 by 27 * 16 / 8 = 54 pixels. The rightmost button ends at unit 382 + 12 = 394, so a new
    // button or a wider one has to fit within 400.
    panel->setFixedSize(du_x(this, 400), du_y(this, 27));
    command_bar_ = dock;
    for (const ButtonDef& b : kButtons) {
        auto* button = new QToolButton(panel);
        button->setObjectName(QString::number(b.id));
        button->setAutoRaise(true);
        button->setGeometry(du_x(this, b.x), du_y(this, 2), du_x(this, b.width), du_y(this, 24));
        // Leaves 4 pixels for the button's edge: with the same font a button 24 units wide is 42
        // pixels and its icon 38.
        button->setIconSize(QSize(du_x(this, b.width) - 4, du_y(this, 24) - 4));
        buttons_[b.id] = button;
        const int id = b.id;
        connect(button, &QToolButton::clicked, this, [this, id] { Command(id); });
        // Only the six launcher buttons have a context menu. OnLauncherMenu wants the button's
        // index, so ID_BTN_LAUNCH_FIRST + 2 becomes 2, and it adds the scroll position itself.
        if (id >= ID_BTN_LAUNCH_FIRST && id < ID_BTN_LAUNCH_FIRST + 6) {
            button->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(button, &QWidget::customContextMenuRequested, this,
                    [this, id, button](const QPoint& at) {
                        OnLauncherMenu(id - ID_BTN_LAUNCH_FIRST, button->mapToGlobal(at));
                    });
        }
        // The name is the caption in capitals plus "U": "Save_As" gives "SAVE_ASU", and the six
        // launcher buttons share "LNCH_BKGDU".
        setButtonBitmap(b.id, QString::fromLatin1(b.caption).toUpper() + "U");
    }
    // The animated buttons keep their given names.
    setButtonBitmap(ID_BTN_FAX, "FAXU");
    // This name and "FAXU" are the ones animationTick puts back when an animation ends, so they
    // have to be changed together.
    setButtonBitmap(ID_BTN_PRINT, "PRINTU");
    dock->addWidget(panel);
    addToolBar(Qt::BottomToolBarArea, dock);
    // Reads the telephone flag at start-up; CommandEnabled reads it again only while it is still
    // -1.
    ReadTelFlag(true);
}

} // namespace orvl::hubview
