// The table of this program's windows and queued delivery to owner threads.
#include "msgbus/windowtable.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QVariant>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace orvl::msgbus::detail {
namespace {

// One registered window. Entries are read and changed under g_mutex; the handler and the alive
// flag are shared so that calls already queued can keep them after the entry is erased.
struct Entry {
    std::string cls;
    std::string title;
    bool visible = false;
    bool minimized = false;
    std::shared_ptr<Handler> handler;
    // Cleared when the window is removed, so calls already queued do nothing.
    std::shared_ptr<std::atomic<bool>> alive;
    // Lives on the owner thread and receives the queued calls. It is null between the two steps of
    // add_window, and a window in that state counts as not there for deliver and send_local.
    WindowProxy* proxy = nullptr;
};

// Guards the map and the id counter. It is not recursive, so handlers are called without it; they
// may then register, post or remove windows themselves.
std::mutex g_mutex;
std::map<std::uint32_t, Entry> g_windows; // ordered by id = registration order
std::uint32_t g_next_id = 1;

// Runs the completion once, also when the queued call is dropped unhandled.
class CompletionGuard {
public:
    explicit CompletionGuard(Completion done) : done_(std::move(done)) {}
    ~CompletionGuard() {
        // Reached with a completion still set when the call was dropped. The empty value is what
        // send_local reports as kNoWindow.
        if (done_)
            done_(std::nullopt);
    }
    void finish(std::int64_t value) {
        if (done_) {
            // Taken out and cleared before the call, so the destructor finds nothing left to run.
            // A moved-from std::function is not guaranteed to be empty, hence the explicit null.
            Completion d = std::move(done_);
            done_ = nullptr;
            d(value);
        }
    }

private:
    Completion done_;
};

std::string title_of(QObject* o) {
    return o->property("windowTitle").toString().toStdString();
}

} // namespace

// Removes the entry. False when there was none; `proxy` receives the proxy to
// delete (null when the dying proxy itself asks).
static bool drop_window(std::uint32_t id, WindowProxy* dying, WindowProxy** proxy) {
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(id);
    if (it == g_windows.end())
        return false;
    // Queued calls hold their own reference to this flag, so they see the change even though the
    // entry is erased next.
    it->second.alive->store(false);
    if (proxy)
        *proxy = it->second.proxy == dying ? nullptr : it->second.proxy;
    g_windows.erase(it);
    return true;
}

std::uint32_t own_pid() {
    return static_cast<std::uint32_t>(getpid());
}

WindowHandle make_handle(std::uint32_t pid, std::uint32_t id) {
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. Process 2 and
    // window 5 give 0x0000000200000005.
    return (static_cast<WindowHandle>(pid) << 32) | id;
}

// With a tracked object the proxy becomes its child, so it lives on that object's thread and dies
// with it. Without one it has no parent and belongs to the calling thread.
WindowProxy::WindowProxy(std::uint32_t id, QObject* tracked)
    : QObject(tracked), id_(id), tracked_(tracked) {
    if (tracked_)
        tracked_->installEventFilter(this);
}

WindowProxy::~WindowProxy() {
    // After remove_window the entry is already gone and this call finds nothing to do.
    drop_window(id_, this, nullptr);
}

bool WindowProxy::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tracked_) {
        switch (event->type()) {
        case QEvent::WindowTitleChange:
            update_title(id_, title_of(tracked_));
            break;
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            // Both flags are read afresh because update_state overwrites both, whichever event
            // came in.
            update_state(id_, tracked_->property("visible").toBool(),
                         tracked_->property("minimized").toBool());
            break;
        default:
            break;
        }
    }
    // The base filter returns false, so the widget still receives the events watched here.
    return QObject::eventFilter(watched, event);
}

std::uint32_t add_window(const std::string& cls, const std::string& title, bool visible,
                         Handler handler, QObject* tracked) {
    std::uint32_t id;
    {
        std::lock_guard lock(g_mutex);
        id = g_next_id++;
        // After 4294967295 the counter wraps to 0, which is skipped so that no window gets number
        // 0.
        if (g_next_id == 0)
            g_next_id = 1;
        Entry e;
        e.cls = cls;
        // A tracked object supplies its own title and state; the passed title and visible flag are
        // then ignored.
        e.title = tracked ? title_of(tracked) : title;
        e.visible = tracked ? tracked->property("visible").toBool() : visible;
        e.minimized = tracked ? tracked->property("minimized").toBool() : false;
        e.handler = std::make_shared<Handler>(std::move(handler));
        e.alive = std::make_shared<std::atomic<bool>>(true);
        g_windows[id] = std::move(e);
    }
    // Created on the calling thread (or the widget's), which owns the window.
    auto* proxy = new WindowProxy(id, tracked);
    std::lock_guard lock(g_mutex);
    // Looked up again because the lock was released in between and another thread may have removed
    // the window.
    auto it = g_windows.find(id);
    if (it != g_windows.end())
        it->second.proxy = proxy;
    return id;
}

bool remove_window(std::uint32_t id) {
    WindowProxy* proxy = nullptr;
    if (!drop_window(id, nullptr, &proxy))
        return false;
    // A proxy removed from elsewhere than its destructor goes away on its
    // own thread; tracked widgets keep theirs until they die.
    if (proxy && !proxy->parent()) {
        if (proxy->thread() == QThread::currentThread())
            delete proxy;
        else
            proxy->deleteLater();
    }
    return true;
}

bool update_title(std::uint32_t id, const std::string& title) {
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(id);
    if (it == g_windows.end())
        return false;
    it->second.title = title;
    return true;
}

bool update_state(std::uint32_t id, bool visible, bool minimized) {
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(id);
    if (it == g_windows.end())
        return false;
    it->second.visible = visible;
    it->second.minimized = minimized;
    return true;
}

bool has_window(std::uint32_t id) {
    std::lock_guard lock(g_mutex);
    return g_windows.count(id) != 0;
}

std::vector<WindowInfo> local_windows() {
    std::vector<WindowInfo> out;
    std::lock_guard lock(g_mutex);
    const std::uint32_t pid = own_pid();
    for (const auto& [id, e] : g_windows)
        out.push_back({make_handle(pid, id), e.cls, e.title, e.visible, e.minimized});
    return out;
}

namespace {
// One per thread, so handlers running on different owner threads do not see each other's block.
thread_local const std::vector<std::uint8_t>* t_current_block = nullptr;
} // namespace

std::int64_t call_with_block(const Handler& handler, std::uint32_t msg, std::uint64_t wparam,
                             std::int64_t lparam, const Block& data) {
    // Calls can nest: a handler that sends to a window of its own thread comes through here again.
    // The outer block is put back afterwards, and an inner message without a block sees null, not
    // the outer one.
    const std::vector<std::uint8_t>* outer = t_current_block;
    t_current_block = data.get();
    const std::int64_t r = handler(msg, wparam, lparam);
    t_current_block = outer;
    return r;
}

const std::vector<std::uint8_t>* current_block() {
    return t_current_block;
}

// True means queued, not handled. When it returns false, `done` is never run, so the caller has to
// report the missing window itself.
bool deliver(std::uint32_t id, std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam,
             Completion done, Block data) {
    std::lock_guard lock(g_mutex);
    auto it = g_windows.find(id);
    if (it == g_windows.end() || !it->second.proxy)
        return false;
    // Shared by the copies of the queued lambda; when the last copy goes without having run the
    // handler, the guard reports the call as dropped.
    auto guard = std::make_shared<CompletionGuard>(std::move(done));
    auto handler = it->second.handler;
    auto alive = it->second.alive;
    // Posting under the table lock: the proxy can not be destroyed meanwhile,
    // and its destruction drops the queued call (the guard then reports it).
    QMetaObject::invokeMethod(
        it->second.proxy,
        [guard, handler, alive, msg, wparam, lparam, data]() {
            // The window was removed after queuing. Returning without finish() leaves it to the
            // guard to complete with no value.
            if (!alive->load())
                return;
            guard->finish(call_with_block(*handler, msg, wparam, lparam, data));
        },
        Qt::QueuedConnection);
    return true;
}

Status send_local(std::uint32_t id, std::uint32_t msg, std::uint64_t wparam, std::int64_t lparam,
                  int timeout_ms, std::int64_t* result, Block data) {
    std::shared_ptr<Handler> direct;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_windows.find(id);
        if (it == g_windows.end() || !it->second.proxy)
            return kNoWindow;
        // Waiting here for a queued call would block the loop that has to run it, so the owner
        // thread calls the handler itself. The time-out plays no part in that case.
        if (it->second.proxy->thread() == QThread::currentThread())
            direct = it->second.handler;
    }
    if (direct) {
        // The lock is released by now, and the local shared pointer keeps the handler alive even
        // if it unregisters its own window.
        std::int64_t r = call_with_block(*direct, msg, wparam, lparam, data);
        if (result)
            *result = r;
        return kOk;
    }

    // Shared with the completion, which may run long after a time-out has ended this function and
    // its stack frame.
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::optional<std::int64_t> value;
    };
    auto w = std::make_shared<Wait>();
    bool queued = deliver(
        id, msg, wparam, lparam,
        [w](std::optional<std::int64_t> v) {
            std::lock_guard lock(w->m);
            w->done = true;
            w->value = v;
            w->cv.notify_all();
        },
        data);
    if (!queued)
        return kNoWindow;
    // The answer may have come before this point; the wait then ends at once because its condition
    // checks `done` first.
    std::unique_lock lock(w->m);
    if (timeout_ms < 0)
        w->cv.wait(lock, [&] { return w->done; });
    else if (!w->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return w->done; }))
        return kTimeout;
    // Completed without a value: the window went away before its handler could run.
    if (!w->value)
        return kNoWindow;
    if (result)
        *result = *w->value;
    return kOk;
}

} // namespace orvl::msgbus::detail
