// The main frame's commands and their update handlers.

#include "hubview/mainframe.h"

#include "hubview/launcher.h"
#include "hubview/launchersetup.h"
#include "hubview/scopes.h"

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
#include <QFileInfo>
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

namespace {

// Commands whose handlers live in the document panes (not built here): the
// framework disables a command without a handler.
bool pane_command(int id) {
    // CommandEnabled asks this only after the document pane has had its chance, so a listed
    // command ends up disabled when the pane didn't take it. Select All while the folder tree is
    // active is such a case.
    switch (id) {
    case ID_DELETE:
    case ID_SELECT_ALL:
    case ID_DUPLICATE:
    case ID_ARRANGE:
    case ID_REMOVE_PAGE:
    case ID_SPLIT:
    case ID_MERGE:
    case ID_MANUAL_INDEX:
    case ID_BTN_FAX:
    case ID_BTN_PRINT:
    case ID_BTN_EXPORT:
    case ID_BTN_VIEW:
    case ID_BTN_EMAIL:
        return true;
    default:
        return false;
    }
}

} // namespace

// The first check that matches decides, so the order matters: the bar toggles, then the server
// state, the folder tree, the document pane, and last the frame's own commands. An id that no
// check knows is enabled.
bool CMainFrame::CommandEnabled(int id) const {
    const CManagerApp* app = theApp();
    switch (id) {
    // Showing or hiding a bar needs neither the application object nor the server, so these three
    // stay enabled during a shut-down.
    case ID_ACTION_TOOLBAR:
    case ID_DOCUMENT_TOOLBAR:
    case ID_COMMAND_BAR:
        return true;
    default:
        break;
    }
    // Once the shut-down flag is set, everything else is disabled, Exit included. A WM_CLOSE
    // message doesn't come through here and still closes the window.
    if (!app || app->m_serverShuttingDown)
        return false;
    // The folder commands while the tree is the active view, else the
    // document pane's.
    const bool tree = folder_view_ && active_view_ == folder_view_;
    // With the tree active, Delete and Rename mean the folder and are allowed for folder type 0
    // only. With the pane active they fall through to the pane's own answer.
    if (tree && (id == ID_DELETE || id == ID_RENAME))
        return app->m_folderType == 0;
    // Decided by the folder type alone, whichever view is active, so it has to come before the
    // pane is asked.
    if (id == ID_NEW_FOLDER)
        return app->m_folderType == 0 || app->m_folderType == 9;
    // Export is the one command the pane answers for even while the tree is active.
    if ((!tree || id == ID_BTN_EXPORT) && CManagerView::HandlesCommand(id))
        return manager_view_->CommandEnabled(id);
    if (pane_command(id))
        return false;
    switch (id) {
    case ID_IMPORT:
        return app->m_folderType == 0;
    case ID_SEARCH:
    case ID_EDIT_KEYWORDS:
    case ID_EDIT_CREATORS:
    case ID_EDIT_OWNERS:
        return app->m_indexingEnabled;
    case ID_SHOW_RESULTS:
        return app->m_indexingEnabled && IndexingResultsAvailable();
    case ID_EMPTY_TRASH:
        return app->m_trashNotEmpty;
    case ID_BTN_L_SCROLL:
        return launcher_->CanScrollLeft();
    case ID_BTN_R_SCROLL:
        return launcher_->CanScrollRight();
    // The two view commands depend on the same value, so when this switch decides them they are
    // never both enabled.
    case ID_DOCUMENT_VIEW:
        return app->m_viewType == 2;
    case ID_LIST_VIEW:
        return app->m_viewType == 3;
    case ID_PHONE:
        // Reads the flag on first need. The cast is required because this handler is const while
        // reading changes tel_flag_. Both 0 (no handset) and a flag still at -1 leave the command
        // disabled.
        if (tel_flag_ == -1)
            const_cast<CMainFrame*>(this)->ReadTelFlag(false);
        return tel_flag_ > 0;
    default:
        return true;
    }
}

// Enables and disables actions and buttons by the same rule. The check marks use isHidden, not
// isVisible: a bar that nobody hid counts as shown even while the frame itself is not on screen.
void CMainFrame::UpdateCommandUI() {
    for (auto& [id, action] : actions_) {
        action->setEnabled(CommandEnabled(id));
        if (id == ID_ACTION_TOOLBAR)
            action->setChecked(!action_bar_->isHidden());
        else if (id == ID_DOCUMENT_TOOLBAR)
            action->setChecked(!document_bar_->isHidden());
        else if (id == ID_COMMAND_BAR)
            action->setChecked(!command_bar_->isHidden());
    }
    for (auto& [id, button] : buttons_)
        button->setEnabled(CommandEnabled(id));
}

// The gate for menus, buttons and WM_COMMAND messages. True means that the command was allowed and
// run, not that it succeeded.
bool CMainFrame::Command(int id) {
    if (!CommandEnabled(id))
        return false;
    onCommand(id);
    return true;
}

// Relies on Command having checked the id: apart from the bar toggles, which don't use it, an
// enabled command implies that the application object exists. Ends by refreshing all states, since
// a command may have changed the folder, the selection or a bar.
void CMainFrame::onCommand(int id) {
    CManagerApp* app = theApp();
    switch (id) {
    case ID_APP_ABOUT:
        app->OnAppAbout();
        break;
    case ID_FILE_PRINT_SETUP:
        app->OnFilePrintSetup();
        break;
    case ID_FAX_SETUP:
        app->OnFaxSetup();
        break;
    case ID_SYSTEM_SETUP:
        app->OnSystemSetup();
        break;
    case ID_IMPORT:
        OnImport(*this);
        break;
    case ID_FAX_MEMO:
        SendDocumentFax(0, 1);
        break;
    case ID_CP_DESIGNER:
        OpenCoverPageDesigner();
        break;
    case ID_CP_MANAGE:
        ManageCoverPages();
        break;
    case ID_SEARCH: {
        // The selected documents of the pane, or the tree's selected folder.
        std::vector<std::uint32_t> ids;
        // The tree gives at most one id. No current item, or an item whose folder is 0, leaves the
        // list empty, and the search then gets a count of 0.
        if (active_view_ == folder_view_) {
            if (const QTreeWidgetItem* item = folder_view_->currentItem())
                if (const std::uint32_t folder = CFolderView::FolderOf(item))
                    ids.push_back(folder);
        } else {
            ids = manager_view_->SelectedIds();
        }
        IndexingSearch(ids.data(), int(ids.size()));
        break;
    }
    case ID_EDIT_CREATORS:
        IndexingEditCreators();
        break;
    case ID_EDIT_OWNERS:
        IndexingEditOwners();
        break;
    case ID_EDIT_KEYWORDS:
        IndexingEditKeywords();
        break;
    case ID_SHOW_RESULTS:
        IndexingShowResults();
        break;
    case ID_SCAN:
        OnScan(*this);
        break;
    case ID_ADDRESS_BOOK:
        OnAddressBook(*this);
        break;
    case ID_FAX_LOG:
        OnFaxLog(*this);
        break;
    case ID_STATUS_MONITOR:
        FindOrStartCompanion(this, app->m_monitorTitle, app->m_monitorPath, IDS_MONITOR_NAME);
        break;
    case ID_FAX_MANAGER:
        FindOrStartCompanion(this, app->m_faxManagerTitle, app->m_faxManagerPath,
                             IDS_FAX_MANAGER_NAME);
        break;
    case ID_PHONE:
        OnPhone(*this);
        break;
    case ID_DOCUMENT_VIEW:
    case ID_LIST_VIEW:
        manager_view_->OnCommand(id);
        break;
    case ID_REFRESH:
        manager_view_->Refresh();
        break;
    case ID_NEW_FOLDER:
        folder_view_->OnNewFolder();
        break;
    case ID_EMPTY_TRASH:
        folder_view_->OnEmptyTrash();
        break;
    case ID_DELETE:
    case ID_RENAME:
        // Uses the same test as CommandEnabled, so the view whose rule allowed the command is also
        // the one that runs it. The two tests must change together.
        if (active_view_ == folder_view_) {
            if (id == ID_DELETE)
                folder_view_->OnDeleteFolder();
            else
                folder_view_->OnRenameFolder();
            break;
        }
        manager_view_->RunCommand(id);
        break;
    case ID_BTN_EXPORT:
    case ID_MANUAL_INDEX:
    case ID_MERGE:
    case ID_SPLIT:
    case ID_REMOVE_PAGE:
    case ID_DUPLICATE:
    case ID_SELECT_ALL:
    case ID_ARRANGE:
    case ID_SORT_NAME:
    case ID_SORT_SIZE:
    case ID_SORT_PAGES:
    case ID_SORT_DATE:
        manager_view_->RunCommand(id);
        break;
    case ID_ACTION_TOOLBAR:
        // A hidden bar is shown and a shown one hidden; the UpdateCommandUI at the end then
        // corrects the check mark.
        action_bar_->setVisible(action_bar_->isHidden());
        break;
    case ID_DOCUMENT_TOOLBAR:
        document_bar_->setVisible(document_bar_->isHidden());
        break;
    case ID_COMMAND_BAR:
        command_bar_->setVisible(command_bar_->isHidden());
        break;
    case ID_APP_EXIT:
        // Posted rather than closed directly, so this command and its final state update finish
        // before WindowMessage calls close().
        Post(WM_CLOSE);
        break;
    case ID_HELP:
    case ID_HELP_TOPICS: {
        char path[260] = {};
        UIGetHelpFile(path);
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(path)));
        break;
    }
    case ID_LAUNCHER: {
        const CManagerApp* app = theApp();
        // The result of the dialog isn't looked at: the buttons are refreshed and the list is
        // saved each time.
        RunLauncherSetup(this, *launcher_, app && app->m_indexingEnabled);
        UpdateLauncherButtons();
        launcher_->Save();
        break;
    }
    case ID_BTN_L_SCROLL:
        // Scrolling changes which slot the first button stands for, so the buttons have to be
        // filled again.
        launcher_->ScrollLeft();
        UpdateLauncherButtons();
        break;
    case ID_BTN_R_SCROLL:
        launcher_->ScrollRight();
        UpdateLauncherButtons();
        break;
    default:
        if (id >= ID_BTN_LAUNCH_FIRST && id < ID_BTN_LAUNCH_FIRST + CLauncherList::kButtons) {
            // With exactly one document selected the program gets it.
            const std::vector<std::uint32_t> ids =
                manager_view_ ? manager_view_->SelectedIds() : std::vector<std::uint32_t>{};
            WaitCursor wait;
            // Slot = first visible slot + button index: with First() at 3, the third button (index
            // 2) starts slot 5. No selection or several documents both pass 0 as the document.
            LaunchWithDocument(this, *launcher_, launcher_->First() + id - ID_BTN_LAUNCH_FIRST,
                               ids.size() == 1 ? ids.front() : 0);
        }
        break;
    }
    UpdateCommandUI();
}

// Button i shows slot First() + i. Needed after each change of the list or of the scroll position;
// an empty slot clears the tooltip, icon and text that an earlier item left.
void CMainFrame::UpdateLauncherButtons() {
    for (int i = 0; i < CLauncherList::kButtons; ++i) {
        QToolButton* button = Button(ID_BTN_LAUNCH_FIRST + i);
        if (!button)
            continue;
        const LauncherItem* item = launcher_->Get(launcher_->First() + i);
        // The file name without its last suffix, so "/opt/tools/view.sh" gives "view". It serves
        // as button text and as the theme icon's name, with a generic program icon when the theme
        // has none.
        const QString program = item ? QFileInfo(item->path).completeBaseName() : QString();
        button->setToolTip(item ? item->path : QString());
        button->setIcon(
            item ? QIcon::fromTheme(program, QIcon::fromTheme("application-x-executable"))
                 : QIcon());
        button->setText(program);
    }
}

} // namespace orvl::hubview
