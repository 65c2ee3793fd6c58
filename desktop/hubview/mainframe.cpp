// The main frame: creation, commands and their update handlers, the server's
// messages, timers, closing and destruction.
#include "hubview/mainframe.h"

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

// Dialog units of the frame's font in pixels.
int du_x(const QWidget* w, int units) {
    return units * QFontMetrics(w->font()).averageCharWidth() / 4;
}
int du_y(const QWidget* w, int units) {
    return units * QFontMetrics(w->font()).height() / 8;
}

// The drawing of a button bitmap: the themed icon of the button with the
// frame number of an animation drawn over it; "X" bitmaps are greyed.
QIcon bitmap_icon(const QString& name, const char* theme) {
    QPixmap pix(32, 32);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    QIcon base = QIcon::fromTheme(QString::fromLatin1(theme));
    if (!base.isNull()) {
        base.paint(&p, pix.rect(), Qt::AlignCenter,
                   name.endsWith('X') ? QIcon::Disabled : QIcon::Normal);
    } else {
        p.setPen(Qt::darkGray);
        p.setBrush(name.endsWith('X') ? Qt::lightGray : QColor(0xE8, 0xEE, 0xF8));
        p.drawRoundedRect(pix.rect().adjusted(1, 1, -2, -2), 4, 4);
        p.setPen(name.endsWith('X') ? Qt::gray : Qt::black);
        p.drawText(pix.rect(), Qt::AlignCenter, name.left(2));
    }
    const int frame = name.contains("_IC_") ? name.right(1).toInt() : 0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x80, 0x20));
    for (int i = 0; i < frame; ++i)
        p.drawEllipse(QRect(2 + i * 8, 26, 5, 5));
    return QIcon(pix);
}

struct ButtonDef {
    int id;
    const char* caption; // the control caption the bitmaps are named by
    const char* theme;   // freedesktop icon name
    int x;               // dialog units
    int width;
};

const ButtonDef kButtons[] = {
    {ID_BTN_FAX, "Fax", "document-send", 82, 24},
    {ID_BTN_PRINT, "Print", "document-print", 28, 24},
    {ID_BTN_EXPORT, "Save_As", "document-save-as", 2, 24},
    {ID_BTN_VIEW, "View_Item", "document-open", 55, 24},
    {ID_BTN_EMAIL, "Email", "mail-send", 108, 24},
    {ID_BTN_PHONE, "Phone", "call-start", 134, 24},
    {ID_BTN_L_SCROLL, "L_Scroll", "go-previous", 212, 12},
    {ID_BTN_LAUNCH_FIRST + 0, "Lnch_Bkgd", "", 226, 24},
    {ID_BTN_LAUNCH_FIRST + 1, "Lnch_Bkgd", "", 252, 24},
    {ID_BTN_LAUNCH_FIRST + 2, "Lnch_Bkgd", "", 278, 24},
    {ID_BTN_LAUNCH_FIRST + 3, "Lnch_Bkgd", "", 304, 24},
    {ID_BTN_LAUNCH_FIRST + 4, "Lnch_Bkgd", "", 330, 24},
    {ID_BTN_LAUNCH_FIRST + 5, "Lnch_Bkgd", "", 356, 24},
    {ID_BTN_R_SCROLL, "R_Scroll", "go-next", 382, 12},
};

const char* theme_of(int id) {
    for (const ButtonDef& b : kButtons)
        if (b.id == id)
            return b.theme;
    return "";
}

// Commands whose handlers live in the document panes (not built here): the
// framework disables a command without a handler.
bool pane_command(int id) {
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
    case ID_LAUNCHER:
        return true;
    default:
        return id >= ID_BTN_LAUNCH_FIRST && id <= ID_BTN_R_SCROLL;
    }
}

} // namespace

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
    if (CManagerApp* app = theApp()) {
        app->m_managerView = manager_view_;
        app->SetFolderView(folder_view_);
        app->m_viewType = ReadProfileInt("KEL Window", "View Type", 3) == 2 ? 2 : 3;
    }
    manager_view_->setFocus();

    createCommandBar();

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
    for (int i = 0; i < 6; ++i)
        TheDragManager().RegisterTarget(12 + i, handle_, HV_MSG_DROP_LAUNCH_FIRST + i,
                                        Button(ID_BTN_LAUNCH_FIRST + i));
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
    updateClock();

    // The bars' visibility kept under [ToolBar].
    action_bar_->setVisible(ReadProfileInt("ToolBar", "Action", 1) != 0);
    document_bar_->setVisible(ReadProfileInt("ToolBar", "Document", 1) != 0);
    command_bar_->setVisible(ReadProfileInt("ToolBar", "Command", 1) != 0);

    setMinimumSize(du_x(this, 75), du_y(this, 23));
    qApp->installEventFilter(this);

    // The update handlers run when the program is idle.
    ui_timer_ = new QTimer(this);
    connect(ui_timer_, &QTimer::timeout, this, [this] { UpdateCommandUI(); });
    ui_timer_->start(100);
    UpdateCommandUI();
}

CMainFrame::~CMainFrame() {
    qApp->removeEventFilter(this);
    OnDestroy();
    CloseViewers();
}

QAction* CMainFrame::addCommand(int id, const QString& text, const char* icon) {
    auto* a = new QAction(text, this);
    a->setObjectName(QString::number(id));
    if (icon)
        a->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
    connect(a, &QAction::triggered, this, [this, id] { Command(id); });
    actions_[id] = a;
    return a;
}

void CMainFrame::createMenus(bool indexing) {
    // Texts of the menu resource; shortcuts only with the accelerator table
    // of menu 9 (indexing available).
    QMenuBar* bar = menuBar();
    bar->setObjectName(QString::number(indexing ? IDR_MAINFRAME : IDR_MAINFRAME_NOINDEX));
    auto key = [this, indexing](int id, QKeySequence k) {
        if (indexing)
            Action(id)->setShortcut(k);
    };
    QMenu* file = bar->addMenu(tr("&File"));
    file->addAction(addCommand(ID_IMPORT, tr("&Import..."), "document-import"));
    file->addAction(addCommand(ID_FAX_MEMO, tr("&Fax Memo..."), "mail-message-new"));
    file->addSeparator();
    file->addAction(addCommand(ID_FILE_PRINT_SETUP, tr("Print Set&up..."), "document-print"));
    file->addSeparator();
    file->addAction(addCommand(ID_APP_EXIT, tr("E&xit"), "application-exit"));
    key(ID_APP_EXIT, QKeySequence::Quit);

    QMenu* edit = bar->addMenu(tr("&Edit"));
    edit->addAction(addCommand(ID_DELETE, tr("&Delete\tDel"), "edit-delete"));
    key(ID_DELETE, QKeySequence::Delete);
    edit->addAction(addCommand(ID_SELECT_ALL, tr("Select &All"), "edit-select-all"));
    key(ID_SELECT_ALL, QKeySequence::SelectAll);
    edit->addAction(addCommand(ID_DUPLICATE, tr("D&uplicate"), "edit-copy"));
    edit->addSeparator();
    edit->addAction(addCommand(ID_EMPTY_TRASH, tr("Empty &Trash"), "user-trash"));

    QMenu* view = bar->addMenu(tr("&View"));
    for (int id : {ID_ACTION_TOOLBAR, ID_DOCUMENT_TOOLBAR, ID_COMMAND_BAR}) {
        const QString text = id == ID_ACTION_TOOLBAR     ? tr("&Action Toolbar")
                             : id == ID_DOCUMENT_TOOLBAR ? tr("&Document Toolbar")
                                                         : tr("&Command Bar");
        QAction* a = addCommand(id, text);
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

    QMenu* help = bar->addMenu(tr("&Help"));
    help->addAction(addCommand(ID_HELP_TOPICS, tr("&Help Topics"), "help-contents"));
    key(ID_HELP_TOPICS, QKeySequence::HelpContents);
    help->addSeparator();
    help->addAction(
        addCommand(ID_APP_ABOUT, tr("&About Orvella Desktop Manager..."), "help-about"));
    addCommand(ID_HELP, tr("Help"), "help-contents");

    for (QMenu* m : bar->findChildren<QMenu*>())
        connect(m, &QMenu::aboutToShow, this, [this] { UpdateCommandUI(); });
}

void CMainFrame::createToolbars(bool indexing) {
    action_bar_ = new QToolBar(HvString(IDS_ACTION_TOOLBAR), this);
    action_bar_->setObjectName(QString::number(IDR_ACTION_TOOLBAR));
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
    bar->addWidget(status_text_, 1);
    status_date_ = new QLabel(bar);
    status_date_->setObjectName(QString::number(IDC_STATUS_DATE));
    bar->addPermanentWidget(status_date_);
    status_time_ = new QLabel(bar);
    status_time_->setObjectName(QString::number(IDC_STATUS_TIME));
    bar->addPermanentWidget(status_time_);
}

void CMainFrame::createCommandBar() {
    // Template 120: 400 by 27 dialog units, docked at the bottom.
    auto* dock = new QToolBar(tr("Command Bar"), this);
    dock->setObjectName(QString::number(IDD_COMMAND_BAR));
    dock->setMovable(false);
    dock->setFloatable(false);
    auto* panel = new QWidget(dock);
    panel->setFixedSize(du_x(this, 400), du_y(this, 27));
    command_bar_ = dock;
    for (const ButtonDef& b : kButtons) {
        auto* button = new QToolButton(panel);
        button->setObjectName(QString::number(b.id));
        button->setAutoRaise(true);
        button->setGeometry(du_x(this, b.x), du_y(this, 2), du_x(this, b.width), du_y(this, 24));
        button->setIconSize(QSize(du_x(this, b.width) - 4, du_y(this, 24) - 4));
        buttons_[b.id] = button;
        const int id = b.id;
        connect(button, &QToolButton::clicked, this, [this, id] { Command(id); });
        setButtonBitmap(b.id, QString::fromLatin1(b.caption).toUpper() + "U");
    }
    // The animated buttons keep their spec names.
    setButtonBitmap(ID_BTN_FAX, "FAXU");
    setButtonBitmap(ID_BTN_PRINT, "PRINTU");
    dock->addWidget(panel);
    addToolBar(Qt::BottomToolBarArea, dock);
    ReadTelFlag(true);
}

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

bool CMainFrame::CommandEnabled(int id) const {
    const CManagerApp* app = theApp();
    switch (id) {
    case ID_ACTION_TOOLBAR:
    case ID_DOCUMENT_TOOLBAR:
    case ID_COMMAND_BAR:
        return true;
    default:
        break;
    }
    if (!app || app->m_serverShuttingDown || pane_command(id))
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
    case ID_DOCUMENT_VIEW:
        return app->m_viewType == 2;
    case ID_LIST_VIEW:
        return app->m_viewType == 3;
    case ID_PHONE:
        if (tel_flag_ == -1)
            const_cast<CMainFrame*>(this)->ReadTelFlag(false);
        return tel_flag_ > 0;
    default:
        return true;
    }
}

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

bool CMainFrame::Command(int id) {
    if (!CommandEnabled(id))
        return false;
    onCommand(id);
    return true;
}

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
    case ID_SEARCH:
        IndexingSearch(nullptr, 0);
        break;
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
    case ID_ACTION_TOOLBAR:
        action_bar_->setVisible(action_bar_->isHidden());
        break;
    case ID_DOCUMENT_TOOLBAR:
        document_bar_->setVisible(document_bar_->isHidden());
        break;
    case ID_COMMAND_BAR:
        command_bar_->setVisible(command_bar_->isHidden());
        break;
    case ID_APP_EXIT:
        Post(WM_CLOSE);
        break;
    case ID_HELP:
    case ID_HELP_TOPICS: {
        char path[260] = {};
        UIGetHelpFile(path);
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(path)));
        break;
    }
    default:
        break;
    }
    UpdateCommandUI();
}

void CMainFrame::Post(std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam) {
    msgbus::post(handle_, msg, wparam, lparam);
}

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
        Command(int(wparam & 0xFFFF));
        return 0;
    case WM_CLOSE:
        close();
        return 0;
    default:
        if (msg >= HV_MSG_DROP_LAUNCH_FIRST && msg < HV_MSG_DROP_LAUNCH_FIRST + 6)
            return -1; // the launcher takes no drops yet
        return 0;
    }
}

void CMainFrame::showShutdownNotice() {
    CManagerApp* app = theApp();
    if (!app || !app->m_serverShuttingDown || notice_shown_)
        return;
    notice_shown_ = true;
    HvNotice(this, IDS_SERVER_SHUTDOWN, BoxIcon::Warning, [this] { notice_shown_ = false; });
}

void CMainFrame::onConnectionLost(std::uint64_t code) {
    CManagerApp* app = theApp();
    if (code != HV_CONNECTION_LOST || !app || app->m_connectionLostShown)
        return;
    app->m_connectionLostShown = true;
    HvNotice(this, IDS_CONNECTION_LOST, BoxIcon::Warning, [this] { Post(WM_CLOSE); });
}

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

void CMainFrame::closeEvent(QCloseEvent* event) {
    while (ScanProcessRuns(scan_))
        HvMessage(this, IDS_PELION_CLOSING, BoxIcon::Warning);
    poll_timer_->stop();
    notice_timer_->stop();
    event->accept();
    OnDestroy();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && first_activation_) {
        first_activation_ = false;
        QRect r(QPoint(0, 0), size());
        if (QScreen* s = screen())
            r.moveCenter(s->availableGeometry().center());
        UIGetPlacement(this, &r, "Manager");
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
        const bool tree = folder_view_->hasFocus() || folder_view_->isAncestorOf(focusWidget());
        if (tree)
            manager_view_->setFocus(Qt::TabFocusReason);
        else
            folder_view_->setFocus(Qt::TabFocusReason);
        return true;
    }
    if ((event->type() == QEvent::MouseMove || event->type() == QEvent::HoverMove) &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this)
        TheCommandTip().Track();
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::OnDestroy() {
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
        if (app->m_serverEvents) {
            DsaUnregisterEvent(app->m_serverEvents);
            app->m_serverEvents = nullptr;
        }
        if (app->m_adminMode) {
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
    WrtProfileInt("ToolBar", "Action", !action_bar_->isHidden() ? 1 : 0);
    WrtProfileInt("ToolBar", "Document", !document_bar_->isHidden() ? 1 : 0);
    WrtProfileInt("ToolBar", "Command", !command_bar_->isHidden() ? 1 : 0);
}

} // namespace orvl::hubview
