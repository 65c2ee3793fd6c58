// The drop threads: a fixed set of threads that end dropped sessions (their
// attached values' callbacks and the close of their connections), so a
// burst of drops neither starts a thread per session nor leaves behind what
// such threads hold (a database connection each, for one).
#include "linkkeeper/session.h"
#include "osglue/boundary.h"

#include <deque>
#include <thread>

namespace orvl::linkkeeper {

namespace {

constexpr int kDropThreads = 4;

struct Drops {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Session>> queue;
    std::vector<std::thread> threads;
    bool running = false; // sessions are queued only while set
    bool quit = false;
};

Drops& drops() {
    static Drops d;
    return d;
}

void drop_thread() {
    Drops& d = drops();
    for (;;) {
        std::shared_ptr<Session> s;
        {
            std::unique_lock<std::mutex> lock(d.mu);
            d.cv.wait(lock, [&] { return d.quit || !d.queue.empty(); });
            if (d.queue.empty())
                return; // quit with nothing left to end
            s = std::move(d.queue.front());
            d.queue.pop_front();
        }
        destroy_session(s);
    }
}

} // namespace

void start_drop_threads() {
    Drops& d = drops();
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.running)
        return;
    d.quit = false;
    try {
        while (d.threads.size() < kDropThreads)
            d.threads.emplace_back(drop_thread);
    } catch (const std::exception&) { // no thread, or no memory for one
        if (d.threads.empty())
            return; // drops are ended on the caller's thread
    }
    d.running = true;
}

void stop_drop_threads() {
    Drops& d = drops();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(d.mu);
        d.running = false;
        d.quit = true;
        d.cv.notify_all();
        threads.swap(d.threads);
    }
    // The threads end what is queued before they quit.
    for (std::thread& t : threads)
        t.join();
}

void end_session_later(const std::shared_ptr<Session>& s) {
    Drops& d = drops();
    {
        std::lock_guard<std::mutex> lock(d.mu);
        // Not queued (memory running out included): ended here.
        if (d.running && orvl::osglue::guarded(
                             [&] {
                                 d.queue.push_back(s);
                                 d.cv.notify_one();
                                 return true;
                             },
                             [] { return false; }))
            return;
    }
    destroy_session(s);
}

} // namespace orvl::linkkeeper
