// The print-queue job (SV family): the job's ring goes unchanged into the
// device's print queue 0x44, paced by [Device] "PrintDelay" and "PrintBlock";
// the device interprets the data itself.
#include "unitrelix/printjobs.h"

#include "corekit/zcbuffer.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace orvl::unitrelix {

namespace {

namespace clk = orvl::osglue::clock;

// The wait before the next pass when a pass wrote nothing, either because the ring had no data or
// because the queue was full. It applies even when the configured delay is kPrintNoPause, so an
// idle job does not spin.
constexpr uint32_t kEmptyPassPauseMs = 250;

// transfer() sets both bits together when the queue opens. end_print_queue() clears QUEUE_STARTED
// alone, so QUEUE_OPENED still tells abort_job() and close_job() that there is a queue to empty
// and close.
enum : uint16_t { QUEUE_OPENED = 0x1, QUEUE_STARTED = 0x2 };

// Per-job state kept in module_data until close_job() deletes it. The block is the amount asked of
// the ring in each pass; its 16 bits match the length type WriteQueue is given.
struct SvJob {
    uint16_t flags = 0;
    uint16_t delay_ms = 30;
    uint16_t block = 0x4000;
    bool busy_logged = false;
};

// Transfer statistics of the one queue job at a time (busy: the queue took
// nothing; mark: the end of the transfer).
PrintStats g_stats;

SvJob* state(MfdJobRecord* job) {
    return static_cast<SvJob*>(job->module_data);
}

// Called by transfer() after the last byte and by abort_job() at any point. A queue that is not
// started counts as success, which lets an abort follow a finished transfer without ending the
// queue twice.
uint16_t end_print_queue(MfdJobRecord* job) {
    SvJob* s = state(job);
    LogHandle log = ModuleLog();
    if (!(s->flags & QUEUE_STARTED)) {
        LogPrintf(log, "EndPrintQueue: Queue not started.");
        return RELIXERR_SUCCESS;
    }
    uint16_t e = EndQueue(Link(job->device), AQUEUE_PRINT_TX);
    // Cleared whatever EndQueue returned, so a failed end is not tried again by a later abort.
    s->flags &= uint16_t(~QUEUE_STARTED);
    if (e)
        LogPrintf(log, "EndQueue failed with 0x%x", e);
    else
        LogPrintf(log, "Print queue ended. ");
    return e;
}

uint16_t get_param(MfdJobRecord* job, uint32_t id, void* out, uintptr_t out2) {
    return PrintGetParam(job, id, out, out2, "SvPrint");
}

// Moves the ring into the queue, one extent per pass, until the last extent is fully written. Each
// pass first checks for a jam and an offline device, then pauses, so a fault is reported before
// more data is taken from the ring.
uint16_t transfer(MfdJobRecord* job, ZCBuffer* ring) {
    SvJob* s = state(job);
    MfdDeviceRecord* d = job->device;
    RelixHandle* h = Link(d);
    LogHandle log = ModuleLog();
    if (!(s->flags & QUEUE_OPENED)) {
        // The queue is opened by the first transfer, not when the job opens. If this fails both
        // flags stay clear, and abort and close then skip their queue calls.
        if (uint16_t e = OpenQueue(h, AQUEUE_PRINT_TX))
            return MapRelixFailure(e, "OpenQueue()");
        s->flags |= QUEUE_OPENED | QUEUE_STARTED;
    }
    LogPrintf(log, "SvPrintTransferData ().");
    // Zero means not set yet: a later transfer of the same job keeps the first start time.
    g_stats.update([](PrintTimes& t) {
        if (!t.start)
            t.start = clk::now_ms();
    });
    uint32_t pause_ms = s->delay_ms == kPrintNoPause ? 0 : s->delay_ms;
    // Zero means no stall is running; otherwise it is the time of the first pass in which the
    // queue refused data.
    uint64_t stalled_since = 0;
    while (!ShuttingDown(d)) {
        if (ReadDeviceValue(d, OVAID_DEV_PRINTER_JAM, 0) == 2)
            return MFDERR_PAPER_JAM;
        if (IsOffline(d)) {
            LogPrintf(log, "SVPrint: Device offline.");
            return MFDERR_DEVICE_OFF_LINE;
        }
        if (pause_ms)
            g_stats.pause(pause_ms);
        void* where = nullptr;
        uint32_t length = 0;
        uint16_t last = 0;
        const uint64_t t0 = clk::now_ms();
        if (ZCGetExtent(ring, &where, &length, s->block, -1, &last) != ZC_OK)
            return MFDERR_DATA_FAULT;
        g_stats.update([&](PrintTimes& t) { t.blocked_ms += clk::now_ms() - t0; });
        uint16_t written = 0;
        // An extent can be empty. Then written stays 0, the stall clock is left as it is, and if
        // last is set the queue is ended without another write.
        if (length) {
            const uint64_t t1 = clk::now_ms();
            uint16_t e =
                WriteQueue(d, h, AQUEUE_PRINT_TX, where, uint16_t(length), &written, false);
            if (e) {
                LogPrintf(log, "  WriteQueue (%ld bytes) wrote %ld bytes & had error %ld.",
                          long(length), long(written), long(e));
                UpdateSheetFeeder(d, 3);
                return e == RELIXERR_OUT_OF_MEMORY ? MFDERR_OUT_OF_MEMORY : MFDERR_DEVICE_ERROR;
            }
            // Commits what the queue took, not what was offered, so a partial write loses nothing.
            ZCGetCommit(ring, written);
            g_stats.update([&](PrintTimes& t) {
                (written ? t.write_ms : t.busy_ms) += clk::now_ms() - t1;
                t.bytes += written;
            });
        }
        if (written) {
            UpdateSheetFeeder(d, 1);
            stalled_since = 0;
        } else if (length) {
            // A full queue: the data stays in the ring for the next pass, for
            // as long as the device takes something within the limit.
            if (!stalled_since)
                stalled_since = clk::now_ms();
            else if (clk::now_ms() - stalled_since >= kDeviceWaitLimitMs) {
                LogPrintf(log, "  The print queue took nothing for %ld ms.",
                          long(kDeviceWaitLimitMs));
                return MFDERR_DEVICE_ERROR;
            }
        }
        // The end mark counts only once its whole extent is written. With length 0x4000 and
        // written 0x3000, 0x1000 bytes are still in the ring, and ending the queue now would cut
        // off the document.
        if (written < length)
            last = 0;
        if (last) {
            if (uint16_t e = end_print_queue(job)) {
                LogPrintf(log, "Print failed because EndPrintQueue failed. ");
                return e == RELIXERR_OUT_OF_MEMORY ? MFDERR_OUT_OF_MEMORY : MFDERR_DEVICE_ERROR;
            }
            g_stats.update([](PrintTimes& t) { t.mark = clk::now_ms(); });
            return MFD_OK;
        }
        pause_ms = written ? (s->delay_ms == kPrintNoPause ? 0 : s->delay_ms) : kEmptyPassPauseMs;
    }
    LogPrintf(log, "SVPrint: Device shutting down.");
    return MFDERR_DEVICE_REBOOTED;
}

// Judges the job by the queue: idle means done, busy means still going, and anything else is a
// failure. While busy without a jam, st keeps its default state. Modes other than 1 are refused.
uint16_t job_status(MfdJobRecord* job, uint16_t mode, void* buffer, uint16_t size,
                    uint16_t* out_length) {
    if (mode != 1)
        return MFDERR_STAT_NOT_RECOGNIZED;
    SvJob* s = state(job);
    LogHandle log = ModuleLog();
    JobStatus st;
    uint8_t q = QUEUE_ERROR;
    if (GetQueueStatus(Link(job->device), AQUEUE_PRINT_TX, &q)) {
        LogPrintf(log, "Print failed because GetQueueStatus failed. ");
        st.state = JOB_FAILED;
        st.code = MFDERR_GENERAL_PRINT_FAULT;
    } else if (q == QUEUE_IDLE) {
        LogPrintf(log, "Print successful. ");
        st.state = JOB_DONE;
        s->busy_logged = false;
    } else if (q == QUEUE_BUSY) {
        if (ReadDeviceValue(job->device, OVAID_DEV_PRINTER_JAM, 0) == 2) {
            LogPrintf(log, "Paper Jammed. ");
            st.state = JOB_FAILED;
            st.code = MFDERR_PAPER_JAM;
        } else if (!s->busy_logged) {
            // Status is polled repeatedly, so the progress line is logged once per busy stretch;
            // leaving the busy state arms it again.
            LogPrintf(log, "Print in progress. ");
            s->busy_logged = true;
        }
    } else {
        LogPrintf(log, "Print failed. ");
        st.state = JOB_FAILED;
        st.code = MFDERR_GENERAL_PRINT_FAULT;
    }
    if (q != QUEUE_BUSY)
        s->busy_logged = false;
    return PutJobStatus(st, buffer, size, out_length);
}

// Drops the queued data first and then ends the queue. Failures are logged but the answer is still
// MFD_OK, and QUEUE_OPENED stays set so that close_job() closes the queue.
uint16_t abort_job(MfdJobRecord* job) {
    SvJob* s = state(job);
    LogHandle log = ModuleLog();
    LogPrintf(log, "SvPrintAbort ().");
    if (s->flags & QUEUE_OPENED) {
        if (uint16_t e = DeleteQueueData(Link(job->device), AQUEUE_PRINT_TX))
            LogPrintf(log, "DeleteQueueData() failed with 0x%x", e);
    } else {
        LogPrintf(log, "Queue not opened, not deleting queue data. ");
    }
    if (uint16_t e = end_print_queue(job))
        LogPrintf(log, "EndQueue failed, with %d, continuing anyway.", int(e));
    LogPrintf(log, " returning MFD_OK.");
    return MFD_OK;
}

uint16_t close_job(MfdJobRecord* job) {
    SvJob* s = state(job);
    LogHandle log = ModuleLog();
    LogPrintf(log, "SvPrintClose ().");
    if (s->flags & QUEUE_OPENED) {
        if (uint16_t e = CloseQueue(job->device, Link(job->device), AQUEUE_PRINT_TX))
            LogPrintf(log, "CloseQueue() failed with 0x%x", e);
    } else {
        LogPrintf(log, "Queue was not Open. ");
    }
    UnlockFunction(job);
    // The job state can go before the statistics are logged, since those live in g_stats.
    delete s;
    job->module_data = nullptr;
    const PrintTimes st = g_stats.get();
    const uint64_t now = clk::now_ms();
    // A job that never transferred has neither start nor mark, so both become now and xfer is 0;
    // the rate line below tests for that before dividing.
    const uint64_t start = st.start ? st.start : now;
    const uint64_t end = st.mark ? st.mark : now;
    const uint64_t xfer = end - start;
    LogPrintf(log, "  Print Time:  %s  Start %s  Xfer %s  Close %s.",
              DurationText(uint32_t(now - st.open)).c_str(),
              DurationText(uint32_t(start - st.open)).c_str(), DurationText(uint32_t(xfer)).c_str(),
              DurationText(uint32_t(now - end)).c_str());
    LogTransferShares(xfer, st.write_ms, st.busy_ms, st.blocked_ms, st.sleep_ms);
    // Bytes per millisecond equal thousands of bytes per second: 4,000,000 bytes over an xfer of
    // 4000 ms give 1000 effective, and with 2000 ms of that spent writing, 2000 for the transfer.
    LogPrintf(log, "  Download Rate:  %ld kb/s transfer  %ld kb/s effective  %s total.",
              st.write_ms ? long(st.bytes / st.write_ms) : 0L, xfer ? long(st.bytes / xfer) : 0L,
              SizeText(uint32_t(st.bytes)).c_str());
    LogPrintf(log, " returning MFD_OK.");
    return MFD_OK;
}

} // namespace

namespace {
// A configured block of 0 (in its low 16 bits) falls back to 16 KiB.
uint16_t queue_block(int configured) {
    // The cast keeps the low 16 bits: 0x12000 becomes 0x2000, while 0x10000 becomes 0 and so takes
    // the fallback.
    const uint16_t block = uint16_t(configured);
    return block ? block : 0x4000;
}

// Hands the job's handlers, each wrapped in Guarded, to the shared paced-print opening, together
// with the statistics, the default block and the check for a configured one.
uint16_t queue_open(MfdJobRecord* job) {
    return OpenPacedPrint<SvJob>(job,
                                 {.close = Guarded<close_job>(),
                                  .get_param = Guarded<get_param>(),
                                  .transfer = Guarded<transfer>(),
                                  .query_status = Guarded<job_status>(),
                                  .abort = Guarded<abort_job>()},
                                 "XD_SV_PrintOpen().", g_stats, 0x4000, queue_block);
}
} // namespace

uint16_t SvPrintOpen(MfdJobRecord* job) {
    return GuardedJobOpen(job, queue_open, "  Could not allocate %ld bytes.", 10);
}

} // namespace orvl::unitrelix
