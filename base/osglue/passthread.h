// A worker thread that runs passes until it is asked to stop: the start,
// the stop request with a bounded wait for the thread's end, and the wait
// between passes that a stop request cuts short (on the process clock).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "osglue/sysclock.h"

namespace orvl::osglue {

class PassThread {
public:
    PassThread() = default;
    PassThread(const PassThread&) = delete;
    PassThread& operator=(const PassThread&) = delete;
    ~PassThread() { Stop(-1); }

    // Runs `body` on a thread of its own; false when one runs already or no
    // thread could be made.
    bool Start(std::function<void()> body) {
        std::lock_guard<std::mutex> g(lock_);
        if (thread_.joinable())
            return false;
        stop_ = false;
        ended_ = false;
        try {
            thread_ = std::thread([this, body = std::move(body)] {
                body();
                std::lock_guard<std::mutex> g(lock_);
                ended_ = true;
                cv_.notify_all();
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Asks the thread to stop and waits for its end, at most timeout_ms
    // (below 0: without limit); false when it did not end in time.
    bool Stop(int64_t timeout_ms) {
        std::unique_lock<std::mutex> l(lock_);
        if (!thread_.joinable())
            return true;
        stop_ = true;
        cv_.notify_all();
        if (!clock::wait_ms(cv_, l, timeout_ms, [this] { return ended_; }))
            return false;
        l.unlock();
        thread_.join();
        return true;
    }

    bool Running() const { return thread_.joinable(); }

    bool StopRequested() {
        std::lock_guard<std::mutex> g(lock_);
        return stop_;
    }

    // Waits up to ms for a stop request; true when one came.
    bool WaitForStop(int64_t ms) {
        std::unique_lock<std::mutex> l(lock_);
        return clock::wait_ms(cv_, l, ms, [this] { return stop_; });
    }

private:
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool ended_ = false;
};

} // namespace orvl::osglue
