// The watchdog thread: every 5000 ms it looks at the shut-down state that
// the notify callback keeps. A non-zero state makes the service send itself
// the stop control (again on every pass while the state stays non-zero);
// otherwise the device side is asked to run.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvl::hostservice {

class Watchdog {
public:
    // The shut-down state last heard (6008 of "Server").
    static void SetShutDownState(uint16_t state);
    static uint16_t ShutDownState();

    bool Start();
    void Stop();

private:
    void run();

    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace orvl::hostservice
