// The tool box's application object: start, single copy, login, commands,
// busy state, device check and exit.
#include "quickbar/quickbar.h"

#include "quickbar/desktop_env.h"
#include "quickbar/mainframe.h"
#include "quickbar/messages.h"
#include "quickbar/resources.h"
#include "quickbar/settings_sheet.h"

#include "dsa/dsa.h"
#include "instance/instance.h"
#include "msgbus/msgbus.h"
#include "osglue/sysclock.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cctype>

namespace orvl::quickbar {

namespace {

// Takes the program from start to exit. InitInstance loads the resources, takes the lock, logs in,
// reads the preferences, then creates the window and starts the device timer. Afterwards OnCommand
// and OnPushButton lead to RunTool, which starts a job or first opens the tool's settings page.
// IsBusy, true while a job exists or the sheet is open, holds back new jobs and many commands. A
// job starts from the event loop and finishes in EndJob; ExitInstance saves the preferences, logs
// out and releases the lock.
constexpr int kDeviceCheckMs = 240000;
constexpr int kDeviceRetryMs = 30000;
constexpr int kLoginAttempts = 6;
constexpr int kLoginWaitMs = 5000;
constexpr std::uint32_t kHelpSheetTemplate = 131207;
constexpr std::uint32_t kHelpPrefTemplate = 131222;

// Shared by the whole process and set through testhooks. The help and start hooks replace the real
// action, while the sheet hook runs in addition to the sheet; an empty function restores normal
// behaviour.
std::function<void(CTBPropertySheet*)> g_sheet_hook;
std::function<void(std::uint32_t)> g_help_hook;
std::function<void(const std::string&, const std::vector<std::string>&)> g_start_hook;

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

void start_program(const std::string& program, const std::vector<std::string>& args) {
    if (g_start_hook) {
        g_start_hook(program, args);
        return;
    }
    QStringList list;
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    // Started detached, so the program keeps running after the tool box ends.
    QProcess::startDetached(QString::fromStdString(program), list);
}

} // namespace

// Callers also use the result as a test for "is a tool command", so 0 must not become a real kind.
std::uint32_t KindOfCommand(std::uint32_t command) {
    switch (command) {
    case kCmdFax:
        return kFax;
    case kCmdEMail:
        return kEMail;
    case kCmdApp0:
        return kApp0;
    case kCmdApp1:
        return kApp1;
    case kCmdApp2:
        return kApp2;
    default:
        return 0;
    }
}

// The reverse of KindOfCommand, with the table in kind order: kind 3 gives kCmdApp0, while 0 or 6
// gives 0.
std::uint32_t CommandOfKind(std::uint32_t kind) {
    static constexpr std::uint32_t kCommands[] = {kCmdFax, kCmdEMail, kCmdApp0, kCmdApp1, kCmdApp2};
    return kind >= kFax && kind <= kApp2 ? kCommands[kind - 1] : 0;
}

void OpenHelpTopic(std::uint32_t topic) {
    if (g_help_hook) {
        g_help_hook(topic);
        return;
    }
    const QString dir = QCoreApplication::applicationDirPath() + "/../share/orvella/help/";
    QUrl url = QUrl::fromLocalFile(QDir::cleanPath(dir + Res().HelpPage(topic)));
    // Topic 626 opens its page at "#topic-626"; topic 0 opens the contents page from the top.
    if (topic)
        url.setFragment(QString("topic-%1").arg(topic));
    QDesktopServices::openUrl(url);
}

CTBoxApp::CTBoxApp() {
    // Set here so that InitInstance can call it without a check; a test can replace it before the
    // start.
    login_wait = [](int ms) { osglue::clock::sleep_ms(ms); };
}

CTBoxApp::~CTBoxApp() {
    delete device_timer_;
    // The message window is cleared before the frame it refers to is destroyed.
    SetMessageWindow(nullptr);
    frame_.reset();
    // ExitInstance sets login_ to null after its own logout, so the session is not closed twice.
    if (login_)
        NuLogout(login_);
    lock_.reset();
}

std::string CTBoxApp::TempFolder() {
    const std::string tmp = instance::path(instance::Folder::Tmp);
    // An empty result lets ExitInstance skip the clean-up; appending to an empty folder would give
    // "/quickbar" at the root.
    return tmp.empty() ? "" : tmp + "/quickbar";
}

std::string CTBoxApp::LockFileName() {
    std::string name;
    // Only ASCII letters and digits of the title are kept, so it works as a file name: a title
    // "Tool Box 2" would give "ToolBox2.lock". Copies with different titles can therefore hold
    // different locks.
    for (char c : Res().StdString(205))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            name += c;
    return name + ".lock";
}

// Returns false when the resources, the run folder or the login fails, and also when another copy
// holds the lock. The resources come first because the lock name, the window title and the later
// messages are taken from them.
bool CTBoxApp::InitInstance(const std::string& command_line) {
    // 1. The resources.
    if (!Res().loaded() && !Res().Load()) {
        // The text is a literal because the string table is just what could not be loaded.
        QMessageBox box(QMessageBox::Critical, QString(), Resources::kMissing, QMessageBox::Ok);
        box.setObjectName("resources missing");
        box.exec();
        return false;
    }
    // 2. A push-button start.
    const bool push = command_line.find("/p") != std::string::npos;
    // 3. One copy: a second start raises the first and hands over the push.
    const std::string run = instance::path(instance::Folder::Run);
    if (run.empty())
        return false;
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(run + "/" + LockFileName()));
    // With 0 the lock does not expire by age. Otherwise a copy that had run longer than the stale
    // time could lose its lock to a second start.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        lock_.reset();
        const std::string title = Res().StdString(205);
        if (msgbus::WindowHandle w = msgbus::find_window("quickbar", title.c_str())) {
            // Raise is posted before the push, so the running copy is asked to show its window
            // before it starts the action.
            msgbus::post(w, kMsgRaise, 0, 0);
            if (push)
                msgbus::post(w, WM_TB_PUSHBUTTON, 0, 0);
        }
        return false;
    }
    // 7. Login without message boxes, six attempts.
    for (int attempt = 1;; ++attempt) {
        if (NuLogin(&user_id_, &login_, NU_LOGIN_NO_UNREACH) == 0)
            break;
        // Keeps the destructor from logging out with a handle left by a failed attempt.
        login_ = nullptr;
        // Tested before the wait, so six failed attempts have five waits between them, 25 seconds
        // in all, and the message follows the last failure directly.
        if (attempt == kLoginAttempts) {
            ShowStartError(227);
            lock_.reset();
            return false;
        }
        login_wait(kLoginWaitMs);
    }
    // 10. Preferences, and the program's path for others to read.
    prefs_.Load(DesktopContext());
    TBoxPreferences::SavePath(QCoreApplication::applicationFilePath().toStdString());
    // 11. The window.
    frame_ = std::make_unique<CMainFrame>(*this);
    SetMessageWindow(frame_.get());
    frame_->OnInitialUpdate();
    // 12. "-show" as the whole command line, in any case.
    if (lower(command_line) == "-show") {
        // Saved at once, so the window also shows at the next start if this run does not reach
        // ExitInstance. "-SHOW" matches, but "-show /p" does not.
        prefs_.show_window = 1;
        prefs_.SavePosition();
    }
    // 13.
    if (prefs_.show_window)
        frame_->show();
    else
        frame_->hide();
    // 14. The device check.
    device_state_ = 0;
    // Created without a parent, so the destructor has to delete it.
    device_timer_ = new QTimer;
    device_timer_->setObjectName("100");
    QObject::connect(device_timer_, &QTimer::timeout, this, [this] { CheckDevice(); });
    set_device_timer(kDeviceCheckMs);
    // 15. A push-button start runs the action; with an action the window
    // hides itself after the tool has been started.
    if (push) {
        // The queued call below may run after the frame has gone; the guarded pointer is null by
        // then.
        QPointer<CMainFrame> f = frame_.get();
        // Queued so that the action runs from the event loop after InitInstance has returned.
        // Queued calls to one object keep their order, so the tool is started before the window
        // closes.
        QMetaObject::invokeMethod(
            this, [this] { OnPushButton(); }, Qt::QueuedConnection);
        // Action 0 means showing the window, so it must not be closed again.
        if (prefs_.push_button_action != 0)
            QMetaObject::invokeMethod(
                this,
                [this, f] {
                    if (f)
                        f->CloseWindow();
                },
                Qt::QueuedConnection);
    }
    return true;
}

void CTBoxApp::ExitInstance() {
    // A second call does nothing, so the work below and on_exit happen once.
    if (ended_)
        return;
    ended_ = true;
    if (device_timer_)
        device_timer_->stop();
    device_timer_ms_ = 0;
    // Only the tool box's own folder: other programs' files are theirs.
    const std::string tmp = TempFolder();
    if (!tmp.empty()) {
        QDir dir(QString::fromStdString(tmp));
        // Lists files, including hidden ones, but not folders; subfolders stay where they are.
        const auto files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (!files.isEmpty()) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            for (const QString& f : files)
                dir.remove(f);
            QApplication::restoreOverrideCursor();
        }
    }
    // Changes that are not saved when made, such as a push-button action picked from the menu or
    // the page a cancelled sheet ended on, reach the key store here.
    prefs_.Save();
    if (login_)
        NuLogout(login_);
    login_ = nullptr;
    // Released after the save, so a copy started next reads the finished preferences.
    lock_.reset();
    if (on_exit)
        on_exit();
}

void CTBoxApp::set_device_timer(int ms) {
    // The field keeps the period in process-clock time, while the QTimer gets the matching real
    // time. At least 1 ms is used because a zero interval would fire on every pass of the event
    // loop.
    device_timer_ms_ = ms;
    const auto real = osglue::clock::real_duration(ms);
    device_timer_->start(int(std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(real).count())));
}

// It takes two failed checks to end the program. The first sets device_state_ to 1 and shortens
// the period from 240 to 30 seconds; a good check in between restores both.
void CTBoxApp::CheckDevice() {
    std::uint32_t id = 0;
    if (DsaGetDeviceID(&id) == 0 && DsaCheckIfDeviceConnected(id) == 0) {
        device_state_ = 0;
        set_device_timer(kDeviceCheckMs);
        return;
    }
    if (device_state_ == 0) {
        device_state_ = 1;
        set_device_timer(kDeviceRetryMs);
        return;
    }
    // The timer keeps running at the 30-second period, so the decision is put off until a check
    // finds the tool box idle.
    if (IsBusy())
        return;
    // Stopped before the message, so no further check can fire while it is up.
    device_timer_->stop();
    device_timer_ms_ = 0;
    ShowStartError(225);
    // Set before CloseWindow, as for kCmdExit; the hide command calls CloseWindow without it.
    prefs_.exit_requested = 1;
    if (frame_)
        frame_->CloseWindow();
}

bool CTBoxApp::ToolAvailable(std::uint32_t command) const {
    switch (KindOfCommand(command)) {
    case kFax:
        return !FaxPrinterName().empty();
    case kEMail:
        return MailAvailable();
    case kApp0:
    case kApp1:
    case kApp2: {
        const std::string& program = prefs_.tool(KindOfCommand(command)).program;
        // The file is looked up on each call, so a program removed while the tool box runs makes
        // its tool unavailable without a restart.
        return !program.empty() && QFileInfo(QString::fromStdString(program)).isFile();
    }
    default:
        return false;
    }
}

void CTBoxApp::RunTool(std::uint32_t command) {
    if (ToolAvailable(command)) {
        StartJob(command);
        return;
    }
    // OpenSettings clears the busy flag before it returns, so StartJob is not refused because of
    // the sheet. After OK the enabled flag decides; a cancelled sheet starts nothing.
    if (OpenSettings(command) && prefs_.tool(KindOfCommand(command)).enabled)
        StartJob(command);
}

void CTBoxApp::StartJob(std::uint32_t command) {
    // A running job keeps its own tool id.
    if (IsBusy()) {
        ShowToolBoxMessage(8089);
        return;
    }
    tool_id_ = command;
    cancel_ = false;
    // The job exists before its work is queued, so IsBusy is true at once and a second click is
    // refused.
    job_ = std::make_unique<ScanJob>();
    job_->tool = command;
    QMetaObject::invokeMethod(
        this,
        [this, command] {
            // The job may have ended, or one for another tool may have taken its place, before
            // this call is delivered.
            if (!job_ || job_->tool != command)
                return;
            if (job_hook_)
                job_hook_(*this, command);
            else
                EndJob(0);
        },
        Qt::QueuedConnection);
}

void CTBoxApp::EndJob(std::uint32_t status) {
    if (!job_)
        return;
    job_->status = status;
    // The status is copied because the job is destroyed before the message appears; the tool box
    // is then no longer busy while the message shows. Status 8022 ends without a message.
    const std::uint32_t st = job_->status;
    job_.reset();
    tool_id_ = 0;
    if (st != 8022)
        ShowToolBoxMessage(st);
}

void CTBoxApp::ShowMainWindow() {
    if (!frame_)
        return;
    frame_->showNormal();
    frame_->raise();
    frame_->activateWindow();
    // Delivers the events waiting for the frame now, before the caller goes on, for instance to
    // open the modal sheet.
    QCoreApplication::sendPostedEvents(frame_.get());
}

void CTBoxApp::OnPushButton() {
    if (!frame_)
        return;
    frame_->activateWindow();
    // An open tray menu counts as busy here, although IsBusy does not include it.
    if (IsBusy() || tray_menu_) {
        ShowToolBoxMessage(8089);
        return;
    }
    // Actions 1 to 5 equal the tool kinds, so action 3 becomes kCmdApp0. Action 0 or a value out
    // of range just shows the window.
    const std::uint32_t action = prefs_.push_button_action;
    if (action >= 1 && action <= 5)
        RunTool(CommandOfKind(action));
    else
        ShowMainWindow();
}

bool CTBoxApp::CommandEnabled(std::uint32_t command) const {
    // Tool commands depend on the record's enabled flag, not on ToolAvailable: an enabled tool
    // whose program is gone stays clickable, and RunTool then opens its settings.
    if (KindOfCommand(command))
        return !IsBusy() && prefs_.tool(KindOfCommand(command)).enabled;
    switch (command) {
    case kCmdDesktop:
    case kCmdSettings:
    case kCmdExit:
        return !IsBusy();
    case kCmdShow:
        return !IsBusy() && frame_ && !frame_->isVisible();
    default:
        return true;
    }
}

bool CTBoxApp::CommandChecked(std::uint32_t command) const {
    // Indexed by action, and must stay the inverse of kActions in OnCommand: action 0 is command
    // 219 and action 1 is 216.
    static constexpr std::uint32_t kActionCommands[] = {219, 216, 217, 218, 220, 221};
    const std::uint32_t a = prefs_.push_button_action;
    return a <= 5 && kActionCommands[a] == command;
}

void CTBoxApp::OnCommand(std::uint32_t command) {
    // A disabled command is dropped silently, whichever way it arrived.
    if (!CommandEnabled(command))
        return;
    if (KindOfCommand(command)) {
        RunTool(command);
        return;
    }
    switch (command) {
    case kCmdDesktop:
        // The desktop manager lies beside the tool box's own program.
        start_program((QCoreApplication::applicationDirPath() + "/hubview").toStdString(), {});
        return;
    case kCmdSettings:
        ShowMainWindow();
        // Passing 0 opens the page used last; kCmdSettings would go to the preferences page.
        OpenSettings(0);
        return;
    case kCmdHide:
        if (frame_)
            frame_->CloseWindow();
        return;
    case kCmdShow:
        ShowMainWindow();
        return;
    case kCmdExit:
        prefs_.exit_requested = 1;
        if (frame_)
            frame_->CloseWindow();
        return;
    case 219:
    case 216:
    case 217:
    case 218:
    case 220:
    case 221: {
        // Indexed by command - 216: command 219 gives entry 3, which is action 0, and 220 gives
        // action 4.
        static constexpr std::uint32_t kActions[] = {1, 2, 3, 0, 4, 5}; // 216..221
        prefs_.push_button_action = kActions[command - 216];
        if (frame_)
            frame_->UpdateTrayTip();
        return;
    }
    case kCmdAbout:
        ShowMainWindow();
        QMessageBox::about(frame_.get(), Res().String(205),
                           Res().String(57344) + " " + QStringLiteral(ORVL_QUICKBAR_VERSION));
        return;
    case kCmdHelpContents:
        WinHelp(0);
        return;
    default:
        return;
    }
}

void CTBoxApp::WinHelp(std::uint32_t topic) {
    // Both template topics turn into the active page's own topic: page 6 gives 131207 + 6 =
    // 131213. Other topics pass unchanged while the sheet is open; without a sheet, each request
    // goes to the contents.
    if (sheet_ && (topic == kHelpSheetTemplate || topic == kHelpPrefTemplate))
        topic = kHelpSheetTemplate + std::uint32_t(sheet_->ActivePage());
    else if (!sheet_)
        topic = 0;
    OpenHelpTopic(topic);
}

// The window is fitted after button size, icons and visibility are settled, because its size
// depends on the buttons.
void CTBoxApp::apply_after_settings(bool move) {
    if (!frame_)
        return;
    frame_->ApplyButtonSize();
    frame_->SetAppToolIcons();
    frame_->ShowEnabledButtons();
    frame_->SizeToButtons(true, move);
    frame_->UpdateTrayTip();
}

bool CTBoxApp::OpenSettings(std::uint32_t command) {
    // One sheet at a time: a request made while it is open, such as from inside its modal loop,
    // returns false.
    if (sheet_)
        return false;
    int page;
    switch (command) {
    case kCmdFax:
        page = 0;
        break;
    case kCmdEMail:
        page = 1;
        break;
    case kCmdApp0:
        page = 2;
        break;
    case kCmdApp1:
        page = 3;
        break;
    case kCmdApp2:
        page = 4;
        break;
    case kCmdDesktop:
        page = 5;
        break;
    case kCmdSettings:
        page = 6;
        break;
    case kCmdHelpContents:
        return false;
    default:
        page = int(std::min<std::uint32_t>(prefs_.last_page, 6));
        break;
    }
    CTBPropertySheet sheet(*this, frame_.get(), page);
    sheet_ = &sheet;
    sheet_open_ = true;
    if (g_sheet_hook) {
        // The hook is copied, so replacing it before the timer fires does no harm. The zero timer
        // runs it inside the loop of exec(), when the sheet is already shown.
        auto hook = g_sheet_hook;
        QTimer::singleShot(0, &sheet, [hook, &sheet] { hook(&sheet); });
    }
    const bool ok = sheet.exec() == QDialog::Accepted;
    // Remembered after Cancel as well, so the next sheet opens where this one was left.
    prefs_.last_page = std::uint32_t(sheet.ActivePage());
    // The sheet is a local object, so the pointer must be cleared before this function returns.
    sheet_ = nullptr;
    sheet_open_ = false;
    if (!ok)
        return false;
    // The pages have written their values to prefs_ by now; the window takes them over first, then
    // they are stored.
    apply_after_settings(false);
    prefs_.Save();
    return true;
}

// Gives image type, resolution and, except for fax, the first three characters of the file type's
// text, separated by commas. An index outside its table leaves that part empty but keeps the
// comma. A fax record with image type 0 and resolution 1 joins strings 149 and 152.
std::string CTBoxApp::DescribeToolSettings(std::uint32_t kind) const {
    if (kind < kFax || kind > kApp2)
        return "";
    const ToolSettings& s = prefs_.tool(kind);
    static constexpr std::uint32_t kImage[] = {149, 148, 147};
    static constexpr std::uint32_t kFaxRes[] = {151, 152};
    static constexpr std::uint32_t kRes[] = {171, 223, 224, 170, 173, 174, 175};
    static constexpr std::uint32_t kFile[] = {177, 179, 178, 180, 181};
    std::string text;
    if (s.image_type < 3)
        text += Res().StdString(kImage[s.image_type]);
    text += ", ";
    if (kind == kFax && s.resolution < 2)
        text += Res().StdString(kFaxRes[s.resolution]);
    else if (kind != kFax && s.resolution < 7)
        text += Res().StdString(kRes[s.resolution]);
    if (kind != kFax) {
        text += ", ";
        if (s.file_type < 5)
            text += Res().String(kFile[s.file_type]).left(3).toStdString();
    }
    return text;
}

namespace testhooks {
void on_sheet(std::function<void(CTBPropertySheet*)> hook) {
    g_sheet_hook = std::move(hook);
}
void on_help(std::function<void(std::uint32_t)> hook) {
    g_help_hook = std::move(hook);
}
void on_start(std::function<void(const std::string&, const std::vector<std::string>&)> hook) {
    g_start_hook = std::move(hook);
}
} // namespace testhooks

} // namespace orvl::quickbar
