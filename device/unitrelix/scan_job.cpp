// The scan job: checks the requested window, programs the scanner unit,
// pulls one page of image data into the job's ring, waits for the eject and
// reports the scanner state to the "Device" object.
#include "unitrelix/printjobs.h"

#include "corekit/zcbuffer.h"
#include "osglue/boundary.h"
#include "osglue/sysclock.h"

#include <cstring>
#include <memory>
#include <new>

namespace orvl::unitrelix {

namespace {

namespace clk = orvl::osglue::clock;

constexpr uint16_t SCAN_WINDOW_SENT = 0x1;
// Largest single image request, 16384 bytes, which fits the 16-bit length of the Relix call.
constexpr uint32_t kChunk = 0x4000;
// Bits of the flags byte that comes with each image reply: the first ends the data loop in
// transfer, the second ends the eject wait, the third picks the final scanner state.
constexpr uint8_t kEndOfPage = 0x20, kEjected = 0x08, kFeederEmpty = 0x10;

// Owned by the job through module_data from scan_open until close_job deletes it.
struct ScanJob {
    uint16_t flags = 0;
    uint32_t partition = 0;
    bool completed = false;
    JobStatus result; // what the job status reports
    uint64_t opened = 0;
};

ScanJob* state(MfdJobRecord* job) {
    return static_cast<ScanJob*>(job->module_data);
}

uint32_t slot(const MfdJobRecord* job, int n) {
    uint32_t v;
    // Copied bytewise because the value lies inside a text field, where its offset need not suit a
    // 32-bit read.
    std::memcpy(&v, job->text105 + kMfdOverlayOffset[n], 4);
    return v;
}

// Built afresh from the job record at transfer time, so parameters set after the open still count.
ScanRequest request_of(const MfdJobRecord* job) {
    ScanRequest r;
    r.xres_code = job->p100[0];
    r.yres_code = job->p100[1];
    r.width = job->p101[0];
    r.length = job->p101[1];
    r.colour = job->p102[0];
    r.brightness = slot(job, 1);
    r.halftone = slot(job, 2);
    r.contrast = slot(job, 3);
    r.origin_x = slot(job, 4);
    r.origin_y = slot(job, 5);
    r.brightness_levels = slot(job, 6);
    r.contrast_levels = slot(job, 7);
    return r;
}

// Records the failure for job_status and hands the code back, so callers can fail and return in
// one statement.
uint16_t failed(MfdJobRecord* job, uint16_t code) {
    ScanJob* s = state(job);
    s->result.state = JOB_FAILED;
    s->result.code = code;
    return code;
}

// A failed Relix command: the scanner state it means, then the job's code.
uint16_t relix_failed(MfdJobRecord* job, uint16_t e, const char* name) {
    SetScannerState(job->device, ScannerStateOfRelixError(e));
    if (e == RELIXERR_OVERRUN) {
        // More image data than the space reserved for it: nothing is taken.
        LogPrintf(ModuleLog(), "%s: more image data than was asked for.", name);
        return failed(job, MFDERR_DATA_FAULT);
    }
    return failed(job, MapRelixFailure(e, name));
}

// The buffer is used only for an unlisted colour type; the result may point into it and must not
// outlive it.
const char* colour_text(const ScanRequest& r, char* buf, size_t n) {
    switch (r.colour) {
    case DEV_COLORTYPE_BW:
        return r.halftone ? "Halftone B&W" : "Line Art B&W";
    case DEV_COLORTYPE_GRAY:
        return "Grayscale";
    case DEV_COLORTYPE_COLOR:
        return "Color";
    default:
        std::snprintf(buf, n, "DEV_COLORTYPE 0x%lx.", (unsigned long)r.colour);
        return buf;
    }
}

uint16_t get_param(MfdJobRecord* job, uint32_t id, void* out, uintptr_t out2) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "ScanGetParam (%ld).", long(id));
    uint32_t v1 = 0, v2 = 0;
    auto* p1 = static_cast<uint32_t*>(out);
    // For id 405 out2 is the size of the buffer and not an address, so it must not be turned into
    // a pointer.
    auto* p2 = id == 405 ? nullptr : reinterpret_cast<uint32_t*>(out2);
    // Both outputs are cleared before the id is looked at, so an unrecognized id leaves zeros
    // behind. Id 405 is left out because its buffer may be shorter than 4 bytes.
    if (p1 && id != 405)
        std::memset(p1, 0, 4);
    if (p2)
        std::memset(p2, 0, 4);
    switch (id) {
    case 2:
        v1 = 256;
        break;
    // The format follows the colour type of the job; a type not listed here is logged and answered
    // like black and white, with 0x10.
    case 103: {
        const uint32_t c = job->p102[0];
        if (c == DEV_COLORTYPE_BW)
            v1 = 0x10;
        else if (c == DEV_COLORTYPE_GRAY)
            v1 = 0x400;
        else if (c == DEV_COLORTYPE_JPEG_YCBCR || c == DEV_COLORTYPE_JPEG_LAB ||
                 c == DEV_COLORTYPE_JPEG_GRAY)
            v1 = 0x10000;
        else {
            LogPrintf(log, "CvtColorType2Format (ColorType = 0x%lx).  Unknown ColorType.",
                      (unsigned long)c);
            v1 = 0x10;
        }
        break;
    }
    case 104:
        v1 = 0x8000;
        break;
    case 400: // the scanner's capability block stays empty
    case 401:
    case 402:
    case 403:
    case 404:
    case 406:
        break;
    case 405:
        // The capability text (empty) into the caller's buffer of out2 bytes.
        if (!out || out2 < 1) {
            LogPrintf(log, "  Range error.");
            return MFDERR_PARAM_RANGE_ERROR;
        }
        static_cast<char*>(out)[0] = 0;
        LogPrintf(log, "  Value1 == 0x%lx  Value2 == 0x%lx.", 0ul, (unsigned long)out2);
        return MFD_OK;
    default:
        LogPrintf(log, "  Param not recognized.");
        return MFDERR_PARAM_NOT_RECOGNIZED;
    }
    if (p1)
        std::memcpy(p1, &v1, 4);
    if (p2)
        std::memcpy(p2, &v2, 4);
    LogPrintf(log, "  Value1 == 0x%lx  Value2 == 0x%lx.", (unsigned long)v1, (unsigned long)v2);
    return MFD_OK;
}

// This job takes no separate page start; transfer does the whole page.
uint16_t start_page(MfdJobRecord*) {
    return MFDERR_PARAM_NOT_RECOGNIZED;
}

// Waits `pause_ms` before the next image request; why the wait must stop.
uint16_t pause_before_request(MfdJobRecord* job, uint64_t since, uint32_t pause_ms) {
    // The caller chooses the moment the limit counts from: the last data received, or the start of
    // the eject wait.
    const WaitVerdict v = PauseBeforeRetry(job->device, since, kDeviceWaitLimitMs, pause_ms);
    if (v == WAIT_GO_ON)
        return MFD_OK;
    const uint16_t code = WaitStopResult(v, "Scan", "the scanner sent nothing within the limit.");
    // A shutdown leaves the scanner state and the job result alone; the other stops record a
    // failure in both.
    if (v == WAIT_SHUTDOWN)
        return code;
    SetScannerState(job->device, SCANNER_FAILURE);
    return failed(job, code);
}

// Runs the one page of the job from start to end in a single call: check, program the scanner,
// fill the ring, wait for the eject, set the final state. Failures are recorded in the job result,
// while a shutdown only returns its code.
uint16_t transfer(MfdJobRecord* job, ZCBuffer* ring) {
    ScanJob* s = state(job);
    MfdDeviceRecord* d = job->device;
    LogHandle log = ModuleLog();
    LogPrintf(log, "ScanTransferData ().");
    // A job carries one page, so a further call after success must not start the scanner again.
    if (s->completed) {
        LogPrintf(log, "  Last Page, so returned immediately.");
        return MFD_OK;
    }
    const uint64_t t_start = clk::now_ms();
    SetScannerState(d, SCANNER_SCANNING);
    const ScanRequest r = request_of(job);
    const uint32_t dpi = CvtRes2Dpi(r.xres_code);
    const uint32_t pause_ms = ScanPauseMs(Module(d)->model, r.colour, dpi);
    char cbuf[48];
    LogPrintf(log, "  %s Scan  R:%ldx%ld I:%ldx%ld W:%ldx%ld B:%ld/%ld C:%ld/%ld D:%ldms  T:%ld.",
              colour_text(r, cbuf, sizeof cbuf), long(dpi), long(CvtRes2Dpi(r.yres_code)),
              long(r.origin_x), long(r.origin_y), long(r.width), long(r.length), long(r.brightness),
              long(r.brightness_levels), long(r.contrast), long(r.contrast_levels), long(pause_ms),
              long(t_start));
    // Checked before the first command, so a refused request never reaches the scanner and a later
    // abort has nothing to stop.
    if (!CheckScanWindow(r, Tail(d)->max_scan_dpi, Tail(d)->colour_scan != 0)) {
        LogPrintf(log, "  Invalid Scan job.");
        SetScannerState(d, SCANNER_FAILURE);
        return failed(job, MFDERR_INVALID_PARAMETER);
    }
    RelixHandle* h = Link(d);
    if (uint16_t e = RelixDetailedScan(h, 0))
        return relix_failed(job, e, "RelixDetailedScan");
    if (uint16_t e = RelixSetScannerUnit(h, 2, 0, 0, 0))
        return relix_failed(job, e, "RelixSetScannerUnit");
    // Ten leading bytes that stay zero, then the 46 bytes BuildScanWindow fills: 56 in all.
    uint8_t block[56] = {};
    BuildScanWindow(r, block + 10);
    if (uint16_t e = RelixSetScanningWindow(h, block))
        return relix_failed(job, e, "RelixSetScanningWindow");
    // Set only once the scanner has accepted the window; abort_job sends its stop only when this
    // flag is present.
    s->flags |= SCAN_WINDOW_SENT;
    SetScannerState(d, SCANNER_SCANNING);
    // Counted as soon as the window is accepted, so a page that fails later is included.
    IncrementDeviceValue(d, OVAID_SCAN_JOB_PAGE_COUNT);

    const uint64_t t_xfer = clk::now_ms();
    uint64_t received = 0, pauses = 0;
    uint8_t flags = 0;
    bool empty = false;
    // Restarted whenever data arrives, so the limit applies to silence from the scanner and not to
    // the length of the page.
    uint64_t waiting_since = clk::now_ms();
    for (;;) {
        if (ShuttingDown(d)) {
            LogPrintf(log, "Scan: Device shutting down.");
            return MFDERR_DEVICE_REBOOTED;
        }
        // Only an empty reply brings a pause; while data flows the requests follow each other
        // directly.
        if (empty) {
            ++pauses;
            if (uint16_t e = pause_before_request(job, waiting_since, pause_ms))
                return e;
        }
        void* where = nullptr;
        uint32_t room = 0;
        // The scanner's data goes straight into the ring's own memory. The extent may be smaller
        // than asked for, so the request below uses the room actually given; no room at all ends
        // the job.
        if (ZCPutExtent(ring, &where, &room, kChunk, -1) != ZC_OK || room == 0) {
            SetScannerState(d, SCANNER_FAILURE);
            return failed(job, MFDERR_DATA_FAULT);
        }
        uint16_t got = 0;
        if (uint16_t e =
                RelixRequestImageData(h, RELIX_LUN_SCANNER, where,
                                      uint16_t(std::min<uint32_t>(room, kChunk)), 0, &flags, &got))
            return relix_failed(job, e, "RelixRequestImageData");
        // The end mark is committed together with the last block, even when that block is empty,
        // so the reader of the ring learns that the page is over.
        const bool end = flags & kEndOfPage;
        if (ZCPutCommit(ring, got, end ? 1 : 0) != ZC_OK) {
            SetScannerState(d, SCANNER_FAILURE);
            return failed(job, MFDERR_DATA_FAULT);
        }
        received += got;
        empty = got == 0;
        if (got)
            waiting_since = clk::now_ms();
        if (end)
            break;
    }

    const uint64_t t_eject = clk::now_ms();
    // The reply that ended the page may already carry the eject bit, and then this wait is
    // skipped.
    if (!(flags & kEjected)) {
        LogPrintf(log, "  Waiting for page eject.");
        SetScannerState(d, SCANNER_SCANNING);
        // These requests are made only for their flags; bytes that arrive here are not put into
        // the ring, whose page is already closed.
        uint8_t scratch[32];
        // Unlike in the data loop, this moment stays fixed, so the limit covers the whole eject.
        const uint64_t since = clk::now_ms();
        while (!(flags & kEjected)) {
            if (ShuttingDown(d)) {
                LogPrintf(log, "Scan: Device shutting down.");
                return MFDERR_DEVICE_REBOOTED;
            }
            if (uint16_t e = pause_before_request(job, since, pause_ms))
                return e;
            uint16_t got = 0;
            if (uint16_t e = RelixRequestImageData(h, RELIX_LUN_SCANNER, scratch, sizeof scratch, 0,
                                                   &flags, &got))
                return relix_failed(job, e, "RelixRequestImageData");
        }
    }
    const uint64_t t_end = clk::now_ms();
    const uint64_t xfer = t_eject - t_xfer;
    LogPrintf(log, "  Scan Time:  %s  Start %s  Xfer %s  Eject %s.",
              DurationText(uint32_t(t_end - t_start)).c_str(),
              DurationText(uint32_t(t_xfer - t_start)).c_str(),
              DurationText(uint32_t(xfer)).c_str(),
              DurationText(uint32_t(t_end - t_eject)).c_str());
    // Bytes per millisecond equal thousands of bytes per second: 3000000 bytes in 2000 ms show as
    // 1500. A span of 0 ms is shown as 0 to avoid dividing by it.
    LogPrintf(log, "  Upload Rate:  %ld kb/s transfer  %ld kb/s effective.",
              xfer ? long(received / xfer) : 0L,
              t_end > t_start ? long(received / (t_end - t_start)) : 0L);
    // Size of the page without compression. At 8 bits per pixel, 1000 by 1000 gives 1000000 bytes,
    // and 250000 received would be logged as 4:1. The 64-bit cast keeps the product from
    // overflowing, and the minimum of 1 keeps the divisions below valid.
    const uint64_t raw =
        std::max<uint64_t>(1, uint64_t(ColorTypeBitsPerPixel(r.colour)) * r.width * r.length / 8);
    if (received < raw && received)
        LogPrintf(log, "  Effectiveness of Compression:  %ld:1 (%s  vs.  %s).",
                  long(raw / received), SizeText(uint32_t(received)).c_str(),
                  SizeText(uint32_t(raw)).c_str());
    else if (received > raw)
        LogPrintf(log,
                  "      Compression Unsuccessfull:  page %ld%% of expected size (%s  vs.  %s).",
                  long(received * 100 / raw), SizeText(uint32_t(received)).c_str(),
                  SizeText(uint32_t(raw)).c_str());
    (void)pauses;

    // Judged by the latest reply, which may come from the eject wait. With pages left, the scanner
    // is stopped first and only then reported as having documents waiting.
    if (flags & kFeederEmpty) {
        LogPrintf(log, "  ADF is empty.");
        SetScannerState(d, SCANNER_READY);
    } else {
        LogPrintf(log, "  Pages pending in ADF.");
        if (uint16_t e = RelixStop(h, RELIX_LUN_SCANNER, 0, 0))
            return relix_failed(job, e, "RelixStop");
        SetScannerState(d, SCANNER_DOCS_WAITING);
    }
    // Reached only after the eject and, where needed, the stop have succeeded; a failed stop
    // leaves the job failed although its data is in the ring.
    s->completed = true;
    s->result.state = JOB_DONE;
    s->result.code = MFD_OK;
    s->result.value = 1;
    return MFD_OK;
}

// Mode 1: in progress until the page is complete, then done, or failed
// with the code that ended the transfer.
uint16_t job_status(MfdJobRecord* job, uint16_t mode, void* buffer, uint16_t size,
                    uint16_t* out_length) {
    LogPrintf(ModuleLog(), "ScanJobStatus (0x%lx).", (unsigned long)mode);
    if (mode != 1)
        return MFDERR_STAT_NOT_RECOGNIZED;
    return PutJobStatus(state(job)->result, buffer, size, out_length);
}

// Always answers success: a stop that fails is logged but does not keep the job from being marked
// as ended.
uint16_t abort_job(MfdJobRecord* job) {
    ScanJob* s = state(job);
    LogPrintf(ModuleLog(), "ScanJobAbort().");
    if (s->flags & SCAN_WINDOW_SENT) {
        if (uint16_t e = RelixStop(Link(job->device), RELIX_LUN_SCANNER, 0, 0)) {
            SetScannerState(job->device, ScannerStateOfRelixError(e));
            MapRelixFailure(e, "RelixStop");
        }
    }
    SetScannerState(job->device, SCANNER_FAILURE);
    s->flags &= uint16_t(~SCAN_WINDOW_SENT);
    // A result already reached stays: a finished page remains done, and an earlier error keeps its
    // own code.
    if (s->result.state == JOB_IN_PROGRESS) {
        s->result.state = JOB_FAILED;
        s->result.code = MFDERR_ABORT;
    }
    return MFD_OK;
}

// Gives back what scan_open took: the job data, the function lock and the image memory. Clearing
// module_data keeps the record from pointing at deleted memory.
uint16_t close_job(MfdJobRecord* job) {
    MfdDeviceRecord* d = job->device;
    const uint32_t now = uint32_t(clk::now_ms());
    LogPrintf(ModuleLog(), "ScanClose().  T:%ld.", long(now));
    delete state(job);
    job->module_data = nullptr;
    UnlockFunction(job);
    ImageMemoryFree(Module(d), 1);
    WriteDeviceValue(d, OVAID_DEV_SCAN_PAGE_TIME, now);
    // The count survives while documents wait, so the next job goes on counting the same stack;
    // otherwise it starts again from 0.
    if (ReadDeviceValue(d, OVAID_ADF_STATUS, 0) != SCANNER_DOCS_WAITING)
        WriteDeviceValue(d, OVAID_SCAN_JOB_PAGE_COUNT, 0);
    return MFD_OK;
}

} // namespace

namespace {
// Takes the function lock before the image memory, and gives the lock back when the memory is
// refused. Until StartJob the job data belongs to the unique_ptr, so the early returns free it.
uint16_t scan_open(MfdJobRecord* job) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "ScanOpen().");
    MfdDeviceRecord* d = job->device;
    auto s = std::make_unique<ScanJob>();
    if (uint16_t e = LockJobFunction(job, "XD_TA1_LockFuctionRetry")) {
        SetScannerState(d, SCANNER_FAILURE);
        return e;
    }
    s->partition = ImageMemoryAlloc(Module(d), 1);
    // Partition 0 means that no memory was granted.
    if (s->partition == 0) {
        LogPrintf(log, "  XD_TA1_ImageMemoryAlloc() failed.");
        UnlockFunction(job);
        SetScannerState(d, SCANNER_FAILURE);
        return MFDERR_OUT_OF_MEMORY;
    }
    s->opened = clk::now_ms();
    // Ownership passes to the job here, and close_job becomes responsible for the delete.
    StartJob(job, s.release(),
             {.close = Guarded<close_job>(),
              .get_param = Guarded<get_param>(),
              .start_page = Guarded<start_page>(),
              .transfer = Guarded<transfer>(),
              .query_status = Guarded<job_status>(),
              .abort = Guarded<abort_job>()});
    return MFD_OK;
}
} // namespace

// Out of memory anywhere in the open answers MFDERR_OUT_OF_MEMORY, the
// function lock given back.
uint16_t ScanOpen(MfdJobRecord* job) {
    return osglue::guarded([&] { return scan_open(job); },
                           [&] {
                               LogPrintf(ModuleLog(), "  Could not allocate %ld bytes.", 6L);
                               SetScannerState(job->device, SCANNER_FAILURE);
                               UnlockFunction(job); // where the open took it
                               return uint16_t(MFDERR_OUT_OF_MEMORY);
                           });
}

namespace {
// The scanner poll: the scanner's status bits become the scanner state.
bool poll_scanner(MfdDeviceRecord* d) {
    // A failed query leaves the reported scanner state as it was and answers false.
    uint32_t s = 0;
    if (!QueryScannerState(d, &s))
        return false;
    SetScannerState(d, s);
    return true;
}
} // namespace

void AddScanPollHook(ModuleHooks* h) {
    h->poll_scanner = poll_scanner;
}

} // namespace orvl::unitrelix
