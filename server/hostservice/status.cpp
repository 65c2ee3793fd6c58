// Status reports as log lines, and as sd_notify messages under systemd.
#include "hostservice/status.h"

#include "osglue/debuglog.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#ifdef ORVL_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace orvl::hostservice {

namespace {

// Starts as StartPending, so CurrentState has an answer before the first report. Being atomic, it
// can be read on one thread while another reports.
std::atomic<ServiceState> g_state{ServiceState::StartPending};

const char* state_name(ServiceState s) {
    switch (s) {
    case ServiceState::StartPending:
        return "START_PENDING";
    case ServiceState::Running:
        return "RUNNING";
    case ServiceState::StopPending:
        return "STOP_PENDING";
    case ServiceState::Stopped:
        return "STOPPED";
    }
    return "?";
}

bool notify(const std::string& text) {
#ifdef ORVL_HAVE_SYSTEMD
    // Without a service manager there is nobody to tell, and that counts as delivered: a plain run
    // must not look like a failed report.
    if (!getenv("NOTIFY_SOCKET"))
        return true;
    // The first argument 0 leaves NOTIFY_SOCKET in the environment, so later reports and the
    // watchdog check still find it. A negative result is an error.
    return sd_notify(0, text.c_str()) >= 0;
#else
    (void)text;
    return true;
#endif
}

} // namespace

bool SendStatusToSCM(ServiceState state, uint32_t exit_code, uint32_t specific_code,
                     uint32_t check_point, uint32_t wait_hint_ms) {
    // Stored before delivery, so CurrentState gives the new state even when this call returns
    // false.
    g_state = state;
    char line[200];
    snprintf(line, sizeof line, "hostservice: %s check point %u wait hint %u ms exit code %u/%u",
             state_name(state), check_point, wait_hint_ms, exit_code, specific_code);
    LogPrintf(LogOpen("hostservice"), "%s\n", line);
    fprintf(stderr, "%s\n", line);
    std::string msg;
    switch (state) {
    case ServiceState::StartPending:
        msg = "STATUS=Starting, check point " + std::to_string(check_point);
        break;
    case ServiceState::Running:
        msg = "READY=1\nSTATUS=Running";
        break;
    case ServiceState::StopPending:
        msg = "STOPPING=1\nSTATUS=Stopping";
        break;
    case ServiceState::Stopped:
        msg = "STATUS=Stopped, exit code " + std::to_string(exit_code);
        break;
    }
    return notify(msg);
}

ServiceState CurrentState() {
    return g_state;
}

void NotifyAlive() {
    if (WatchdogUsec() != 0)
        notify("WATCHDOG=1");
}

uint64_t WatchdogUsec() {
#ifdef ORVL_HAVE_SYSTEMD
    uint64_t usec = 0;
    // Above zero means a watchdog interval is set and meant for this process; zero or an error
    // falls through to 0, which keeps NotifyAlive silent.
    if (getenv("NOTIFY_SOCKET") && sd_watchdog_enabled(0, &usec) > 0)
        return usec;
#endif
    return 0;
}

} // namespace orvl::hostservice
