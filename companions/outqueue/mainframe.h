// CMainFrame: the fax manager's main window: menus, tool bar, status bar
// with date and time, the server messages, the timers and the job commands.
#pragma once

#include "outqueue/job_rules.h"
#include "outqueue/joblist.h"
#include "outqueue/queue_view.h"

#include "dsalogin/dsalogin.h"
#include "msgbus/msgbus.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QMessageBox;
class QTimer;

namespace orvl::outqueue {

// Message ids of the frame's bus window.
enum : std::uint32_t {
    OQ_MSG_OUTBOX_CHANGED = 1032,
    OQ_MSG_ERROR_NOTICE = 1033,
    OQ_MSG_SERVER_CHANGED = 1034,
    OQ_MSG_RAISE = 0x0018,
};

// Command ids.
enum : int {
    ID_DELETE = 32773,
    ID_SELECT_ALL = 32774,
    ID_RESEND = 32779,
    ID_OPEN = 32780,
    ID_STOP = 32781,
    ID_ABOUT = 57664,
    ID_EXIT = 57665,
    ID_HELP_TOPICS = 57667,
    ID_HELP = 57670,
};

// What the frame uses of its neighbours; the program passes the send
// module and the viewer, tests pass recorders.
struct FrameServices {
    // Sends the job again (the send module's YSSend): 0 sent, 1 cancelled,
    // other codes failures.
    std::function<std::uint32_t(std::uint32_t job_id, std::uint32_t flags)> send;
    // Shows a document in the viewer; 0 when refused.
    std::function<int(std::uint32_t document_id)> view;
    // Closes every document the viewer shows.
    std::function<void()> close_viewers;
};

class CMainFrame : public QMainWindow {
public:
    CMainFrame(std::string user_nos_name, FrameServices services);
    ~CMainFrame() override;

    // The frame's bus window (messages 1032, 1033, 1034).
    msgbus::WindowHandle bus_window() const { return bus_window_; }
    COutBox* view() const { return view_; }
    CJobList& jobs() { return jobs_; }

    // Registrations the frame ends when it closes.
    void SetRegistrations(DsaEventRegistration* server, DsaEventRegistration* outbox);
    void SetLogin(NuLoginHandle* login) { login_ = login; }
    bool error_notice_registered = false;

    // Server messages.
    void OnOutboxChanged(std::int64_t registration);
    void OnErrorNotice(std::uint64_t code);
    void OnServerChanged();
    void ShowShutdownWarning();
    bool shutting_down() const { return shutting_down_; }

    // The job commands.
    bool IsEnabled(Command command) const;
    void UpdateCommands();
    void OnStop();
    void OnDelete();
    void OnResend();
    void OnOpen();
    void OpenRow(int row, bool from_double_click);
    void OnAbout();

    // The temporary combined documents made for viewing (job, document).
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& combined() const {
        return combined_;
    }
    bool deleting() const { return multi_delete_; }
    // A deletion waits for the server.
    bool busy() const { return busy_; }
    QAction* action(int id) const;
    // A menu opened (true) or closed: the prompt pane spans the whole bar
    // while a menu is open; the date and time panes come back after.
    void MenuPromptWide(bool wide);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_menus();
    void build_status();
    void refill();
    void delete_one();
    void delete_many();
    bool stop_and_delete(std::uint32_t job, JobDisplayState state);
    std::vector<SelectedJob> selection_states() const;
    QString question(int row, JobDisplayState state) const;
    std::uint8_t confirm_preference();
    void wait_step(std::int64_t ms);
    void shut_down_frame();

    CJobList jobs_;
    FrameServices services_;
    COutBox* view_ = nullptr;
    msgbus::WindowHandle bus_window_ = 0;
    DsaEventRegistration* server_reg_ = nullptr;
    DsaEventRegistration* outbox_reg_ = nullptr;
    NuLoginHandle* login_ = nullptr;
    QTimer* poll_timer_ = nullptr;    // timer 10
    QTimer* warning_timer_ = nullptr; // timer 11
    QTimer* clock_timer_ = nullptr;   // timer 4096
    QLabel* date_pane_ = nullptr;
    QLabel* time_pane_ = nullptr;
    bool prompt_wide_ = false;
    std::pair<bool, bool> saved_panes_{true, true};
    QMessageBox* warning_ = nullptr;
    bool shutting_down_ = false;
    bool connection_lost_ = false;
    bool multi_delete_ = false;
    bool refill_pending_ = false;
    bool busy_ = false;
    bool closed_ = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> combined_;
};

// Shows message `id` of the string table (an information, warning or error
// box); tests replace the box by a hook.
enum class BoxKind { Information, Warning, Error };
void OqMessage(QWidget* parent, int id, BoxKind kind = BoxKind::Information);

} // namespace orvl::outqueue

namespace orvl::outqueue::testhooks {
// Called with each message id instead of a modal box; empty restores boxes.
void on_message(std::function<void(int id)> hook);
} // namespace orvl::outqueue::testhooks
