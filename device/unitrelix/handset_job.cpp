// The phone job: hang up, dial through the fax unit, then hold the job
// (draining its ring buffer) until it is aborted; abort hangs up.
#include "unitrelix/handset.h"

#include "corekit/zcbuffer.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace orvl::unitrelix {

namespace {

// Lets the device place a call that the user then carries on by handset. Opening the job takes the
// function lock and registers the close, transfer and abort calls, but nothing is dialled until
// the first transfer. The flag kept here ties those calls together: start_dialing sets it and does
// not dial again once it is set, and abort_job hangs up only when it finds it. close_job frees
// this state and gives the lock back, so it comes last.
struct HandsetState {
    uint8_t flags = 0; // bit 0: the number was dialled
};
enum : uint8_t { HANDSET_DIALLED = 0x1 };

HandsetState* state(MfdJobRecord* job) {
    return static_cast<HandsetState*>(job->module_data);
}

bool start_dialing(MfdJobRecord* job) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "HandsetStartDialing().");
    HandsetState* s = state(job);
    if (s->flags & HANDSET_DIALLED)
        return true;
    // Set before the number is checked or dialled, so it marks an attempt that was begun. After a
    // failure further on, abort_job still hangs up.
    s->flags |= HANDSET_DIALLED;
    MfdDeviceRecord* d = job->device;
    // The field may fill all 128 bytes without a closing zero, so the length is bounded.
    const std::string number(job->text105, strnlen(job->text105, 128));
    uint16_t use_prefix = 0;
    // The first two bytes of this text field serve as a 16-bit switch; they are copied because the
    // field need not be aligned.
    std::memcpy(&use_prefix, job->text201, 2);
    char prefix[130] = {};
    if (use_prefix) {
        uint8_t type = 0;
        uint16_t len = 0;
        // Reads at most 129 bytes, which keeps the last one zero. If the read fails the prefix is
        // emptied and the call goes on without it.
        if (ASReadAttribute(d->attr, 11006, 0, sizeof prefix - 1, &type, &len, prefix) != AS_OK) {
            LogPrintf(log, "  Failed to read prefix from Attrstash.");
            prefix[0] = 0;
        }
    }
    std::optional<std::string> dial = BuildDialString(d, prefix, number.c_str());
    if (!dial) {
        LogPrintf(log, "  TelNo \"%s\" could not be corrected.", number.c_str());
        return false;
    }
    LogPrintf(log, "  Dialing phone # %s", dial->c_str());
    RelixHandle* h = Link(d);
    // Only a line in use stops the call; any other result of hanging up is passed over.
    if (uint16_t e = RelixHangup(h); e == RELIXERR_LINE_IN_USE) {
        MapRelixFailure(e, "RelixHangup");
        return false;
    }
    uint8_t record[131] = {};
    record[0] = 1;
    // The number starts at byte 3 and is cut at 128, which just fills the 131 bytes. A five-digit
    // number takes bytes 3 to 7 and the rest stays zero.
    std::memcpy(record + 3, dial->data(), std::min<size_t>(dial->size(), 128));
    if (uint16_t e = RelixDesignateDial(h, record)) {
        MapRelixFailure(e, "RelixDesignateDial");
        return false;
    }
    return true;
}

uint16_t transfer(MfdJobRecord* job, ZCBuffer* ring) {
    if (!start_dialing(job))
        return MFDERR_DEVICE_ERROR;
    // The call is the handset's now; the job lasts until its ring is aborted.
    for (;;) {
        void* where = nullptr;
        uint32_t length = 0;
        uint16_t last = 0;
        ZCResult r = ZCGetExtent(ring, &where, &length, 0x4000, -1, &last);
        // An abort is the normal end of this job, hence no error.
        if (r == ZCERR_ABORTED)
            return MFD_OK;
        if (r != ZC_OK) {
            LogPrintf(ModuleLog(), "  ZCGetExtent () failed.");
            return MFDERR_GENERAL_FAX_FAULT;
        }
        // The data is discarded unread; committing it frees its room in the ring.
        if (length)
            ZCGetCommit(ring, length);
        else if (last)
            return MFD_OK; // the stream ended: nothing more will come
    }
}

uint16_t abort_job(MfdJobRecord* job) {
    LogPrintf(ModuleLog(), "HandsetJobAbort ().");
    HandsetState* s = state(job);
    if (!s || !(s->flags & HANDSET_DIALLED))
        return MFD_OK;
    if (uint16_t e = RelixHangup(Link(job->device)))
        return MapRelixFailure(e, "RelixHangup");
    return MFD_OK;
}

uint16_t close_job(MfdJobRecord* job) {
    LogPrintf(ModuleLog(), "HandsetClose ().");
    delete state(job);
    // Cleared so that a later abort_job finds no state and does nothing.
    job->module_data = nullptr;
    UnlockFunction(job);
    return MFD_OK;
}

uint16_t handset_open(MfdJobRecord* job) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "XD_TA1_HandsetOpen().");
    auto s = std::make_unique<HandsetState>();
    // Only lent to the job while the lock is sought: on failure the pointer is cleared, because
    // the state is freed on return.
    job->module_data = s.get();
    if (uint16_t e = LockFunctionRetry(job, 1)) {
        job->module_data = nullptr;
        LogPrintf(log, "  XD_TA1_LockFunctionRetry() failed.");
        return e;
    }
    // The job record holds it until close_job.
    StartJob(job, s.release(),
             {.close = Guarded<close_job>(),
              .transfer = Guarded<transfer>(),
              .abort = Guarded<abort_job>()});
    return MFD_OK;
}

} // namespace

// If memory runs out, GuardedJobOpen logs this line, releases a lock already taken and clears the
// job's data pointer. The 8 is only the number printed in that line.
uint16_t XD_TA1_HandsetOpen(MfdJobRecord* job) {
    return GuardedJobOpen(job, handset_open, "  Could not allocate %ld bytes.", 8);
}

void AddHandsetHooks(ModuleHooks* h) {
    h->handset = XD_TA1_HandsetOpen;
}

} // namespace orvl::unitrelix
