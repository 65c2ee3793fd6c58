// The print jobs of the module (print stream and raster print for the RM
// family, print queue for the SV family), the scan job, and the helpers their
// tables share.
#pragma once

#include "unitrelix/module.h"

#include <stdint.h>

#include <memory>
#include <mutex>

namespace orvl::unitrelix {

// Job-status record (8 bytes, little-endian): state, MFDERR code, value.
enum : uint16_t { JOB_IN_PROGRESS = 0, JOB_DONE = 1, JOB_FAILED = 2 };
struct JobStatus {
    uint16_t state = JOB_IN_PROGRESS;
    uint16_t code = MFD_OK;
    uint32_t value = 0;
};
// Writes the record into the caller's buffer (at least 8 bytes).
uint16_t PutJobStatus(const JobStatus& s, void* buffer, uint16_t size, uint16_t* out_length);

// Paper-length class of a page: height in lines at vres dpi.
uint32_t PaperLengthClass(uint32_t height, uint32_t vres);
// A printer sense as a job result; `logged` adds the log line of the
// last-sense path for the general fault.
uint16_t FilterRelixPrintError(uint8_t key, uint8_t asc, uint8_t ascq, bool logged);

// Transfer times of a print job (process clock, ms) for its closing log.
struct PrintTimes {
    uint64_t open = 0, start = 0, mark = 0; // opened, first transfer, last data moved
    uint64_t bytes = 0, write_ms = 0, busy_ms = 0, blocked_ms = 0, sleep_ms = 0;
};
// The times of the one job of a kind at a time, shared by its calls.
class PrintStats {
public:
    // A new job opens now.
    void reset();
    // Sleeps `ms` and counts the time slept.
    void pause(uint32_t ms);
    // Changes the times under the lock.
    template <class F> void update(F&& change) {
        std::lock_guard lock(mutex_);
        change(times_);
    }
    PrintTimes get() const;

private:
    mutable std::mutex mutex_;
    PrintTimes times_;
};

// Print-job parameters of the native and queue jobs (`job_name` starts the
// log line): 5 = printer status (ink, sheet feeder), 104 = buffer size.
uint16_t PrintGetParam(MfdJobRecord* job, uint32_t id, void* out, uintptr_t out2,
                       const char* job_name);
// Print-job parameters of the stream and raster jobs: 103 = the data format
// they take, 104 = the size of the ring they want.
uint16_t PrintDataParam(uint32_t id, void* out, uint32_t data_format, uint32_t ring_size);

// The status record of a stream or raster job `s` (mode 1 only): failed with
// its error and the pages printed so far once the job failed, else `info()`.
template <class Job, class Info>
uint16_t PutPrintJobStatus(uint16_t mode, const Job* s, Info&& info, void* buffer, uint16_t size,
                           uint16_t* out_length) {
    if (mode != 1)
        return MFDERR_STAT_NOT_RECOGNIZED;
    JobStatus st;
    if (s->error) {
        st.state = JOB_FAILED;
        st.code = s->error;
        st.value = s->pages;
    } else {
        st = info();
    }
    return PutJobStatus(st, buffer, size, out_length);
}

// Stops the printer's job after logging `abort_line`.
uint16_t StopPrinterJob(MfdJobRecord* job, const char* abort_line);

// Takes the job's function lock, retrying while busy; a failure is logged
// under `lock_name`.
uint16_t LockJobFunction(MfdJobRecord* job, const char* lock_name);
// [Device] "PrintDelay" value that means no pause between writes.
inline constexpr uint16_t kPrintNoPause = 0xFFFF;
// The pacing of a print job's writes: the pause between them and their size.
struct PrintPacing {
    uint16_t delay_ms;
    uint16_t block;
};
// Reads and logs the pacing from [Device] "PrintDelay" and "PrintBlock";
// `block_of` turns the configured block (`default_block` when unset) into the
// one used.
PrintPacing ReadPrintPacing(int default_block, uint16_t (*block_of)(int configured));

// Opens a paced print job (native or queue) with data `Job` (delay_ms,
// block): logs `open_line`, takes the function lock, reads the pacing,
// starts `stats` afresh and hands the job its data and `calls`.
template <class Job>
uint16_t OpenPacedPrint(MfdJobRecord* job, const JobCalls& calls, const char* open_line,
                        PrintStats& stats, int default_block,
                        uint16_t (*block_of)(int configured)) {
    LogPrintf(ModuleLog(), "%s", open_line);
    auto s = std::make_unique<Job>();
    if (uint16_t e = LockJobFunction(job, "XD_TA1_LockFuction"))
        return e;
    const PrintPacing pacing = ReadPrintPacing(default_block, block_of);
    s->delay_ms = pacing.delay_ms;
    s->block = pacing.block;
    stats.reset();
    StartJob(job, s.release(), calls);
    return MFD_OK;
}
// Logs where a print transfer's `xfer_ms` went.
void LogTransferShares(uint64_t xfer_ms, uint64_t write_ms, uint64_t busy_ms, uint64_t blocked_ms,
                       uint64_t sleep_ms);

// Free bytes of the printer's memory (partition 4); 0 when the ask fails.
uint32_t PrinterFreeMemory(MfdDeviceRecord* device);
// The state of the printer's job from its print information; `pages` is
// the job's page count so far.
JobStatus PrinterJobInfo(MfdDeviceRecord* device, uint32_t pages);

uint16_t PsfPrintOpen(MfdJobRecord* job);
uint16_t RasterPrintOpen(MfdJobRecord* job);
uint16_t SvPrintOpen(MfdJobRecord* job);
uint16_t ScanOpen(MfdJobRecord* job);
uint16_t DwPrintOpen(MfdJobRecord* job);

// A native-mode code as a job result (logged with the command's name when
// it is not 0), and the sheet-feeder state it means.
uint16_t NativeResult(uint32_t code, const char* command);
uint32_t NativeSheetFeeder(uint32_t code);

// Scanner states (attribute 6503).
enum : uint32_t {
    SCANNER_READY = 1,
    SCANNER_DOCS_WAITING = 2,
    SCANNER_SCANNING = 3,
    SCANNER_JAM = 4,
    SCANNER_COVER_OPEN = 5,
    SCANNER_FAILURE = 6,
};
void SetScannerState(MfdDeviceRecord* device, uint32_t state);
uint32_t ScannerStateOfRelixError(uint16_t relix_error);
bool QueryScannerState(MfdDeviceRecord* device, uint32_t* state);

// The scan request as the job parameters give it.
struct ScanRequest {
    uint32_t xres_code = 0, yres_code = 0;
    uint32_t width = 0, length = 0;
    uint32_t colour = 0;
    uint32_t brightness = 0, halftone = 0, contrast = 0;
    uint32_t origin_x = 0, origin_y = 0;
    uint32_t brightness_levels = 0, contrast_levels = 0;
};
// The window check against the device's limits; true when the request may
// be scanned (the first failure is logged).
bool CheckScanWindow(const ScanRequest& r, uint32_t max_dpi, bool colour_scan);
// The 46 parameter bytes of the scanning window (checksum in the last).
void BuildScanWindow(const ScanRequest& r, uint8_t out[46]);
// Pause between empty image requests, in milliseconds.
uint32_t ScanPauseMs(uint16_t model, uint32_t colour, uint32_t dpi);

// Adds the print and scan jobs and the scanner poll to the hooks.
void AddPrintScanHooks(ModuleHooks* hooks);
void AddScanPollHook(ModuleHooks* hooks);
void AddNativePrintHooks(ModuleHooks* hooks);

} // namespace orvl::unitrelix
