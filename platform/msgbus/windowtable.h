// The windows this program owns and the delivery of messages to their
// owner threads.
#pragma once

#include "msgbus/msgbus.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvl::msgbus::detail {

// Lives on the owner's thread; queued calls to it run the handler there.
// For a tracked widget it is the widget's child and follows its title and
// state through an event filter.
class WindowProxy : public QObject {
    Q_OBJECT
public:
    WindowProxy(std::uint32_t id, QObject* tracked);
    ~WindowProxy() override;
    std::uint32_t id() const { return id_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::uint32_t id_;
    QObject* tracked_;
};

// Called when a delivered message was handled (with its answer) or dropped
// because the window went away first (with no value).
using Completion = std::function<void(std::optional<std::int64_t>)>;

// Process id part of this program's handles.
std::uint32_t own_pid();
WindowHandle make_handle(std::uint32_t pid, std::uint32_t id);
inline std::uint32_t handle_pid(WindowHandle h) {
    return static_cast<std::uint32_t>(h >> 32);
}
inline std::uint32_t handle_id(WindowHandle h) {
    return static_cast<std::uint32_t>(h);
}

// Table of this program's windows (thread-safe).
std::uint32_t add_window(const std::string& cls, const std::string& title, bool visible,
                         Handler handler, QObject* tracked);
bool remove_window(std::uint32_t id);
bool update_title(std::uint32_t id, const std::string& title);
bool update_state(std::uint32_t id, bool visible, bool minimized);
bool has_window(std::uint32_t id);
std::vector<WindowInfo> local_windows();

// Queues the message to the owner thread; false when there is no such window.
// `done` (optional) runs on the owner thread after the handler, or wherever
// the queued call is dropped when the window goes away first.
// A byte block rides along when `data` is set: the handler reads it through
// current_data() while it runs.
using Block = std::shared_ptr<const std::vector<std::uint8_t>>;
bool deliver(std::uint32_t id, std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam,
             Completion done, Block data = nullptr);

// Send inside the program: direct call on the owner's thread, otherwise a
// queued call and a wait of at most timeout_ms (negative: no limit).
Status send_local(std::uint32_t id, std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam,
                  int timeout_ms, std::int64_t* result, Block data = nullptr);

// The block of the message this thread is handling, or null.
const std::vector<std::uint8_t>* current_block();

// Runs the handler with `data` as the current block of this thread.
std::int64_t call_with_block(const Handler& handler, std::uint32_t msg, std::uint64_t wparam,
                             std::int64_t lparam, const Block& data);

} // namespace orvl::msgbus::detail
