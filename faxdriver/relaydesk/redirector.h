// The redirector's hidden bus window: its relay slot, the 3000 ms timer,
// the readiness of the slot, attachments awaited by requesters (and the
// watch on their print jobs) and the queue of images waiting for the send
// worker.
#pragma once

#include "relaydesk/printing.h"
#include "relaydesk/sendworker.h"

#include "msgbus/msgbus.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;
struct IPC_OBJ;

namespace orvl::relaydesk {

inline constexpr uint32_t kHeldRequestMsg = 1370;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr int kPollTimerMs = 3000;
// How often the print jobs of awaited attachments are looked at.
inline constexpr int kJobWatchMs = 1000;

// An attachment printed for a requester, awaited by its reply tag.
struct RememberedAttachment {
    std::string path;
    std::string file_name; // after the last "/" or "\"
    uint32_t tag = 0;
    int job = 0; // its print job, 0 when there is none to watch
};

class Redirector : public QObject {
    Q_OBJECT
public:
    // `printer` null: the CUPS printer. `gui`: whether dialogs can be shown.
    Redirector(std::unique_ptr<AttachmentPrinter> printer, bool gui, QObject* parent = nullptr);
    ~Redirector() override;

    bool serving() const;
    msgbus::WindowHandle window() const { return window_; }
    // Handles every message waiting on the slot (what timer and readiness do).
    void poll();
    // Answers with an error packet each requester whose attachment's print
    // job has ended without its image (what the job watch timer does).
    void watch_jobs();
    // Messages (string number, text) instead of message boxes; tests.
    void set_message_hook(std::function<void(int, const std::string&)> hook);
    size_t held_count() const { return held_.size(); }
    bool worker_running() const { return worker_ != nullptr; }
    const std::map<uint32_t, RememberedAttachment>& awaited() const { return awaited_; }

signals:
    // The send of one image ended with the worker's exit code.
    void sendFinished(int code);
    void closeRequested();

private:
    std::int64_t on_message(std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam);
    void handle_one();
    void on_image();
    void on_no_request();
    void on_rasterize();
    void forward(const RememberedAttachment& a);
    void error_reply(uint32_t tag);
    void start_or_hold(RelayRequest request);
    void worker_done(int code);
    void take_held();
    void update_watch();
    void message(int number, const std::string& text, int error = 0);

    std::unique_ptr<AttachmentPrinter> printer_;
    bool gui_;
    IPC_OBJ* channel_ = nullptr;
    msgbus::WindowHandle window_ = 0;
    QTimer* timer_ = nullptr;
    QTimer* watch_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    std::map<uint32_t, RememberedAttachment> awaited_;
    std::deque<RelayRequest> held_;
    std::unique_ptr<SendWorker> worker_;
    int backoff_ = 1;
    bool backoff_pending_ = false;
    bool closing_ = false;
    std::function<void(int, const std::string&)> message_hook_;
};

} // namespace orvl::relaydesk
