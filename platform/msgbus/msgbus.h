// The local message bus: numbered window messages between the threads of one
// program and between the programs of one instance.
//
// A program registers the windows it owns by class and title. Any thread of
// any program of the same instance can then find a window by class, exact
// title or part of its title, post a message (msg, wParam, lParam) to it, or
// send one and wait for the handler's answer with a time-out. The handler of a
// window always runs on the thread that registered it, from that thread's Qt
// event loop. Between programs the messages travel over the D-Bus session bus;
// every bus name carries the instance key, so instances never see each other.
// Without a session bus everything inside the program keeps working and the
// calls that would leave it answer kNoBus.
//
// A QCoreApplication (or QApplication) must exist before the first call, and
// a thread that registers a window must run a Qt event loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QObject;

namespace orvl::msgbus {

// A window: the owning process id in the high 32 bits, the window's number in
// that process in the low 32 bits. 0 is no window.
using WindowHandle = std::uint64_t;

enum Status : int {
    kOk = 0,
    kNoWindow = 1,    // no such window, or it went away
    kNoBus = 2,       // no session bus: nothing leaves this program
    kBadArgument = 3, // empty handle, missing handler, text too long
    kFailed = 6,      // the bus refused or answered nonsense
    kTimeout = 10,    // send: no answer within the time-out
};

// Runs on the owner's thread; its answer is what `send` returns.
using Handler =
    std::function<std::int64_t(std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam)>;

struct WindowInfo {
    WindowHandle handle = 0;
    std::string window_class;
    std::string title;
    bool visible = false;
    bool minimized = false;
};

// kOk when the session bus is reachable, else kNoBus. Connects on first use;
// the answer stays the same for the life of the process.
Status bus_status();

// Why the bus is not there (empty when it is).
std::string bus_error();

// Registers a window owned by the calling thread. Returns 0 for a missing
// handler. `visible` is what a title search sees (hidden windows are found
// by class or exact title only).
WindowHandle register_window(const std::string& window_class, const std::string& title,
                             bool visible, Handler handler);

// Registers a QWidget (or any object with the properties windowTitle, visible
// and minimized): its title and state are followed as they change, and the
// window is unregistered when the object is destroyed. The handler runs on
// the object's thread.
WindowHandle register_widget(QObject* widget, const std::string& window_class, Handler handler);

// Changes what others see of one of this program's windows; false when the
// handle is not a window of this program.
bool set_title(WindowHandle window, const std::string& title);
bool set_state(WindowHandle window, bool visible, bool minimized);

// Removes one of this program's windows. Messages not yet handled are dropped.
void unregister_window(WindowHandle window);

// This program's windows in the order they were registered, then those of
// the other programs of the instance, by process id. Programs that do not
// answer within two seconds are left out.
std::vector<WindowInfo> list_windows();

// The first window whose class and title equal the given texts (a null text
// matches any), hidden windows included; 0 when none.
WindowHandle find_window(const char* window_class, const char* title);

// The first visible or minimised window with a title that contains `part`
// (case-sensitive; titles count up to 255 characters); 0 when none.
WindowHandle find_window_title_part(const std::string& part);

// Queues the message for the window's handler and returns at once.
Status post(WindowHandle window, std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam);

// Delivers the message and waits for the handler's answer, at most
// `timeout_ms` milliseconds (negative: without limit). On the owner's own
// thread the handler is called directly.
Status send(WindowHandle window, std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam,
            int timeout_ms, std::int64_t* result);

// WM_COPYDATA: a message that carries a byte block.
inline constexpr std::uint32_t kCopyDataMsg = 0x004A;

// Delivers the message with a copy of `size` bytes and waits for the
// answer as `send` does. The handler sees lParam = the block's size and reads
// the bytes through current_data() while it runs.
Status send_data(WindowHandle window, std::uint32_t msg, std::uint64_t wparam, const void* bytes,
                 std::size_t size, int timeout_ms, std::int64_t* result);

// The byte block of the message the calling handler is handling; null for a
// message sent without one (or outside a handler).
const std::vector<std::uint8_t>* current_data();

// True while the window is registered.
bool is_window(WindowHandle window);

// The window's title, or an empty text when it is not a window.
std::string window_title(WindowHandle window);

} // namespace orvl::msgbus
