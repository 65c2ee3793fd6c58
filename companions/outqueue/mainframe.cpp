// The fax manager's main frame: bars, timers, server messages, closing.
#include "outqueue/mainframe.h"
#include "outqueue/strings.h"

#include "osglue/sysclock.h"
#include "pageops/pageops.h"
#include "widgetkit/widgetkit.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <ctime>

namespace orvl::outqueue {

namespace {

// Runs the fax manager's main window, turning menu choices, server messages and timer ticks into
// refills, warnings or closing. One bus handler receives the messages and passes them to the
// matching methods; a change of the Out Box queues a refill to the event loop instead of filling
// the view inside the handler. The flags closed_, multi_delete_ and connection_lost_ decide what a
// late or repeated call may still do. Closing and destruction share one clean-up, which runs once
// and needs the view still alive.
std::function<void(int)>& message_hook() {
    static std::function<void(int)> h;
    return h;
}

// Real milliseconds of a process-clock interval, at least 1.
int real_ms(std::int64_t ms) {
    // The clock gives nanoseconds: 2500000000 becomes 2500 ms, while 400000 would divide to 0 and
    // is raised to 1, since a QTimer of 0 ms fires on each pass of the event loop.
    const auto ns = osglue::clock::real_duration(ms).count();
    return int(std::max<std::int64_t>(1, ns / 1000000));
}

QString tr_oq(const char* text) {
    return QCoreApplication::translate("outqueue", text);
}

QString now_text(const char* format) {
    char buf[64] = {};
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, format, &tm);
    return QString::fromLocal8Bit(buf);
}

} // namespace

// With a hook set, only the id is passed on, and parent and kind are ignored. Otherwise exec()
// blocks the caller but runs a nested event loop, so timers and server messages can re-enter the
// frame while the box is open.
void OqMessage(QWidget* parent, int id, BoxKind kind) {
    if (message_hook()) {
        message_hook()(id);
        return;
    }
    QMessageBox box(kind == BoxKind::Error     ? QMessageBox::Critical
                    : kind == BoxKind::Warning ? QMessageBox::Warning
                                               : QMessageBox::Information,
                    OqString(128), OqString(id), QMessageBox::Ok, parent);
    box.setObjectName(QString::number(id));
    box.exec();
}

CMainFrame::CMainFrame(std::string user_nos_name, FrameServices services)
    : jobs_(std::move(user_nos_name), [](int id) { return OqStdString(id); }),
      services_(std::move(services)) {
    setObjectName("outqueue");
    setWindowTitle(OqString(61343));
    setWindowIcon(QIcon::fromTheme("printer"));
    view_ = new COutBox(jobs_, this);
    setCentralWidget(view_);
    build_menus();
    build_status();
    resize(720, 400);
    // The key is dropped only when Delete is disabled and two or more rows are selected. With one
    // row selected and Delete disabled, OnDelete still runs.
    view_->on_delete_key = [this] {
        if (IsEnabled(Command::Delete) || jobs_.CountSelected() < 2)
            OnDelete();
    };
    view_->on_double_click = [this](int row) { OpenRow(row, true); };
    view_->on_selection_changed = [this] { UpdateCommands(); };

    bus_window_ = msgbus::register_widget(
        this, "outqueue", [this](std::uint32_t msg, std::uint64_t w, std::int64_t l) {
            // A message already posted can arrive after the clean-up, when the registrations and
            // the login are gone.
            if (closed_)
                return std::int64_t(0);
            switch (msg) {
            case OQ_MSG_OUTBOX_CHANGED:
                OnOutboxChanged(l);
                break;
            case OQ_MSG_ERROR_NOTICE:
                OnErrorNotice(w);
                break;
            case OQ_MSG_SERVER_CHANGED:
                OnServerChanged();
                break;
            case OQ_MSG_RAISE:
                showNormal();
                raise();
                activateWindow();
                break;
            default:
                break;
            }
            return std::int64_t(0);
        });

    // Timer 10 fetches server events; timer 11 repeats the shut-down
    // warning; both run on the process clock.
    poll_timer_ = new QTimer(this);
    connect(poll_timer_, &QTimer::timeout, this, [] { DsaPollEvents(); });
    poll_timer_->start(real_ms(2500));
    warning_timer_ = new QTimer(this);
    connect(warning_timer_, &QTimer::timeout, this, [this] { ShowShutdownWarning(); });
    // Queued, so the first fill runs from the event loop and not inside the constructor.
    QMetaObject::invokeMethod(
        this, [this] { refill(); }, Qt::QueuedConnection);
}

// After a normal close the clean-up returns at once; it does its work here when the frame is
// destroyed without closing. It comes before the view is deleted because it saves the column
// widths through view_. The view is deleted by hand since Qt would delete child widgets only after
// the members, jobs_ among them, are gone.
CMainFrame::~CMainFrame() {
    shut_down_frame();
    // The view and its model read the job list: they go before it.
    delete view_;
    view_ = nullptr;
}

// Finds an action by its object name, which is the decimal command id, such as "32773" for
// ID_DELETE. Gives null for an id without an action.
QAction* CMainFrame::action(int id) const {
    return findChild<QAction*>(QString::number(id));
}

void CMainFrame::build_menus() {
    auto make = [this](int id, const QString& text, const char* icon = nullptr) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::number(id));
        if (icon)
            a->setIcon(QIcon::fromTheme(icon));
        const QString prompt = OqString(id);
        // The first line of the string becomes the prompt: "Stops the job\nStop" gives "Stops the
        // job".
        if (!prompt.isEmpty())
            a->setStatusTip(prompt.section('\n', 0, 0));
        return a;
    };
    QAction* open = make(ID_OPEN, tr_oq("&Open Document..."), "document-open");
    open->setShortcut(QKeySequence::Open);
    QAction* resend = make(ID_RESEND, tr_oq("&Resend Fax..."), "mail-send");
    QAction* exit = make(ID_EXIT, tr_oq("E&xit"), "application-exit");
    exit->setShortcut(QKeySequence::Quit);
    QAction* del = make(ID_DELETE, tr_oq("&Delete \t Del"), "edit-delete");
    del->setText(tr_oq("&Delete"));
    // The plain Del key is not bound here; it comes through the view's on_delete_key, which has
    // its own condition.
    del->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    QAction* all = make(ID_SELECT_ALL, tr_oq("Select &All"), "edit-select-all");
    all->setShortcut(QKeySequence::SelectAll);
    QAction* stop = make(ID_STOP, tr_oq("S&top"), "process-stop");
    QAction* topics = make(ID_HELP_TOPICS, tr_oq("&Help Topics"), "help-contents");
    QAction* help = make(ID_HELP, tr_oq("Help"), "help-contents");
    help->setShortcut(QKeySequence::HelpContents);
    QAction* about = make(ID_ABOUT, tr_oq("&About Fax Manager..."), "help-about");

    QMenu* fax = menuBar()->addMenu(tr_oq("&Fax"));
    fax->addAction(open);
    fax->addAction(resend);
    fax->addSeparator();
    fax->addAction(exit);
    QMenu* edit = menuBar()->addMenu(tr_oq("&Edit"));
    edit->addAction(del);
    edit->addSeparator();
    edit->addAction(all);
    edit->addAction(stop);
    QToolBar* bar = new QToolBar(OqString(61344), this);
    bar->setObjectName("128");
    bar->addAction(stop);
    bar->addAction(resend);
    bar->addAction(del);
    bar->addAction(open);
    bar->addSeparator();
    bar->addAction(help);
    addToolBar(bar);
    QMenu* view = menuBar()->addMenu(tr_oq("&View"));
    QAction* show_bar = bar->toggleViewAction();
    show_bar->setText(tr_oq("&Toolbar"));
    show_bar->setObjectName("59392");
    view->addAction(show_bar);
    QAction* show_status = new QAction(tr_oq("&Status Bar"), this);
    show_status->setObjectName("59393");
    show_status->setCheckable(true);
    show_status->setChecked(true);
    connect(show_status, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    view->addAction(show_status);
    QMenu* helpm = menuBar()->addMenu(tr_oq("&Help"));
    helpm->addAction(topics);
    helpm->addSeparator();
    helpm->addAction(about);
    // Help is in no menu, only on the tool bar; adding it to the frame keeps its shortcut working
    // while the bar is hidden.
    addAction(help);
    // While a menu is open its prompts take the whole status bar.
    for (QMenu* m : {fax, edit, view, helpm}) {
        connect(m, &QMenu::aboutToShow, this, [this] { MenuPromptWide(true); });
        connect(m, &QMenu::aboutToHide, this, [this] { MenuPromptWide(false); });
    }

    connect(open, &QAction::triggered, this, [this] { OnOpen(); });
    connect(resend, &QAction::triggered, this, [this] { OnResend(); });
    connect(exit, &QAction::triggered, this, [this] { close(); });
    connect(del, &QAction::triggered, this, [this] { OnDelete(); });
    connect(all, &QAction::triggered, this, [this] { view_->SelectAll(); });
    connect(stop, &QAction::triggered, this, [this] { OnStop(); });
    connect(about, &QAction::triggered, this, [this] { OnAbout(); });
    auto open_help = [] {
        char path[260] = {};
        UIGetHelpFile(path);
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(path)));
    };
    connect(topics, &QAction::triggered, this, open_help);
    connect(help, &QAction::triggered, this, open_help);
    // Comes last, when the actions whose state it sets exist.
    UpdateCommands();
}

void CMainFrame::build_status() {
    date_pane_ = new QLabel(this);
    date_pane_->setObjectName("106");
    time_pane_ = new QLabel(this);
    time_pane_->setObjectName("107");
    statusBar()->addPermanentWidget(date_pane_);
    statusBar()->addPermanentWidget(time_pane_);
    auto tick = [this] {
        date_pane_->setText(now_text("%x"));
        time_pane_->setText(now_text("%X"));
    };
    // Fills the panes at once, as the timer's first tick comes a second later. Unlike timers 10
    // and 11, this one counts real milliseconds.
    tick();
    clock_timer_ = new QTimer(this);
    connect(clock_timer_, &QTimer::timeout, this, tick);
    clock_timer_->start(1000);
}

void CMainFrame::MenuPromptWide(bool wide) {
    // A repeated call must not pass: a second true would save the panes as hidden, and closing the
    // menu would then leave them hidden.
    if (wide == prompt_wide_)
        return;
    prompt_wide_ = wide;
    if (wide) {
        // The date and time panes are kept aside, as they were.
        saved_panes_ = {date_pane_->isVisibleTo(statusBar()), time_pane_->isVisibleTo(statusBar())};
        date_pane_->hide();
        time_pane_->hide();
    } else {
        date_pane_->setVisible(saved_panes_.first);
        time_pane_->setVisible(saved_panes_.second);
    }
}

// Until this is called outbox_reg_ is null and OnOutboxChanged ignores its messages. The frame
// unregisters both when it closes.
void CMainFrame::SetRegistrations(DsaEventRegistration* server, DsaEventRegistration* outbox) {
    server_reg_ = server;
    outbox_reg_ = outbox;
}

// Reads the list again and then the command states, which depend on it. Calls are often queued, so
// one may run after the frame has closed and must do nothing.
void CMainFrame::refill() {
    if (closed_)
        return;
    // A refill queued before a multi-row deletion waits for its end.
    if (multi_delete_) {
        refill_pending_ = true;
        return;
    }
    refill_pending_ = false;
    view_->Fill();
    UpdateCommands();
}

void CMainFrame::OnOutboxChanged(std::int64_t registration) {
    // The message carries the registration's pointer value as a number; one from another
    // registration is ignored.
    if (!outbox_reg_ || registration != std::int64_t(reinterpret_cast<intptr_t>(outbox_reg_)))
        return;
    if (multi_delete_)
        return;
    // Only the results count here, not the contents of info: when the Out Box can't be found or
    // read, the user gets an error and the frame closes instead of refilling.
    DocXFolderInfo info{};
    std::uint32_t outbox = 0;
    if (DocXGetFolderID(1, &outbox) != 0 || DocXGetFolderInfo(outbox, &info) != 0 || !view_) {
        OqMessage(this, 61289, BoxKind::Error);
        close();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { refill(); }, Qt::QueuedConnection);
}

void CMainFrame::OnErrorNotice(std::uint64_t code) {
    if (code != DSAERR_COMMUNICATION_LOST || connection_lost_)
        return;
    // Set before the modal box, whose event loop could deliver the same notice again and open a
    // second box.
    connection_lost_ = true;
    OqMessage(this, 61327, BoxKind::Warning);
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void CMainFrame::OnServerChanged() {
    shutting_down_ = DsaCheckServerShutDown() == 1;
    if (!shutting_down_)
        return;
    // The timer only repeats the warning, every 60000 process-clock milliseconds; the first one is
    // shown directly below.
    if (!warning_timer_->isActive())
        warning_timer_->start(real_ms(60000));
    UpdateCommands();
    view_->setEnabled(false);
    ShowShutdownWarning();
}

void CMainFrame::ShowShutdownWarning() {
    // One box is made and reused. A tick does nothing while it is still open; once the user has
    // dismissed it, the next tick shows it again.
    if (!shutting_down_ || (warning_ && warning_->isVisible()))
        return;
    if (!warning_) {
        warning_ = new QMessageBox(QMessageBox::Warning, OqString(128), OqString(61346),
                                   QMessageBox::Ok, this);
        warning_->setObjectName("61346");
        // Non-modal, so the frame goes on handling messages while the warning stands.
        warning_->setWindowModality(Qt::NonModal);
    }
    warning_->show();
}

// Exit, a lost connection and an unreadable Out Box all call close() and so reach the clean-up
// here.
void CMainFrame::closeEvent(QCloseEvent* event) {
    shut_down_frame();
    QMainWindow::closeEvent(event);
}

void CMainFrame::shut_down_frame() {
    if (closed_)
        return;
    // Set first, so that a second call, or a message or refill arriving during the clean-up, finds
    // the frame closed.
    closed_ = true;
    warning_timer_->stop();
    // The flag is set by the start-up only once the registration has succeeded.
    if (error_notice_registered)
        DsaUnRegisterErrorNotification(bus_window_, DSAERR_COMMUNICATION_LOST);
    if (server_reg_)
        DsaUnregisterEvent(server_reg_);
    if (outbox_reg_)
        DsaUnregisterEvent(outbox_reg_);
    server_reg_ = outbox_reg_ = nullptr;
    // The viewers close before the temporary documents they may be showing are deleted below. An
    // empty function would throw if called.
    if (services_.close_viewers)
        services_.close_viewers();
    for (const auto& [job, doc] : combined_)
        DocXDeleteDocument(doc);
    combined_.clear();
    view_->SaveWidths();
    // The logout follows the server calls above, which end registrations and delete documents.
    if (login_)
        NuLogout(login_);
    login_ = nullptr;
    poll_timer_->stop();
}

void CMainFrame::OnAbout() {
    QDialog about(this);
    about.setObjectName("100");
    about.setWindowTitle(tr_oq("About Orvella Send Fax Manager"));
    auto* layout = new QVBoxLayout(&about);
    layout->addWidget(new QLabel(tr_oq("Orvella Send Fax Manager"), &about));
    struct sysinfo si {};
    char text[160];
    unsigned long mem = 0;
    if (sysinfo(&si) == 0)
        mem = (unsigned long)((unsigned long long)si.totalram * si.mem_unit >> 10);
    const std::string mem_fmt = OqStdString(102);
    std::snprintf(text, sizeof text, mem_fmt.c_str(), mem);
    auto* t1 = new QLabel(QString::fromUtf8(text), &about);
    t1->setObjectName("1000");
    layout->addWidget(t1);
    struct statvfs vf {};
    QString disk;
    if (statvfs(".", &vf) == 0) {
        const std::string fmt = OqStdString(104);
        // Free space of the current directory's file system in KiB: 1000000 blocks of 4096 bytes
        // give 4000000. String 104 must take an unsigned long and then a character, in this order.
        std::snprintf(text, sizeof text, fmt.c_str(),
                      (unsigned long)((unsigned long long)vf.f_bavail * vf.f_frsize >> 10), '/');
        disk = QString::fromUtf8(text);
    } else {
        disk = OqString(105);
    }
    auto* t2 = new QLabel(disk, &about);
    t2->setObjectName("1001");
    layout->addWidget(t2);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
    connect(ok, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    layout->addWidget(ok);
    about.exec();
}

} // namespace orvl::outqueue

namespace orvl::outqueue::testhooks {
// Replaces the hook for the whole process; an empty function tests false in OqMessage, which then
// shows boxes again.
void on_message(std::function<void(int)> hook) {
    message_hook() = std::move(hook);
}
} // namespace orvl::outqueue::testhooks
