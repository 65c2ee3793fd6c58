// The watchdog thread: every 5000 ms it looks at the shut-down state that
// the notify callback keeps. A confirmed shut-down (2) or one under way (3)
// makes the service send itself the stop control (again on every pass while
// the state stays so); a question still open (1) is no stop, since the user
// may answer No, and neither is any other value. While the state is 0 the
// device side is asked to run again: message 0x402 to the job executor's
// window, which resumes the executor after a power or end-of-session stop
// and does nothing otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orvl::hostservice {

// Sends 0x402 to the job executor's window: its answer (1 when the executor
// was started again), or -1 when no window exists.
intptr_t SendDeviceResume();

// Shut-down states of 6008 that stop the service.
enum : uint16_t { kShutDownConfirmed = 2, kShuttingDown = 3 };

class Watchdog {
public:
    // What a pass does while the state is 0; by default it sends 0x402 to
    // the job executor's window (nothing when no window exists).
    using Resume = std::function<void()>;
    Watchdog();
    explicit Watchdog(Resume resume);

    // The shut-down state last heard (6008 of "Server").
    static void SetShutDownState(uint16_t state);
    static uint16_t ShutDownState();
    // Whether a pass that finds this state stops the service.
    static bool StopsTheService(uint16_t state);

    bool Start();
    void Stop();

private:
    void run();

    Resume resume_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace orvl::hostservice
