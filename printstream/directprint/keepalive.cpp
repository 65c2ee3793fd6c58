// The keep-alive thread and its stop signal.
#include "directprint/keepalive.h"

#include "dsa/dsa.h"
#include "osglue/debuglog.h"
#include "osglue/sysclock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvl::directprint {
namespace {

// A worker thread calls DsaGetDeviceType, waits on g_cv for up to kPingMs, and repeats until it is
// signalled or a call fails. StartKeepAlive, StopKeepAlive and the worker share the two flags and
// the thread handle, guarded by g_lock.
constexpr int64_t kPingMs = 15000;

std::mutex g_lock;
std::condition_variable g_cv;
bool g_signalled = false;
bool g_running = false;
std::thread g_thread;

void Run() {
    const LogHandle log = LogOpen("PingDsa");
    for (;;) {
        uint32_t type = 0;
        if (DsaGetDeviceType(&type) != 0) {
            LogPrintf(log, "DsaGetDevicetype failed!\n");
            break;
        }
        std::unique_lock<std::mutex> lock(g_lock);
        if (osglue::clock::wait_ms(g_cv, lock, kPingMs, [] { return g_signalled; })) {
            LogPrintf(log, "Semaphore signaled. exiting... ");
            break;
        }
        LogPrintf(log, "Semaphore not signaled. Not exiting. ");
    }
    LogClose(log);
    std::lock_guard<std::mutex> lock(g_lock);
    g_running = false;
}

} // namespace

void StartKeepAlive() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_thread.joinable())
        return;
    // An earlier stop leaves this true; without the reset the new thread would end after its first
    // call.
    g_signalled = false;
    g_running = true;
    g_thread = std::thread(Run);
}

void StopKeepAlive() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_signalled = true;
        // Moving the handle out lets the join run without g_lock, which Run needs to clear
        // g_running before it can end.
        t = std::move(g_thread);
    }
    g_cv.notify_all();
    if (t.joinable())
        t.join();
}

bool KeepAliveRunning() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_running;
}

} // namespace orvl::directprint
