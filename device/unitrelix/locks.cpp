// The function-lock table: every job kind claims the parts of the device it
// uses through its function's busy mask; and the pause of device wait loops.
#include "unitrelix/module.h"

#include "osglue/mutexguard.h"
#include "osglue/sysclock.h"

namespace orvl::unitrelix {

using osglue::MutexGuard;

// Decides which jobs may use a device at the same time. A job claims its function's busy mask only
// if no bit of it is held, and JOB_HOLDS_LOCK on the job records the claim for UnlockFunction to
// give back. Device-initiated functions claim in shared_busy and the others in exclusive_busy,
// both under the device mutex. The wait helpers serve loops on the device: PauseBeforeRetry says
// whether to go on, and WaitStopResult turns the reason for stopping into an error code.
uint16_t LockFunction(MfdJobRecord* job) {
    MfdDeviceRecord* d = job ? job->device : nullptr;
    RelixModuleData* md = Module(d);
    if (!md)
        return MFDERR_INVALID_HANDLE;
    const uint32_t f = job->kind;
    if (!(md->supported & f)) {
        char n[NAME_TEXT_SIZE];
        LogPrintf(ModuleLog(), "LockFunction (%s) return MFDERR_FNC_NOT_SUPPORTED.",
                  DescribeFunction(f, n));
        return MFDERR_FNC_NOT_SUPPORTED;
    }
    const MutexGuard guard(d->mutex);
    const uint32_t mask = Tail(d)->busy_mask(f);
    // A single common bit refuses the whole claim: mask 0x6 against busy 0x4 is busy, and 0x2 is
    // not taken either.
    if (mask & (md->shared_busy | md->exclusive_busy))
        return MFDERR_FNC_BUSY;
    if (IsDeviceInitiated(f))
        md->shared_busy |= mask;
    else
        md->exclusive_busy |= mask;
    job->module_flags |= JOB_HOLDS_LOCK;
    return MFD_OK;
}

uint16_t LockFunctionRetry(MfdJobRecord* job, uint32_t seconds) {
    const uint64_t start = orvl::osglue::clock::now_ms();
    for (;;) {
        uint16_t rc = LockFunction(job);
        // Only a busy device is worth another try; success and every other error return at once.
        if (rc != MFDERR_FNC_BUSY)
            return rc;
        // Tested after the attempt, so even 0 seconds tries once.
        if (orvl::osglue::clock::now_ms() - start >= uint64_t(seconds) * 1000)
            return MFDERR_FNC_BUSY;
        orvl::osglue::clock::sleep_ms(250);
    }
}

void UnlockFunction(MfdJobRecord* job) {
    // The flag makes a second call, or one for a job that never got its lock, do nothing.
    if (!job || !(job->module_flags & JOB_HOLDS_LOCK))
        return;
    MfdDeviceRecord* d = job->device;
    RelixModuleData* md = Module(d);
    if (!md)
        return;
    const uint32_t f = job->kind;
    const MutexGuard guard(d->mutex);
    // Worked out again from the job's kind, which must therefore not change while the lock is
    // held, or the wrong bits would be cleared.
    const uint32_t mask = Tail(d)->busy_mask(f);
    if (IsDeviceInitiated(f)) {
        md->shared_busy &= ~mask;
        md->pending &= ~f;
        // Requests that this job left unanswered make device management pending again.
        if (f == DEV_FUNC_DEV_MANAGEMENT && md->management_request)
            md->pending |= DEV_FUNC_DEV_MANAGEMENT;
    } else {
        md->exclusive_busy &= ~mask;
    }
    if (f == DEV_FUNC_DEV_SCAN && md->pending_scans)
        --md->pending_scans;
    job->module_flags &= ~JOB_HOLDS_LOCK;
}

// Either the module-wide stop request or this device's own flag is enough.
bool ShuttingDown(MfdDeviceRecord* d) {
    return ShutdownRequest().load() || Tail(d)->shutting_down.load();
}

// Stop reasons are tested in order of weight, so a shutdown is reported even if the time is also
// up. A null device leaves only the time limit. The pause comes after the test, so a wait may
// overrun its limit by about one pause.
WaitVerdict PauseBeforeRetry(MfdDeviceRecord* d, uint64_t start_ms, uint32_t limit_ms,
                             uint32_t pause_ms) {
    if (d) {
        if (ShuttingDown(d))
            return WAIT_SHUTDOWN;
        if (IsOffline(d))
            return WAIT_OFFLINE;
    }
    if (orvl::osglue::clock::now_ms() - start_ms >= limit_ms)
        return WAIT_LIMIT;
    orvl::osglue::clock::sleep_ms(pause_ms);
    return WAIT_GO_ON;
}

uint16_t WaitStopResult(WaitVerdict v, const char* job_name, const char* limit_text) {
    switch (v) {
    case WAIT_SHUTDOWN:
        LogPrintf(ModuleLog(), "%s: Device shutting down.", job_name);
        return MFDERR_DEVICE_REBOOTED;
    case WAIT_OFFLINE:
        LogPrintf(ModuleLog(), "%s: Device offline.", job_name);
        return MFDERR_DEVICE_OFF_LINE;
    // WAIT_GO_ON would land here too, so call this only after a verdict that ends the wait.
    default:
        LogPrintf(ModuleLog(), "%s: %s", job_name, limit_text);
        return MFDERR_DEVICE_ERROR;
    }
}

} // namespace orvl::unitrelix
