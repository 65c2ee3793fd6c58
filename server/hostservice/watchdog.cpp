// The watchdog thread and the shut-down state it watches.
#include "hostservice/watchdog.h"
#include "hostservice/hostservice.h"
#include "hostservice/status.h"

#include "jobrunner/jobrunner.h"
#include "journalsrc/journalsrc.h"
#include "osglue/debuglog.h"
#include "osglue/sysclock.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

namespace orvl::hostservice {

namespace {

constexpr int64_t kPassMs = 5000;
std::atomic<uint16_t> g_shut_down{0};

// The service's own stop control: the same signal an administrator sends.
void self_stop() {
    if (kill(getpid(), SIGTERM) != 0) {
        const uint32_t error = uint32_t(errno);
        NTEEventMessage(NTEGetServerLogEventHandle(), JOURNAL_TYPE_ERROR, EV_SELF_STOP_CONTROL, 0,
                        sizeof error, nullptr, &error);
    }
}

} // namespace

// Answered on the executor's window thread; without a window nothing is sent.
intptr_t SendDeviceResume() {
    intptr_t answer = 0;
    if (JobExecSendMessage(JOBEXEC_WM_RESUME, 0, 0, &answer) != 0)
        return -1;
    return answer;
}

Watchdog::Watchdog() : resume_([] { SendDeviceResume(); }) {}

Watchdog::Watchdog(Resume resume) : resume_(std::move(resume)) {}

void Watchdog::SetShutDownState(uint16_t state) {
    g_shut_down = state;
}

uint16_t Watchdog::ShutDownState() {
    return g_shut_down;
}

bool Watchdog::StopsTheService(uint16_t state) {
    return state == kShutDownConfirmed || state == kShuttingDown;
}

bool Watchdog::Start() {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Watchdog::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Watchdog::run() {
    // One log for the thread's life: every open starts a new log record.
    const LogHandle log = LogOpen("hostservice");
    std::unique_lock<std::mutex> lock(mu_);
    while (!orvl::osglue::clock::wait_ms(cv_, lock, kPassMs, [this] { return stop_; })) {
        lock.unlock();
        const uint16_t state = g_shut_down;
        if (StopsTheService(state)) {
            LogPrintf(log, "Shut-down state %u: stopping the service\n", state);
            self_stop();
        } else if (state != 0) {
            // A question is open (1) or the value means nothing: the user
            // may still answer No, so the service and the device side run on.
            LogPrintf(log, "Shut-down state %u: the service runs on\n", state);
        } else if (resume_) {
            resume_();
        }
        NotifyAlive();
        lock.lock();
    }
    lock.unlock();
    LogClose(log);
}

} // namespace orvl::hostservice
