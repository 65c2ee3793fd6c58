// Start and stop of the device side in the server's process.
#include "devhost/devhost.h"

#include "deviceshim/deviceshim.h"
#include "osglue/debuglog.h"
#include "unitrelix/unitrelix.h"

#include <stdio.h>

#include <mutex>

namespace {

std::mutex g_mu;
bool g_started = false;

// What the device side runs is said in the debug log and on standard error,
// where the daemon's own status lines go.
void say(LogHandle log, const char* text) {
    LogPrintf(log, "%s\n", text);
    fprintf(stderr, "devhost: %s\n", text);
}

} // namespace

extern "C" uint16_t MFDInitialize(void) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_started)
        return 0;
    LogHandle log = LogOpen("devhost");
    const uint16_t rc = MfdInitialize();
    if (rc != 0) {
        LogPrintf(log, "The device abstraction did not start: %u\n", rc);
        return rc;
    }
    const uint16_t reg = MfdRegisterDevice(MfdRelixDeviceOpen, 0);
    if (reg != 0) {
        LogPrintf(log, "Registering the device module failed: %u\n", reg);
        MfdShutdown();
        return reg;
    }
    say(log, "device module registered; no job executor in this build, so no device jobs run");
    g_started = true;
    return 0;
}

extern "C" uint16_t MFDShutDown(void) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_started)
        return 0;
    MfdShutdown();
    g_started = false;
    LogPrintf(LogOpen("devhost"), "Device side stopped\n");
    return 0;
}
