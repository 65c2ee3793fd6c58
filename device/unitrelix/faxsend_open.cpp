// The fax send job's routines: open and close, parameters, the page start,
// the job status and abort.
#include "corekit/byteorder.h"
#include "unitrelix/faxsend.h"

#include <cstring>
#include <memory>
#include <new>

namespace orvl::unitrelix {

using corekit::store_le16;

namespace {

// Supplies the routines of a fax send job and holds its device resources from open to close.
// Opening takes the function lock, then image memory, and hands the job its private data together
// with the routine table. The first page start places the call, and the flag and activity id kept
// from it steer the later parameter reads, status queries and abort. Closing gives back the data,
// the memory and the lock. Parameters not answered here are reported as unrecognized, which sends
// them to the generic slots.
uint16_t set_param(MfdJobRecord*, uint32_t, uintptr_t, uintptr_t) {
    return MFDERR_PARAM_NOT_RECOGNIZED; // every parameter goes to the generic slots
}

// A null out is pointed at a scratch word, so the cases can write without testing for it.
uint16_t get_param(MfdJobRecord* job, uint32_t id, void* out, uintptr_t) {
    uint32_t scratch = 0;
    uint32_t* o = out ? static_cast<uint32_t*>(out) : &scratch;
    FaxSendData* s = SendData(job);
    char name[NAME_TEXT_SIZE];
    switch (id) {
    case 103: {
        const uint32_t format = CvtColorType2TxFaxFormat(job->p102[0]);
        std::memcpy(o, &format, 4);
        LogPrintf(ModuleLog(), "    Format: %s.", DescribeDataFormat(format, name));
        return MFD_OK;
    }
    case 104: {
        const uint32_t size = 0x8000;
        std::memcpy(o, &size, 4);
        return MFD_OK;
    }
    case 202:
    case 203:
        // The call's time and usage are fetched from the device once, and only after a call
        // exists. The flag is set on success alone, so a failed read is tried again at the next
        // query.
        if (!(s->flags & FAXTX_INFO_READ) && (s->flags & FAXTX_CALL_STARTED)) {
            FaxActivityInfo info{};
            if (ReadActivityInfo(job->device, s->activity, &info, nullptr) == RELIXERR_SUCCESS) {
                s->flags |= FAXTX_INFO_READ;
                CopyCapped(job->text202, info.time_text, sizeof job->text202, 10);
                job->text202[10] = 0;
                job->p203 = info.usage_s;
            }
        }
        return MFDERR_PARAM_NOT_RECOGNIZED; // the generic slot answers
    default:
        return MFDERR_PARAM_NOT_RECOGNIZED;
    }
}

// Only the first page places the call; later ones find the flag set. The counter rises before the
// transfer, which therefore logs the first page as 1.
uint16_t start_page(MfdJobRecord* job) {
    FaxSendData* s = SendData(job);
    if (!(s->flags & FAXTX_CALL_STARTED)) {
        if (uint16_t e = StartFaxCall(job))
            return e;
    }
    ++s->pages_started;
    return MFD_OK;
}

// Nothing to send here: FaxSendTransferData puts the end flag on the page's last block.
uint16_t end_page(MfdJobRecord*) {
    return MFD_OK;
}

// Turns the device's status word into an 8-byte record. A failed fax is reported inside the
// record, while an error return means that the status could not be obtained.
uint16_t query_status(MfdJobRecord* job, uint16_t id, void* buffer, uint16_t size,
                      uint16_t* out_length) {
    LogHandle log = ModuleLog();
    if (id != 1)
        return MFDERR_STAT_NOT_RECOGNIZED;
    MfdDeviceRecord* d = job->device;
    if (ShuttingDown(d)) {
        LogPrintf(log, "FaxSend: Device shutting down.");
        return MFDERR_DEVICE_REBOOTED;
    }
    FaxSendData* s = SendData(job);
    uint16_t status = 0, second = 0;
    if (uint16_t e = RelixGetSendInfo(Link(d), s->activity, &status, &second)) {
        LogFaxCommandFailure(e, "RelixGetSendInfo");
        return DetailedFaxError(d, s->activity);
    }
    uint16_t state = 0, result = 0;
    switch (status) {
    // These leave state and result at 0, which is how the record says the job is still running.
    case 2:
    case 4:
    case 8:
        LogPrintf(log, "FaxSendJobStatus: Still sending. ");
        break;
    case 0x100:
        LogPrintf(log, "FaxSendJobStatus: Job completed successfully. ");
        state = 1;
        break;
    case 0x101:
        LogPrintf(log, "FaxSendJobStatus: Job failed. ");
        state = 2;
        result = DetailedFaxError(d, s->activity);
        break;
    // An unknown status counts as failed, so a caller that polls for the end does not wait on it
    // for ever.
    default:
        LogPrintf(log, "FaxSendJobStatus: Illegal status returned 0x%x. ", unsigned(status));
        state = 2;
        result = MFDERR_INTERNAL_FAULT;
        break;
    }
    uint8_t record[8] = {};
    store_le16(record, 0, state);
    store_le16(record, 2, result);
    // Bytes 6 and 7 stay zero from the initializer, so the 16-bit word reads correctly as a
    // little-endian u32.
    store_le16(record, 4, second); // the second word as the record's u32
    return CopyOut(buffer, size, out_length, record, sizeof record);
}

uint16_t abort_job(MfdJobRecord* job) {
    LogPrintf(ModuleLog(), "FaxSendJobAbort ().");
    FaxSendData* s = SendData(job);
    // Without a started call there is no activity to stop, so the abort succeeds at once.
    if (!s || !(s->flags & FAXTX_CALL_STARTED))
        return MFD_OK;
    FaxActivityInfo info{};
    // If the activity cannot be read, the stop below is still sent.
    if (ReadActivityInfo(job->device, s->activity, &info, nullptr) == RELIXERR_SUCCESS &&
        info.error_present && info.error_code == 99)
        return MFD_OK; // the device has cleared the call already
    if (uint16_t e = RelixStop(Link(job->device), 0xA0, 1, s->activity))
        return MapRelixFailure(e, "RelixStop");
    return MFD_OK;
}

// Undoes send_open: the data is freed and its pointer cleared, then the send memory goes back, and
// the function lock is released last, after the in-progress mark is cleared.
uint16_t close_job(MfdJobRecord* job) {
    LogPrintf(ModuleLog(), "  Tx Fax Job Complete.");
    delete SendData(job);
    job->module_data = nullptr;
    MfdDeviceRecord* d = job->device;
    ImageMemoryFree(Module(d), 5);
    Tail(d)->fax_send_in_progress = 0;
    UnlockFunction(job);
    return MFD_OK;
}

} // namespace

namespace {
uint16_t send_open(MfdJobRecord* job) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "FaxTxOpen().");
    // Allocated before the lock is taken, so a failed allocation has nothing to undo; the early
    // returns below free it automatically.
    auto s = std::make_unique<FaxSendData>();
    if (uint16_t e = LockFunctionRetry(job, 1)) {
        LogPrintf(log, "  LockFunctionRetry() failed.");
        return e;
    }
    MfdDeviceRecord* d = job->device;
    // Zero means that no memory was reserved. The lock is already held at this point and must be
    // released before returning.
    s->reserved = ImageMemoryAlloc(Module(d), 5);
    if (s->reserved == 0) {
        LogPrintf(log, "  XD_TA1_ImageMemoryAlloc () failed.");
        UnlockFunction(job);
        return MFDERR_DEVICE_ERROR;
    }
    // The job holds its data until close_job.
    StartJob(job, s.release(),
             {.close = Guarded<close_job>(),
              .set_param = Guarded<set_param>(),
              .get_param = Guarded<get_param>(),
              .start_page = Guarded<start_page>(),
              .end_page = Guarded<end_page>(),
              .transfer = Guarded<FaxSendTransferData>(),
              .query_status = Guarded<query_status>(),
              .abort = Guarded<abort_job>()});
    Tail(d)->fax_send_in_progress = 1;
    return MFD_OK;
}
} // namespace

uint16_t FaxTxOpen(MfdJobRecord* job) {
    return GuardedJobOpen(job, send_open, "  Could not allocate %ld bytes.",
                          long(FAX_SEND_DATA_BYTES));
}

} // namespace orvl::unitrelix
