// The service's status reports. Each report is a log line (the debug log and
// standard error, which the journal keeps under systemd) and, when
// NOTIFY_SOCKET is set, a notification to the service manager.
#pragma once

#include <stdint.h>

namespace orvl::hostservice {

enum class ServiceState { StartPending, Running, StopPending, Stopped };

// False when the report could not be delivered (the caller then stops).
bool SendStatusToSCM(ServiceState state, uint32_t exit_code, uint32_t specific_code,
                     uint32_t check_point, uint32_t wait_hint_ms);

// The state last reported (what an interrogation answers).
ServiceState CurrentState();
// Tells the service manager's watchdog that the service is alive (nothing
// when it has no watchdog for us).
void NotifyAlive();
// The service manager's watchdog interval in microseconds, 0 when none.
uint64_t WatchdogUsec();

} // namespace orvl::hostservice
