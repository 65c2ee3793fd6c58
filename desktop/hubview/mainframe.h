// CMainFrame: the desktop manager's one top-level window: menus, the action
// and document toolbars, the status bar with its clock, the command bar with
// the document buttons, the two panes, the server's messages, the event
// poll, the shut-down notice and closing.
#pragma once

#include "msgbus/msgbus.h"

#include <QMainWindow>

#include <cstdint>
#include <map>
#include <memory>

class QLabel;
class QPoint;
class QProcess;
class QSplitter;
class QToolBar;
class QToolButton;

namespace orvl::hubview {

class CFolderView;
class CLauncherList;
class CManagerView;
class ClockTimer;

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    // `indexing`: menu 9 and document toolbar 130, else menu 161 and 131.
    explicit CMainFrame(bool indexing);
    ~CMainFrame() override;

    msgbus::WindowHandle handle() const { return handle_; }
    CFolderView* folderView() const { return folder_view_; }
    CManagerView* managerView() const { return manager_view_; }

    // The window-message handler (also the message bus's handler).
    std::int64_t WindowMessage(std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam);
    // Posts a message to this window (handled later from the event loop).
    void Post(std::uint32_t msg, std::uint64_t wparam = 0, std::int64_t lparam = 0);

    // Runs a command when its update handler enables it; false otherwise.
    bool Command(int id);
    // The update handler of a command.
    bool CommandEnabled(int id) const;
    // Applies the update handlers to every action and button.
    void UpdateCommandUI();

    void SetStatusText(const QString& text);

    // The view whose commands the menus run: the folder tree or the
    // document pane (the one that had the focus last).
    void SetActiveView(QWidget* view) { active_view_ = view; }
    QWidget* ActiveView() const { return active_view_; }

    // The command's action (object name = the number), or null.
    QAction* Action(int id) const;
    // A command-bar button by its control number, or null.
    QToolButton* Button(int id) const;
    QToolBar* ActionToolbar() const { return action_bar_; }
    QToolBar* DocumentToolbar() const { return document_bar_; }
    QWidget* CommandBar() const { return command_bar_; }

    // The telephone flag: -1 unknown, 0 no handset, else a handset.
    int TelFlag() const { return tel_flag_; }
    void ReadTelFlag(bool touch_button);
    // The scan program's process, or null.
    QProcess*& ScanProcess() { return scan_; }

    // The bitmap a command button shows now ("FAXU", "FAX_IC_2", ...).
    QString ButtonBitmap(int id) const;
    bool ShutdownNoticeShown() const { return notice_shown_; }
    bool Destroyed() const { return destroyed_; }

    // The launcher's list and its six buttons.
    CLauncherList& Launcher() const { return *launcher_; }
    void UpdateLauncherButtons();
    // A drop or hover on launcher button `button` (0 to 5).
    std::int64_t OnLauncherDrop(int button, std::uint64_t wparam, std::int64_t lparam);
    // The context menu of launcher button `button` (menu 160: Edit, Delete).
    void OnLauncherMenu(int button, const QPoint& global);

    // The window's own destruction (also run by the destructor): gives back
    // the registrations, the permission and the login, saves the placement.
    void OnDestroy();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createMenus(bool indexing);
    void createToolbars(bool indexing);
    void createStatusBar();
    void createCommandBar();
    QAction* addCommand(int id, const QString& text, const char* icon = nullptr);
    void onCommand(int id);
    void onServerEvent();
    void showShutdownNotice();
    void onConnectionLost(std::uint64_t code);
    void startAnimation(std::uint64_t which);
    void animationTick(bool fax);
    void setButtonBitmap(int id, const QString& up);
    void updateClock();

    msgbus::WindowHandle handle_ = 0;
    std::map<int, QAction*> actions_;
    std::map<int, QToolButton*> buttons_;
    std::map<int, QString> bitmaps_;
    QSplitter* splitter_ = nullptr;
    CFolderView* folder_view_ = nullptr;
    CManagerView* manager_view_ = nullptr;
    QWidget* active_view_ = nullptr;
    QToolBar* action_bar_ = nullptr;
    QToolBar* document_bar_ = nullptr;
    QWidget* command_bar_ = nullptr;
    QLabel* status_text_ = nullptr;
    QLabel* status_date_ = nullptr;
    QLabel* status_time_ = nullptr;
    ClockTimer* fax_timer_ = nullptr;
    ClockTimer* print_timer_ = nullptr;
    ClockTimer* tip_timer_ = nullptr;
    ClockTimer* poll_timer_ = nullptr;
    ClockTimer* notice_timer_ = nullptr;
    ClockTimer* clock_timer_ = nullptr;
    QTimer* ui_timer_ = nullptr;
    int fax_counter_ = 0, print_counter_ = 0;
    bool fax_running_ = false, print_running_ = false;
    bool notice_shown_ = false;
    bool first_activation_ = true;
    bool destroyed_ = false;
    QProcess* scan_ = nullptr;
    std::unique_ptr<CLauncherList> launcher_;
    int tel_flag_ = -1;
};

} // namespace orvl::hubview
