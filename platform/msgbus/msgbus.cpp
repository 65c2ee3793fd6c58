// The message bus calls: windows of this program are reached directly, those
// of other programs through their bus nodes.
#include "msgbus/msgbus.h"

#include "msgbus/busnode.h"
#include "msgbus/windowtable.h"

namespace orvl::msgbus {
namespace {

using namespace detail;

// Sorts each call by the process id in the window handle: this program's windows go to the local
// window table, others go over the bus. Searches and listings take local windows first and then
// those of other programs. Registering a window also tries to bring up the bus, but local
// messaging works without it. Handle 0 stands for no window, and titles and states can be changed
// only by the program that owns the window.
constexpr size_t kTitleLimit = 255; // titles are compared up to this many bytes

bool is_own(WindowHandle w) {
    return w != 0 && handle_pid(w) == own_pid();
}

// Cuts at a character boundary so a title never ends in half a character.
std::string cut_utf8(const std::string& s, size_t limit) {
    if (s.size() <= limit)
        return s;
    size_t n = limit;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to a lead byte. With
    // limit 255 and a two-byte character at bytes 254 and 255, n drops to 254 and the whole
    // character is left out. Reading s[n] is in range because the string is longer than the limit.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

// A null class or title places no condition on that field, so passing null for both matches the
// first window found.
bool matches_exact(const WindowInfo& w, const char* cls, const char* title) {
    return (!cls || w.window_class == cls) && (!title || w.title == title);
}

bool matches_part(const WindowInfo& w, const std::string& part) {
    // Hidden windows are passed over, but a minimised one still counts even when it is not marked
    // visible.
    if (!w.visible && !w.minimized)
        return false;
    if (w.title.empty())
        return false;
    // Only the cut title is searched, so a part that lies beyond the limit is not found.
    return cut_utf8(w.title, kTitleLimit).find(part) != std::string::npos;
}

// The first match among this program's windows, then the others'.
template <typename Pred> WindowHandle find_first(Pred pred) {
    for (const WindowInfo& w : local_windows())
        if (pred(w))
            return w.handle;
    // Reached only when no local window matches, so a local hit costs no bus traffic.
    for (const WindowInfo& w : remote_windows())
        if (pred(w))
            return w.handle;
    return 0;
}

} // namespace

Status bus_status() {
    return bus_up() ? kOk : kNoBus;
}

std::string bus_error() {
    // Makes sure a connection has been attempted, as bus_failure() only reports what an earlier
    // attempt left behind.
    bus_up();
    return bus_failure();
}

WindowHandle register_window(const std::string& window_class, const std::string& title,
                             bool visible, Handler handler) {
    if (!handler)
        return 0;
    // The result is ignored on purpose: without a bus the window is still registered and can be
    // reached inside this program.
    bus_up(); // make this program reachable when the bus is there
    return make_handle(own_pid(),
                       add_window(window_class, title, visible, std::move(handler), nullptr));
}

WindowHandle register_widget(QObject* widget, const std::string& window_class, Handler handler) {
    if (!widget || !handler)
        return 0;
    bus_up();
    // Starts with an empty title and not visible, and hands the widget itself to the window table.
    return make_handle(own_pid(),
                       add_window(window_class, std::string(), false, std::move(handler), widget));
}

bool set_title(WindowHandle window, const std::string& title) {
    return is_own(window) && update_title(handle_id(window), title);
}

bool set_state(WindowHandle window, bool visible, bool minimized) {
    return is_own(window) && update_state(handle_id(window), visible, minimized);
}

void unregister_window(WindowHandle window) {
    if (is_own(window))
        remove_window(handle_id(window));
}

std::vector<WindowInfo> list_windows() {
    std::vector<WindowInfo> all = local_windows();
    std::vector<WindowInfo> others = remote_windows();
    all.insert(all.end(), others.begin(), others.end());
    return all;
}

WindowHandle find_window(const char* window_class, const char* title) {
    return find_first([&](const WindowInfo& w) { return matches_exact(w, window_class, title); });
}

WindowHandle find_window_title_part(const std::string& part) {
    return find_first([&](const WindowInfo& w) { return matches_part(w, part); });
}

Status post(WindowHandle window, std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam) {
    if (window == 0)
        return kBadArgument;
    if (is_own(window))
        return deliver(handle_id(window), msg, wparam, lparam, nullptr) ? kOk : kNoWindow;
    // Waits for the other program to acknowledge the message, so posting to a foreign window can
    // block for a while, though not until its handler has run.
    return remote_post(window, msg, wparam, lparam);
}

Status send(WindowHandle window, std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam,
            int timeout_ms, std::int64_t* result) {
    if (window == 0)
        return kBadArgument;
    if (is_own(window))
        return send_local(handle_id(window), msg, wparam, lparam, timeout_ms, result);
    return remote_send(window, msg, wparam, lparam, timeout_ms, result);
}

Status send_data(WindowHandle window, std::uint32_t msg, std::uint64_t wparam, const void* bytes,
                 std::size_t size, int timeout_ms, std::int64_t* result) {
    // A null pointer is accepted with size 0, which sends an empty block.
    if (window == 0 || (size > 0 && !bytes))
        return kBadArgument;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    if (is_own(window)) {
        // The local path copies the bytes into a shared block, so the caller's buffer need not
        // outlive the call even if the handler runs after a time-out.
        auto block = std::make_shared<const std::vector<std::uint8_t>>(p, p + size);
        return send_local(handle_id(window), msg, wparam, static_cast<std::int64_t>(size),
                          timeout_ms, result, block);
    }
    return remote_send_data(window, msg, wparam,
                            QByteArray(reinterpret_cast<const char*>(p), qsizetype(size)),
                            timeout_ms, result);
}

const std::vector<std::uint8_t>* current_data() {
    return current_block();
}

bool is_window(WindowHandle window) {
    if (window == 0)
        return false;
    if (is_own(window))
        return has_window(handle_id(window));
    // Any failure, including no bus or a program that does not answer in time, reads as false, so
    // false does not prove that the window is gone.
    return remote_exists(window) == kOk;
}

std::string window_title(WindowHandle window) {
    if (window == 0)
        return std::string();
    // For a foreign window this asks every other program of the instance for its list, so it costs
    // far more than a local lookup. A window that is not found gives an empty string, the same as
    // one without a title.
    for (const WindowInfo& w : is_own(window) ? local_windows() : remote_windows())
        if (w.handle == window)
            return w.title;
    return std::string();
}

} // namespace orvl::msgbus
