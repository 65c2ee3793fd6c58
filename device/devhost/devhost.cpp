// Start and stop of the device side in the server's process: the job
// executor with the device module registered in it.
#include "devhost/devhost.h"

#include "deviceshim/deviceshim.h"
#include "jobrunner/jobrunner.h"
#include "osglue/debuglog.h"
#include "osglue/profile.h"
#include "unitrelix/unitrelix.h"

#include <stdio.h>
#include <strings.h>

#include <mutex>

namespace {

std::mutex g_mu;
bool g_started = false;

// What the device side does is said in the debug log and on standard error,
// where the daemon's own status lines go.
void say(LogHandle log, const char* text, unsigned code = 0) {
    LogPrintf(log, "%s (%u)\n", text, code);
    fprintf(stderr, "devhost: %s (%u)\n", text, code);
}

// The emulated models and the model letters the device module knows them by.
struct ModelLetter {
    const char* model;
    const char* letter;
};
constexpr ModelLetter kModels[] = {
    {"XD-TA1", "G"}, {"XD-TA3", "K"}, {"XD-TA4", "J"}, {"XD-RM", "H"},  {"XD-SV1", "L"},
    {"XD-SV2", "M"}, {"XD-HQ", "N"},  {"XD-WE", "P"},  {"XD-SVU", "Q"},
};

} // namespace

extern "C" uint16_t DevhostPrepareEmulatedDevice(const char* model, const char* socket_path) {
    if (!model || !socket_path || !*socket_path)
        return 1;
    for (const ModelLetter& m : kModels) {
        if (strcasecmp(m.model, model) != 0)
            continue;
        char id[64];
        snprintf(id, sizeof id, "MFG:Vantor;MDL:%s;", m.model);
        WrtProfileString("setup", "Device ID", id);
        WrtProfileString("Common", "Model ID", m.letter);
        WrtProfileString("Device", "PortType", "emulator");
        WrtProfileString("Device", "EmulatorSocket", socket_path);
        LogPrintf(LogOpen("devhost"), "Prepared for the emulated %s at %s\n", m.model, socket_path);
        return 0;
    }
    return 1;
}

extern "C" uint16_t MFDInitialize(void) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_started)
        return 0;
    LogHandle log = LogOpen("devhost");
    // The executor empties the device table, so the module is registered
    // after it has started and before its loop runs.
    uint16_t rc = JobExecInitialize();
    if (rc != JOBEXEC_OK) {
        say(log, "the job executor did not start", rc);
        return rc;
    }
    // Device number 0: the port layer finds the port itself ([Device]).
    rc = MfdRegisterDevice(MfdRelixDeviceOpen, 0);
    if (rc != MFD_OK) {
        say(log, "registering the device module failed", rc);
        JobExecShutdown();
        return rc;
    }
    rc = JobExecRun();
    if (rc != JOBEXEC_OK) {
        say(log, "the job loop did not start", rc);
        JobExecShutdown();
        return rc;
    }
    say(log, "device module registered and job executor running");
    g_started = true;
    return 0;
}

extern "C" uint16_t MFDShutDown(void) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_started)
        return 0;
    LogHandle log = LogOpen("devhost");
    // A loop stopped already (by a power stop) answers 6; the executor is
    // shut down either way.
    const uint16_t stop = JobExecStop();
    if (stop != JOBEXEC_OK && stop != JOBEXEC_NOT_RUNNING)
        say(log, "the job loop did not stop in time", stop);
    JobExecShutdown();
    g_started = false;
    LogPrintf(log, "Device side stopped\n");
    return 0;
}
