// The fax receive job's routines: open and close with the transfer
// statistics, parameters with the remote information, the end of a page,
// status and abort.
#include "unitrelix/faxrecv.h"

#include "osglue/sysclock.h"

#include <cstring>
#include <memory>
#include <new>

namespace orvl::unitrelix {

namespace {

// The remote station's information into the generic slots, once.
bool read_remote_info(MfdJobRecord* job) {
    LogHandle log = ModuleLog();
    FaxReceiveData* r = ReceiveData(job);
    MfdDeviceRecord* d = job->device;
    FaxActivityInfo info{};
    uint16_t count = 0;
    const uint16_t e = ReadActivityInfo(d, r->activity, &info, &count);
    // ReadActivityInfo answers RELIXERR_UNDERRUN when the command worked but returned no record,
    // so that case goes to the second message. After either failure FAXRX_INFO_READ stays clear
    // and the next request asks the device again.
    if (e && count == 0 && e != RELIXERR_UNDERRUN) {
        LogPrintf(log, "      RelixGetActivityInfo () failed with 0x%lx.", (unsigned long)e);
        return false;
    }
    if (e) {
        LogPrintf(log, "      RelixGetActivityInfo () succeeded, but ActInfoCount == %ld.",
                  long(count));
        return false;
    }
    TrimSpaces(info.remote, job->text105);
    // Roomier than the slot because characters can grow when converted to UTF-8. Trimming comes
    // before the copy, so leading spaces do not use up the slot's limited space.
    char converted[sizeof job->text201 * 4] = {};
    ConvertTextFromDevice(d, converted, sizeof converted, info.connection,
                          sizeof info.connection - 1);
    char trimmed[sizeof converted] = {};
    TrimSpaces(converted, trimmed);
    CopyCapped(job->text201, trimmed, sizeof job->text201, sizeof trimmed);
    ConvertTextFromDevice(d, job->text204, sizeof job->text204, info.terminal,
                          sizeof info.terminal - 1);
    CopyCapped(job->text205, info.t30, sizeof job->text205, sizeof info.t30);
    CopyCapped(job->text202, info.time_text, sizeof job->text202, sizeof info.time_text);
    job->p203 = info.usage_s;
    // Inverted: 1 means that the record carries no error.
    job->p207 = info.error_present == 0 ? 1 : 0;
    // Set last, once the slots are filled, so get_param does not query the device again for this
    // job.
    r->flags |= FAXRX_INFO_READ;
    LogPrintf(log, "  Remote Fax Machine & Job Information:");
    LogPrintf(log,
              "      Phone# = \"%s\".  ConnectionID = \"%s\".  T.30 = \"%s\".  TerminalID \"%s\".",
              job->text105, job->text201, job->text205, job->text204);
    LogPrintf(log, "      Time = \"%s\".  UsageTime = %ldsec.  FaxStatus = %s.", job->text202,
              long(job->p203), job->p207 ? "Success" : "FAILURE");
    return true;
}

uint16_t set_param(MfdJobRecord*, uint32_t id, uintptr_t v1, uintptr_t v2) {
    LogPrintf(ModuleLog(), "FaxReceiveSetParam (Param = %ld, Val1 = %ld, Val2 = %ld).", long(id),
              long(v1), long(v2));
    LogPrintf(ModuleLog(), "  Unsupported operation.");
    return MFDERR_PARAM_NOT_RECOGNIZED;
}

// Values are written as 4 bytes, so a caller's buffer must hold at least that many.
uint16_t get_param(MfdJobRecord* job, uint32_t id, void* out, uintptr_t) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "FaxReceiveGetParam (Param = %ld).", long(id));
    uint32_t scratch = 0;
    // With a null out the value goes to scratch and is dropped, so the cases below need no check
    // of their own.
    void* o = out ? out : &scratch;
    char name[NAME_TEXT_SIZE];
    uint32_t v = 0;
    switch (id) {
    case 2:
        v = 256;
        std::memcpy(o, &v, 4);
        return MFD_OK;
    case 103:
        v = CvtColorType2FaxFormat(job->p102[0]);
        std::memcpy(o, &v, 4);
        LogPrintf(log, "      Format: %s.", DescribeDataFormat(v, name));
        return MFD_OK;
    case 104:
        v = 0x8000;
        std::memcpy(o, &v, 4);
        return MFD_OK;
    case 200:
    case 201:
    case 202:
    case 203:
    case 205:
    case 206:
    case 207:
        // The first request for one of these ids fills the job's slots from the device. The answer
        // is the same whether or not that worked; a failure is only logged.
        if (!(ReceiveData(job)->flags & FAXRX_INFO_READ) && !read_remote_info(job))
            LogPrintf(log, "  GetRxFaxInfo() failed.");
        return MFDERR_PARAM_NOT_RECOGNIZED; // the generic slot answers
    default:
        return MFDERR_PARAM_NOT_RECOGNIZED;
    }
}

uint16_t end_page(MfdJobRecord* job) {
    LogPrintf(ModuleLog(), "FaxReceiveEndPage ().");
    // With p40 zero the page's file stays on the device.
    if (!job->p40)
        return MFD_OK;
    const uint16_t e = RelixDeleteFile(Link(job->device), ReceiveData(job)->file);
    // A file that is already gone is the state wanted here, so it does not count as a failure.
    if (e && e != RELIXERR_PAGE_FILE_NOT_FOUND)
        return MapRelixFailure(e, "RelixDeleteFile");
    return MFD_OK;
}

uint16_t query_status(MfdJobRecord*, uint16_t id, void*, uint16_t, uint16_t*) {
    LogPrintf(ModuleLog(), "FaxReceiveJobStatus (Status = %ld).", long(id));
    // Id 1 is accepted, but no value is written to the caller's output arguments.
    if (id == 1) {
        LogPrintf(ModuleLog(), "  Calling SetJobStat().");
        return MFD_OK;
    }
    LogPrintf(ModuleLog(), "  Status not recognised.");
    return MFDERR_STAT_NOT_RECOGNIZED;
}

// Leaves the job's data and the function lock in place; both are given up in close_job.
uint16_t abort_job(MfdJobRecord*) {
    LogPrintf(ModuleLog(), "FaxReceiveJobAbort().");
    LogPrintf(ModuleLog(), "  Just returns MFD_OK");
    return MFD_OK;
}

uint32_t share(uint32_t part, uint32_t whole) {
    // Multiplies in 64 bits, since 32 would overflow above 42,949,672 ms, about 12 hours. 1500 of
    // 6000 gives 25. Rounding is downwards, so three equal parts show 33 each and add up to 99.
    return whole ? uint32_t(uint64_t(part) * 100 / whole) : 0;
}

uint16_t close_job(MfdJobRecord* job) {
    LogHandle log = ModuleLog();
    FaxReceiveData* r = ReceiveData(job);
    LogPrintf(log, "FaxReceiveClose().");
    if (r) {
        // Unsigned subtraction stays right when the 32-bit clock wraps between open and close:
        // from 0xFFFFFF00 to 0x100 is 512 ms.
        const uint32_t total = ReceiveClock() - r->open_time;
        // Overhead is not part of this sum, so the three percentages below refer to transfer time
        // alone.
        const uint32_t transfer = r->upload_ms + r->blocked_ms + r->sleep_ms;
        LogPrintf(log, "  RxFax Time:  Total %s.  Transfer %s vs. Overhead %s.",
                  DurationText(total).c_str(), DurationText(transfer).c_str(),
                  DurationText(r->overhead_ms).c_str());
        LogPrintf(log, "    Xfer:  Upload %s (%ld%%)  Blocked %s (%ld%%)  Sleep %s (%ld%%).",
                  DurationText(r->upload_ms).c_str(), long(share(r->upload_ms, transfer)),
                  DurationText(r->blocked_ms).c_str(), long(share(r->blocked_ms, transfer)),
                  DurationText(r->sleep_ms).c_str(), long(share(r->sleep_ms, transfer)));
        // Bytes per millisecond equal thousands of bytes per second. 300000 bytes in 2999 ms of
        // upload give 300000 / 3000 = 100 kb/s; the added 1 prevents a division by zero. The
        // effective rate divides by the whole transfer time instead.
        LogPrintf(log, "    Upload Rate:  %ld kb/s transfer  %ld kb/s effective.  Total Data: %s.",
                  long(r->bytes / (r->upload_ms + 1)), long(transfer ? r->bytes / transfer : 0),
                  SizeText(r->bytes).c_str());
    }
    delete r;
    // Cleared at once, so nothing can reach the deleted data through the job.
    job->module_data = nullptr;
    // Gives back the lock that receive_open took with LockFunctionRetry.
    UnlockFunction(job);
    return MFD_OK;
}

} // namespace

uint32_t ReceiveClock() {
    // Keeps the low 32 bits, which wrap after about 49.7 days; use only differences between two
    // readings.
    return uint32_t(osglue::clock::now_ms());
}

namespace {
uint16_t receive_open(MfdJobRecord* job) {
    LogHandle log = ModuleLog();
    MfdDeviceRecord* d = job->device;
    RelixModuleData* md = Module(d);
    LogPrintf(log, "FaxReceiveOpen ().  Activity Id = 0x%lx.  File Id = 0x%lx.",
              (unsigned long)md->last_rx_activity, (unsigned long)md->last_rx_file);
    auto r = std::make_unique<FaxReceiveData>();
    // Copied at open, so the job keeps its own activity and file even if the module data later
    // names a newer fax.
    r->activity = md->last_rx_activity;
    r->file = md->last_rx_file;
    r->open_time = r->mark = ReceiveClock();
    // Until the lock is held, r still belongs to this function, so the early return frees it and
    // leaves the job without data to close.
    if (uint16_t e = LockFunctionRetry(job, 1)) {
        LogPrintf(log, "  LockFunctionRetry() failed.");
        return e;
    }
    // Set only once the lock is held, so a failed open does not mark the device as receiving.
    Tail(d)->rx_job_open = 1;
    // The job holds its data until close_job.
    StartJob(job, r.release(),
             {.close = Guarded<close_job>(),
              .set_param = Guarded<set_param>(),
              .get_param = Guarded<get_param>(),
              .start_page = Guarded<FaxReceiveStartPage>(),
              .end_page = Guarded<end_page>(),
              .transfer = Guarded<FaxReceiveTransferData>(),
              .query_status = Guarded<query_status>(),
              .abort = Guarded<abort_job>()});
    return MFD_OK;
}
} // namespace

// The byte count passed here is only a number for the message; receive_open allocates the real
// size of FaxReceiveData.
uint16_t FaxReceiveOpen(MfdJobRecord* job) {
    return GuardedJobOpen(job, receive_open, "  Failed to allocate %ld bytes.",
                          long(FAX_RECEIVE_DATA_BYTES));
}

} // namespace orvl::unitrelix
