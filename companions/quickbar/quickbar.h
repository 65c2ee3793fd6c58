// quickbar: the tool box. One small window with a row of tool buttons and an
// icon in the notification area; a click scans to the fax printer, to an
// e-mail message or to a program. CTBoxApp is the program's spine (start,
// single copy, login, commands, busy state, device check, exit).
#pragma once

#include "quickbar/preferences.h"

#include "dsalogin/dsalogin.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLockFile;
class QTimer;

namespace orvl::quickbar {

class CMainFrame;
class CTBPropertySheet;

// Command ids.
enum Command : std::uint32_t {
    kCmdFax = 32771,
    kCmdEMail = 32772,
    kCmdApp0 = 32784,
    kCmdApp1 = 32785,
    kCmdApp2 = 32786,
    kCmdDesktop = 32787,
    kCmdSettings = 32775,
    kCmdHide = 32783,
    kCmdShow = 142,
    kCmdExit = 143,
    kCmdAbout = 57664,
    kCmdHelpContents = 57667,
};

// Messages of the main window on the message bus.
enum : std::uint32_t {
    WM_TB_TRAYICON = 1224,
    WM_TB_PROGRESS = 1225,
    WM_TB_STARTJOB = 1227,
    WM_TB_PREVIEW = 1228,
    WM_TB_PUSHBUTTON = 1229,
    kMsgRaise = 0x0018, // a second start: show the window and bring it forward
};

// The tool kind of a tool command (0 for other commands), and back.
std::uint32_t KindOfCommand(std::uint32_t command);
std::uint32_t CommandOfKind(std::uint32_t kind);

// A scan job: the tool it runs and, once it ended, its status.
struct ScanJob {
    std::uint32_t tool = 0;
    std::uint32_t status = 0;
};

class CTBoxApp : public QObject {
public:
    // Runs the job of a tool once it is started; it ends with EndJob.
    using JobHook = std::function<void(CTBoxApp&, std::uint32_t tool)>;

    CTBoxApp();
    ~CTBoxApp() override;

    // The start sequence; false when the program ends (its message shown).
    bool InitInstance(const std::string& command_line);
    // Temporary files, preferences, logout, the lock; then on_exit.
    void ExitInstance();

    bool IsBusy() const { return job_ || sheet_open_; }
    void RunTool(std::uint32_t command);
    void StartJob(std::uint32_t command);
    void EndJob(std::uint32_t status);
    bool OpenSettings(std::uint32_t command);
    void ShowMainWindow();
    void OnCommand(std::uint32_t command);
    bool CommandEnabled(std::uint32_t command) const;
    bool CommandChecked(std::uint32_t command) const;
    void CheckDevice();
    void OnPushButton();
    // Help at a topic (0: the contents), mapped to the active page while
    // the sheet is open.
    void WinHelp(std::uint32_t topic);

    bool ToolAvailable(std::uint32_t command) const;
    std::string DescribeToolSettings(std::uint32_t kind) const;

    TBoxPreferences& prefs() { return prefs_; }
    CMainFrame* frame() const { return frame_.get(); }
    CTBPropertySheet* sheet() const { return sheet_; }
    const ScanJob* job() const { return job_.get(); }
    int device_state() const { return device_state_; }
    // Period of the device check on the process clock (0 when stopped).
    int device_timer_ms() const { return device_timer_ms_; }
    bool tray_menu_tracking() const { return tray_menu_; }
    void set_tray_menu_tracking(bool on) { tray_menu_ = on; }
    // The command id of the tool being run (0 when none).
    std::uint32_t tool_id() const { return tool_id_; }

    void SetJobHook(JobHook hook) { job_hook_ = std::move(hook); }
    // Called once the program has ended its work (the event loop may stop).
    std::function<void()> on_exit;

    // The folder of the tool box's own temporary files.
    static std::string TempFolder();
    // Name of the lock file in the run folder.
    static std::string LockFileName();
    // Sleeps between login attempts and the login call (tests shorten both).
    std::function<void(int ms)> login_wait;

private:
    void set_device_timer(int ms);
    void apply_after_settings(bool move);

    TBoxPreferences prefs_;
    std::unique_ptr<CMainFrame> frame_;
    std::unique_ptr<ScanJob> job_;
    std::unique_ptr<QLockFile> lock_;
    QTimer* device_timer_ = nullptr;
    CTBPropertySheet* sheet_ = nullptr;
    bool sheet_open_ = false;
    bool tray_menu_ = false;
    bool cancel_ = false;
    bool ended_ = false;
    std::uint32_t tool_id_ = 0;
    std::uint32_t user_id_ = 0;
    NuLoginHandle* login_ = nullptr;
    int device_state_ = 0;
    int device_timer_ms_ = 0;
    JobHook job_hook_;
};

// Opens the help page at a topic (0: the contents).
void OpenHelpTopic(std::uint32_t topic);

namespace testhooks {
// Called with the sheet once it is shown (inside its modal loop).
void on_sheet(std::function<void(CTBPropertySheet*)> hook);
// Called with each help topic instead of opening the help page.
void on_help(std::function<void(std::uint32_t)> hook);
// Called with the program and arguments instead of starting a program.
void on_start(std::function<void(const std::string&, const std::vector<std::string>&)> hook);
} // namespace testhooks

} // namespace orvl::quickbar
