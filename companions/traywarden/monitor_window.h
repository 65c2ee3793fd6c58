// The status monitor's main window: the start sequence, the login and the
// server events, the timers, the commands and menu, close and stop, and the
// small borderless status window it paints.
#pragma once

#include "traywarden/device_status.h"
#include "traywarden/tray_area.h"

#include "msgbus/msgbus.h"

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <vector>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QMenu;
class QTimer;
class QToolButton;
struct DsaEventRegistration;
struct NuLoginHandle;

namespace orvl::traywarden {

// Window messages of the main window.
enum : uint32_t {
    kMsgDeviceEvent = 5000,
    kMsgInBoxEvent = 5001,
    kMsgOutBoxEvent = 5002,
    kMsgServerEvent = 5003,
    kMsgInfoClosed = 5004,
    kMsgShutdown = 5005,
    kMsgConnectionLost = 5006,
    kMsgShowYourself = 7007,
};

// Commands of menu 100, the caption buttons and the system menu.
enum : int {
    kCmdGoToManager = 101,
    kCmdAlwaysOnTop = 102,
    kCmdMinimise = 103,
    kCmdClose = 104,
    kCmdConnectTo = 106,
    kCmdDeviceInfo = 40010,
    kCmdReconnect = 40011,
    kCmdAutostart = 40012,
    kCmdAbout = 40014,
    kCmdHelp = 57670,
    kCmdRestore = 61728,
    kCmdSysClose = 61536,
};

// Questions and messages of the monitor (replaceable for tests).
struct MonitorPrompts {
    // A yes/no question; true for Yes.
    std::function<bool(const std::string& caption, const std::string& text)> ask;
    // A message with an OK button.
    std::function<void(const std::string& caption, const std::string& text)> tell;
};

class MonitorWindow final : public QWidget, public MonitorHost {
public:
    // `start_hidden`: the command line began with "I".
    MonitorWindow(TrayArea& tray, bool start_hidden, MonitorPrompts prompts = {});
    ~MonitorWindow() override;

    // The title of the window (string 111 with [Common] "BaseName2").
    static std::string Title();

    // Runs the rest of the start sequence (login and device); call once after
    // the window exists and the event loop can run.
    void Start();

    void Command(int id);
    int HandleMessage(uint32_t msg, uint64_t wparam, int64_t lparam);
    // `ShutdownMonitor`: stops everything and closes the window.
    void ShutdownMonitor();
    // `RequestClose`.
    void RequestClose();

    // Menu 100 as it would open now (tray: with Restore instead of Minimise).
    QMenu* BuildMenu(bool tray);

    // Called once the stop sequence has ended (the program quits).
    std::function<void()> on_stopped;

    // Read by tests and the About/Device dialogs.
    DeviceStatus& status() { return *status_; }
    msgbus::WindowHandle bus_window() const { return bus_; }
    bool logged_in() const { return logged_in_; }
    // Logged in by name as the server's user (not through the login helper).
    bool named_login() const { return direct_login_; }
    bool closing() const { return closing_; }
    bool stopped() const { return stopped_; }
    bool hidden_in_tray() const { return hidden_in_tray_; }
    bool autostart() const { return autostart_; }
    uint16_t server_mode() const { return server_mode_; }
    // Logins timer 6 has tried since the start.
    int retries() const { return retries_; }
    const std::string& server_name() const { return server_name_; }
    QDialog* device_info() const { return info_dialog_; }
    int caption_height() const { return caption_height_; }
    // How many of message `msg` the window handled.
    int handled(uint32_t msg) const {
        auto it = handled_.find(msg);
        return it == handled_.end() ? 0 : it->second;
    }

    // MonitorHost.
    void start_tool_box() override;
    void show_hardware_warning() override;
    bool timer_running(int id) override;
    void start_timer(int id, int ms) override;
    void stop_timer(int id) override;
    bool device_events_registered() override { return device_reg_ != nullptr; }
    void register_device_events(uint32_t device) override;
    void unregister_device_events() override;
    void find_device() override { FindDevice(); }
    void close_device_info() override;
    void repaint() override { update(); }
    void post_recompose() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void LoginToServer();
    bool RegisterServerEvents();
    void UnregisterAll();
    void Logout();
    void FindDevice();
    void ServerEvent();
    void UpdateInBoxIcon();
    void UpdateSpoolIcon();
    void Tick(int id);
    void AnimationTick();
    void FatalStart();
    void Minimise();
    void Restore();
    void ToggleAutostart();
    void GoToManager(bool post_inbox);
    void OpenFaxManager();
    void ChooseServer();
    void ShowDeviceInfo(); // monitor_dialogs.cpp
    void ShowAbout();
    void PlaceOnTop();
    void SavePosition();
    void TrayMouse(int uid, int mouse);
    bool StartProgram(const std::string& folder_program, const std::vector<std::string>& args);
    std::string Base() const { return base_name_; }

    TrayArea& tray_;
    MonitorPrompts prompts_;
    DsaDeviceAccess access_;
    std::unique_ptr<DeviceStatus> status_;
    msgbus::WindowHandle bus_ = 0;
    std::array<QTimer*, 8> timers_{};

    std::string base_name_;
    std::string root_;
    std::string manager_program_, manager_window_, fax_manager_program_, fax_manager_window_;
    bool printing_only_ = false;
    int ini_wait_ = 30;
    int retries_ = 0;

    bool start_hidden_ = false;
    bool always_on_top_ = false;
    bool active_ = true;
    bool hidden_in_tray_ = false;
    bool autostart_ = false;
    bool closing_ = false;
    bool login_in_progress_ = false;
    bool logged_in_ = false;
    bool message_box_open_ = false;
    bool direct_login_ = false;
    bool stopping_ = false;
    bool stopped_ = false;
    bool failed_fax_ = false;
    bool blink_ = false;
    bool drag_ = false;
    bool right_pressed_ = false;
    QPoint drag_offset_;
    QRect saved_rect_;
    uint16_t server_mode_ = 0;
    std::string server_name_;
    std::string server_title_ = "Orvella";
    uint32_t user_id_ = 0;
    uint32_t in_box_ = 0, out_box_ = 0;
    NuLoginHandle* nu_login_ = nullptr;
    DsaEventRegistration* device_reg_ = nullptr;
    DsaEventRegistration* server_reg_ = nullptr;
    DsaEventRegistration* in_reg_ = nullptr;
    DsaEventRegistration* out_reg_ = nullptr;
    bool error_registered_ = false;
    msgbus::WindowHandle manager_found_ = 0;

    int caption_height_ = 15;
    int picture_frame_ = 0;
    size_t icon_frame_ = 0;
    std::array<QToolButton*, 3> buttons_{};
    QPointer<QDialog> info_dialog_;
    std::map<uint32_t, int> handled_;
};

} // namespace orvl::traywarden
