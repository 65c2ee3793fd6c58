// Start of the server's parts in order and their stop in reverse order.
#include "ovs/ovs.h"

#include "indexwatch/indexwatch.h"
#include "osglue/debuglog.h"
#include "reqengine/reqengine.h"
#include "routedesk/routedesk.h"

#include <mutex>

namespace orvl::ovs {

namespace {

// In the order of Parts::start and Parts::stop, so one index names a part in all three arrays.
const char* const kNames[3] = {"request processing", "document routing", "indexing monitor"};

struct State {
    std::mutex mu;
    Parts parts = default_parts();
    bool started[3] = {false, false, false};
};

// Built on the first call, so it is ready whenever a caller needs it.
State& state() {
    static State s;
    return s;
}

// The caller must hold s.mu. Parts that are not running are skipped, so a repeated shutdown
// returns OVS_OK.
uint16_t shutdown_locked(State& s) {
    uint16_t result = OVS_OK;
    for (int i = 2; i >= 0; --i) {
        if (!s.started[i])
            continue;
        const uint16_t rc = s.parts.stop[i]();
        // Cleared even when the stop fails, so the part is not stopped twice; the loop goes on to
        // the remaining parts.
        s.started[i] = false;
        if (rc != 0) {
            LogPrintf(LogOpen("ovs"), "Stopping the %s failed: %u\n", kNames[i], rc);
            result = OVS_STOP_FAILED;
        }
    }
    return result;
}

} // namespace

Parts default_parts() {
    return Parts{{RPSInitialize, DRInitialize, EDMSInitialize},
                 {RPSShutdown, DRShutdown, EDMSShutdown}};
}

// The started flags stay as they are, so replace the parts only while none is running.
void set_parts(const Parts& parts) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().parts = parts;
}

} // namespace orvl::ovs

using namespace orvl::ovs;

uint16_t OvsInitialize() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    for (int i = 0; i < 3; ++i) {
        const uint16_t rc = s.parts.start[i]();
        if (rc != 0) {
            LogPrintf(LogOpen("ovs"), "Starting the %s failed: %u\n", kNames[i], rc);
            // The failed part is not marked as started: if part 2 fails, part 1 and then part 0
            // are stopped.
            shutdown_locked(s);
            return OVS_START_FAILED;
        }
        s.started[i] = true;
    }
    return OVS_OK;
}

uint16_t OvsShutdown() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return shutdown_locked(s);
}
