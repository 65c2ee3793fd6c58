// The TA family's native-mode print job: the device is switched to the
// printer's own language, the job's ring goes to the printer in paced
// blocks through nativeprint, and the device is switched back to Relix mode
// at the end; the job is done once the device answers in Relix again.
#include "unitrelix/printjobs.h"

#include "corekit/zcbuffer.h"
#include "nativeprint/nativeprint.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <cstring>
#include <memory>
#include <new>

namespace orvl::unitrelix {

namespace {

namespace clk = orvl::osglue::clock;

// A pass that wrote nothing waits this long instead of the job's own delay_ms, whether the ring
// was empty or the device took no bytes.
constexpr uint32_t kEmptyPassPauseMs = 250;
constexpr uint32_t kSettingsWaitMs = 5000;

// State of one native print, hung on job->module_data until close_job deletes it. A null job means
// that the port has not yet been opened in the printer's language: transfer opens it on its first
// call, and close_job tests it because a print can be closed before any data has moved.
struct NativePrintData {
    DwJob* job = nullptr;
    uint32_t reserved = 0;
    uint16_t delay_ms = 30;
    uint16_t block = 512;
};

// One set of timings serves the whole module: transfer adds to it pass by pass and close_job turns
// it into the log's summary.
PrintStats g_stats;

NativePrintData* state(MfdJobRecord* job) {
    return static_cast<NativePrintData*>(job->module_data);
}

uint16_t get_param(MfdJobRecord* job, uint32_t id, void* out, uintptr_t out2) {
    return PrintGetParam(job, id, out, out2, "DwPrint");
}

// Sends the ring to the printer block by block and returns MFD_OK only after the extent marked as
// last has gone out completely. Otherwise it stays in the loop until the device shuts down, the
// ring reports a fault or a write fails for good, so an empty ring or a printer out of paper just
// means more passes.
uint16_t transfer(MfdJobRecord* job, ZCBuffer* ring) {
    NativePrintData* s = state(job);
    MfdDeviceRecord* d = job->device;
    LogHandle log = ModuleLog();
    if (!s->job) {
        // The poll thread's first settings exchange speaks Relix on the same
        // port: give it a moment to finish before the port carries the
        // printer's language (the poll leaves the port alone while this job
        // holds the device).
        RelixModuleData* md = Module(d);
        // The wait is a courtesy, not a condition: when the time is up, or PauseBeforeRetry
        // returns anything but WAIT_GO_ON, the print goes ahead even though the settings are not
        // ready.
        const uint64_t since = clk::now_ms();
        while (md->poll_thread && !md->settings_ready.load() &&
               PauseBeforeRetry(d, since, kSettingsWaitMs, 100) == WAIT_GO_ON) {
        }
        // The command set is switched before the port is opened for native data. Both failure
        // returns leave s->job null, so another call of transfer begins again with the switch.
        if (uint16_t e = RelixSwitchCmdSet(Link(d), 1))
            return MapRelixFailure(e, "RelixSwitchCmd()");
        DwError de = DW_OK;
        if (!DwJobOpen(&s->job, &de)) {
            s->job = nullptr;
            return NativeResult(de, "DwJobOpen()");
        }
    }
    // start and mark begin equal, and mark then moves to the end of each write. Their difference
    // in close_job is therefore the transfer time, without the idle passes after the last write
    // attempt.
    g_stats.update([](PrintTimes& t) { t.start = t.mark = clk::now_ms(); });
    LogPrintf(log, "DwPrintTransferData ().");
    // Starting as true gives the first pass the short pacing delay instead of the long pause for
    // an empty pass.
    bool moved = true;
    for (;;) {
        // Tested on each pass, because this is what ends the loop when the printer stays out of
        // paper or the ring stays empty.
        if (ShuttingDown(d)) {
            LogPrintf(log, "DWPrint: Device shutting down.");
            return MFDERR_DEVICE_REBOOTED;
        }
        if (moved) {
            if (s->delay_ms != kPrintNoPause && s->delay_ms)
                g_stats.pause(s->delay_ms);
        } else {
            g_stats.pause(kEmptyPassPauseMs);
        }
        void* where = nullptr;
        uint32_t length = 0;
        uint16_t last = 0;
        const uint64_t t0 = clk::now_ms();
        // The extent is only looked at here; the bytes leave the ring with ZCGetCommit below, once
        // it is known how many the device took.
        if (ZCGetExtent(ring, &where, &length, s->block, 0, &last) != ZC_OK)
            return MFDERR_DATA_FAULT;
        uint32_t written = 0;
        DwError de = DW_OK;
        bool ok = true;
        if (length) {
            const uint64_t t1 = clk::now_ms();
            ok = DwDataWrite(s->job, where, length, &written, &de);
            const uint64_t t2 = clk::now_ms();
            // A write that moved even one byte counts wholly as download time, and one that moved
            // none counts as time the printer was busy. If 200 of 512 bytes go out in 40 ms,
            // write_ms grows by 40 and bytes by 200.
            g_stats.update([&](PrintTimes& t) {
                (written ? t.write_ms : t.busy_ms) += t2 - t1;
                t.bytes += written;
                t.mark = t2;
            });
            if (!ok)
                LogPrintf(log, "  DwDataWrite (%ld bytes) wrote %ld bytes & had error %ld.",
                          long(length), long(written), long(de));
        } else {
            g_stats.update([&](PrintTimes& t) { t.blocked_ms += clk::now_ms() - t0; });
        }
        // The commit comes before the error handling and takes the written count, not the length.
        // Bytes accepted ahead of an error are thus not sent twice, and the rest is offered again
        // on the next pass.
        ZCGetCommit(ring, written);
        if (!ok) {
            UpdateSheetFeeder(d, NativeSheetFeeder(de));
            // Codes from 2 upwards end the transfer. Code 1, no paper, only sets the sheet feeder
            // state and lets the loop try the same bytes again, so the job goes on once paper is
            // loaded.
            if (de >= 2)
                return NativeResult(de, "DwDataWrite()");
        } else if (written) {
            UpdateSheetFeeder(d, 1);
        }
        moved = written != 0;
        // The end mark holds only when the whole extent was taken. With 300 of 512 final bytes
        // written, last is cleared and the other 212 go out in a later pass before the job is
        // ended. An empty extent marked last ends the job at once.
        if (written < length)
            last = 0;
        if (last) {
            DwError ee = DW_OK;
            DwJobEnd(s->job, &ee);
            return MFD_OK;
        }
    }
}

// Asks the device how the print ended; the answer comes in Relix terms only as far as the codes
// below map it. Modes other than 1 are refused before the device is asked.
uint16_t job_status(MfdJobRecord* job, uint16_t mode, void* buffer, uint16_t size,
                    uint16_t* out_length) {
    if (mode != 1)
        return MFDERR_STAT_NOT_RECOGNIZED;
    NativePrintData* s = state(job);
    MfdDeviceRecord* d = job->device;
    LogHandle log = ModuleLog();
    JobStatus st;
    DwError de = DW_OK;
    if (!DwJobStatus(s->job, &de)) {
        LogPrintf(log, "Print failed because DwJobStatus failed. ");
        st.state = JOB_FAILED;
        st.code = MFDERR_GENERAL_PRINT_FAULT;
    } else {
        UpdateSheetFeeder(d, NativeSheetFeeder(de));
        if (de == DW_OK) {
            LogPrintf(log, "Print successful. ");
            // These three codes leave st at its initial values, so the job is reported neither
            // done nor failed and the caller can ask again. Running out of paper after the last
            // byte was sent therefore does not fail the print.
            st.state = JOB_DONE;
        } else if (de == DWERR_OUT_OF_PAPER || de == DWERR_GENERAL_ERROR ||
                   de == DWERR_JOB_IN_PROGRESS) {
            LogPrintf(log, "Print in progress. (%s)",
                      de == DWERR_OUT_OF_PAPER    ? "DWERR_OUT_OF_PAPER"
                      : de == DWERR_GENERAL_ERROR ? "DWERR_GENERAL_ERROR"
                                                  : "DWERR_JOB_IN_PROGRESS");
        } else {
            LogPrintf(log, "Print failed. ");
            st.state = JOB_FAILED;
            st.code = MFDERR_GENERAL_PRINT_FAULT;
        }
    }
    return PutJobStatus(st, buffer, size, out_length);
}

// The device is reset before the job is ended. A failed reset is logged through NativeResult but
// does not stop the end call, and the caller gets MFD_OK either way.
uint16_t abort_job(MfdJobRecord* job) {
    NativePrintData* s = state(job);
    LogPrintf(ModuleLog(), "DwPrintAbort ().");
    DwError de = DW_OK;
    if (!DwDeviceReset(s->job, &de))
        NativeResult(de, "DwJobAbort()");
    DwJobEnd(s->job, &de);
    LogPrintf(ModuleLog(), " returning MFD_OK.");
    return MFD_OK;
}

uint16_t close_job(MfdJobRecord* job) {
    const uint64_t closing = clk::now_ms();
    NativePrintData* s = state(job);
    LogHandle log = ModuleLog();
    LogPrintf(log, "DwPrintClose ().");
    DwError de = DW_OK;
    // The port is closed before UnlockFunction, so no other job is let in while this one still has
    // it open. A close error is only logged, because the lock and the job data have to be released
    // in any case.
    if (s->job && !DwJobClose(&s->job, &de))
        NativeResult(de, "DwJobClose()");
    UnlockFunction(job);
    delete s;
    job->module_data = nullptr;
    const PrintTimes st = g_stats.get();
    const uint64_t now = clk::now_ms();
    // A print closed before any transfer has start and mark at 0. Falling back to the open time
    // makes xfer 0 and keeps the unsigned subtractions below from wrapping.
    const uint64_t start = st.start ? st.start : st.open;
    const uint64_t mark = st.mark ? st.mark : start;
    const uint64_t xfer = mark - start;
    LogPrintf(log, "  Print Time:  %s  Start %s  Xfer %s  Close %s.",
              DurationText(uint32_t(mark - st.open)).c_str(),
              DurationText(uint32_t(start - st.open)).c_str(), DurationText(uint32_t(xfer)).c_str(),
              DurationText(uint32_t(now - closing)).c_str());
    LogTransferShares(xfer, st.write_ms, st.busy_ms, st.blocked_ms, st.sleep_ms);
    // Bytes per millisecond equal thousands of bytes per second, and the added 1 prevents a
    // division by zero. For example, 300000 bytes with 999 ms of writing log as 300 kb/s.
    LogPrintf(log, "  Download Rate:  %ld kb/s transfer  %ld kb/s effective  %s total.",
              long(st.bytes / (st.write_ms + 1)), long(st.bytes / (xfer + 1)),
              SizeText(uint32_t(st.bytes)).c_str());
    LogPrintf(log, " returning MFD_OK.");
    return MFD_OK;
}

// Returns the native library's own code unmapped; NativeResult is not applied here.
uint16_t dw_initialize(MfdDeviceRecord*) {
    DwError e = DW_OK;
    DwInitialize(&e);
    return uint16_t(e);
}

// Brings a device left in native mode back to Relix mode.
uint16_t dw_reset_device(MfdDeviceRecord*) {
    DwJob* job = nullptr;
    DwError e = DW_OK;
    // An open that fails without setting a code still has to look like a failure, hence the
    // substitute for 0.
    if (!DwJobOpen(&job, &e))
        return uint16_t(e ? e : DWERR_INTERNAL);
    // The reset has its own result variable, because the close that follows writes to e and would
    // otherwise hide how the reset went.
    DwError r = DW_OK;
    DwDeviceReset(job, &r);
    DwJobClose(&job, &e);
    return uint16_t(r);
}

void dw_shutdown(MfdDeviceRecord*) {
    DwShutdown();
}

} // namespace

// Maps a native code to the module's MFDERR_* codes and logs it when a command name is given;
// codes without a case of their own become MFDERR_DEVICE_ERROR. abort_job and close_job call it
// for the log line alone and drop the value.
uint16_t NativeResult(uint32_t code, const char* command) {
    if (code != 0 && command)
        LogPrintf(ModuleLog(), "%s failed, error = %ld.", command, long(code));
    switch (code) {
    case 0:
        return MFD_OK;
    case 1:
        return MFDERR_NO_PAPER;
    case 2:
        return MFDERR_PAPER_JAM;
    case 3:
        return MFDERR_GENERAL_PRINT_FAULT;
    case 11:
        return MFDERR_OUT_OF_MEMORY;
    case 15:
        return MFDERR_NO_DEVICE;
    default:
        return MFDERR_DEVICE_ERROR;
    }
}

// Turns a native code into the state that UpdateSheetFeeder takes. Code 0 gives 1, the same value
// transfer sets after a good write, and code 1 gives 2. Codes that say nothing about paper give 0.
uint32_t NativeSheetFeeder(uint32_t code) {
    switch (code) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
    case 3:
        return 3;
    default:
        return 0;
    }
}

namespace {
// A configured block outside 1..65535 falls back to 512 bytes.
uint16_t native_block(int configured) {
    return uint16_t(configured > 0 && configured <= 0xFFFF ? configured : 512);
}

uint16_t native_open(MfdJobRecord* job) {
    return OpenPacedPrint<NativePrintData>(job,
                                           {.close = Guarded<close_job>(),
                                            .get_param = Guarded<get_param>(),
                                            .transfer = Guarded<transfer>(),
                                            .query_status = Guarded<job_status>(),
                                            .abort = Guarded<abort_job>()},
                                           "XD_TA1_DwPrintOpen().", g_stats, 512, native_block);
}
} // namespace

uint16_t DwPrintOpen(MfdJobRecord* job) {
    return GuardedJobOpen(job, native_open, "  Could not allocate %ld bytes.", 12);
}

void AddNativePrintHooks(ModuleHooks* h) {
    h->native_print = DwPrintOpen;
    h->dw_initialize = dw_initialize;
    h->dw_reset_device = dw_reset_device;
    h->dw_shutdown = dw_shutdown;
}

} // namespace orvl::unitrelix
