// The management job (event, host and device management): the device's
// clock, its settings and speed dials through the settings exchange.
#include "osglue/mutexguard.h"
#include "unitrelix/module.h"

#include <memory>
#include <new>

namespace orvl::unitrelix {

using osglue::MutexGuard;

namespace {

// Serves management jobs through parameter calls instead of a data transfer. Opening takes the
// function lock and registers the close, set and get calls; these hand the work to the
// settings-exchange hooks, and step turns a missing or failing hook into one common error. The
// jobs holding the device-management lock are counted in the module data, where QueryStatus uses
// the count to decide whether to answer the request word whole.
enum : uint32_t {
    MPARMID_MNGMT_SET_CLOCK = 10,
    MPARMID_MNGMT_REQUEST_DONE = 500,
    MPARMID_MNGMT_USER_NAME = 510,
    MPARMID_MNGMT_IGNORED = 511,
    MPARMID_MNGMT_COMMIT_SETTINGS = 512,
    MPARMID_MNGMT_SPEED_DIAL = 513,
    MPARMID_MNGMT_READ_SETTINGS = 514,
    DEV_MNGMT_SPEED_DIALS = 4,
};

// A settings-exchange step: 0, or 9 when it failed or is not there.
uint16_t step(uint16_t (*fn)(MfdDeviceRecord*), MfdDeviceRecord* d) {
    if (!fn)
        return MFDERR_DEVICE_ERROR;
    return fn(d) == 0 ? MFD_OK : MFDERR_DEVICE_ERROR;
}

// Counts the device-management jobs that hold their lock (query 52).
void count_holder(MfdJobRecord* job, int delta) {
    MfdDeviceRecord* d = job->device;
    RelixModuleData* md = Module(d);
    // Counts only while the job holds its lock, so the +1 must follow the locking and the -1 must
    // precede the unlocking.
    if (job->kind != DEV_FUNC_DEV_MANAGEMENT || !md || !(job->module_flags & JOB_HOLDS_LOCK))
        return;
    const MutexGuard guard(d->mutex);
    md->dev_management_jobs = uint16_t(md->dev_management_jobs + delta);
}

uint16_t close_job(MfdJobRecord* job) {
    delete static_cast<uint16_t*>(job->module_data);
    job->module_data = nullptr;
    // Must come before UnlockFunction, which clears the flag that count_holder tests; the other
    // way round the count would never go down.
    count_holder(job, -1);
    UnlockFunction(job);
    return MFD_OK;
}

uint16_t set_param(MfdJobRecord* job, uint32_t id, uintptr_t value, uintptr_t) {
    MfdDeviceRecord* d = job->device;
    RelixModuleData* md = Module(d);
    const ModuleHooks& h = Hooks();
    switch (id) {
    case MPARMID_MNGMT_SET_CLOCK:
        // A null time or a missing hook is passed over, and the caller gets MFD_OK either way.
        if (value && h.settings_set_clock)
            h.settings_set_clock(d, reinterpret_cast<const OvDatetime*>(value));
        return MFD_OK;
    case MPARMID_MNGMT_REQUEST_DONE: {
        {
            // The inner block gives the mutex back before speed_dial_begin runs, so the exchange
            // does not hold up locking or status queries.
            const MutexGuard guard(d->mutex);
            // Clears only the requests named in the value: 0x5 waiting and 0x4 done leaves 0x1.
            md->management_request &= ~uint32_t(value);
        }
        if (uint32_t(value) & DEV_MNGMT_SPEED_DIALS)
            return step(h.speed_dial_begin, d);
        return MFD_OK;
    }
    case MPARMID_MNGMT_USER_NAME: // the device does not take it
    case MPARMID_MNGMT_IGNORED:
        return MFD_OK;
    case MPARMID_MNGMT_COMMIT_SETTINGS:
        return step(h.settings_commit, d);
    case MPARMID_MNGMT_SPEED_DIAL:
        if (!h.speed_dial_entry)
            return MFDERR_DEVICE_ERROR;
        return h.speed_dial_entry(d, reinterpret_cast<const void*>(value)) == 0
                   ? MFD_OK
                   : MFDERR_DEVICE_ERROR;
    default:
        return MFDERR_PARAM_NOT_RECOGNIZED;
    }
}

uint16_t get_param(MfdJobRecord* job, uint32_t id, void*, uintptr_t) {
    // This id only sets off the reading of the settings; nothing is returned through the output
    // argument.
    if (id == MPARMID_MNGMT_READ_SETTINGS)
        return step(Hooks().settings_read, job->device);
    return MFDERR_PARAM_NOT_RECOGNIZED;
}

uint16_t open_management(MfdJobRecord* job) {
    auto word = std::make_unique<uint16_t>(0);
    // Lent to the job until the lock is won; on failure it is cleared, since the word is freed on
    // return.
    job->module_data = word.get();
    if (uint16_t rc = LockFunctionRetry(job, 1)) {
        job->module_data = nullptr;
        return rc;
    }
    word.release(); // the job record holds it until close_job
    count_holder(job, +1);
    job->CloseJob = Guarded<close_job>();
    job->SetParam = Guarded<set_param>();
    job->GetParam = Guarded<get_param>();
    return MFD_OK;
}

} // namespace

// The null text means that running out of memory is not logged here; the lock is still released
// and the error returned.
uint16_t OpenManagementJob(MfdJobRecord* job) {
    return GuardedJobOpen(job, open_management, nullptr);
}

} // namespace orvl::unitrelix
