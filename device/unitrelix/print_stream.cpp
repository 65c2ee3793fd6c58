// The print-stream job (RM family): the job's ring carries a print stream;
// the parser's callbacks set up the printer for the job and each page and
// send the page images to the printer unit as they come, no faster than the
// printer's memory takes them.
#include "unitrelix/printjobs.h"

#include "corekit/zcbuffer.h"
#include "osglue/boundary.h"
#include "osglue/sysclock.h"
#include "streamreader/streamreader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace orvl::unitrelix {

namespace {

// How much the first pass of a transfer may parse without asking the printer for its free memory.
constexpr uint32_t kFirstParse = 0x4000;
constexpr uint32_t kPageMemory = 0x8000;
constexpr uint16_t kPageFormat = 4096;
constexpr uint8_t kFlagPageEnd = 0x08;
constexpr uint8_t kFlagJobEnd = 0x10;

// Shared by transfer() and the parser's callbacks, which get it as their user pointer. One piece
// of image data is always held back in pending, because whether it ends a page or the job is
// learned from a later callback; flush() then sends it with the right flags.
struct PsfJob {
    MfdJobRecord* job = nullptr;
    PSFParser* parser = nullptr;
    // True from a JobStart callback to the next JobEnd.
    bool started = false;
    std::vector<uint8_t> pending;
    // The image transfer takes even lengths only: an odd byte at the end of
    // a piece waits for the next piece of the same page.
    std::vector<uint8_t> carry;
    bool page_end = false;
    bool job_end = false;
    uint32_t pages = 0;
    uint32_t partition = 0;
    uint32_t page_bytes = 0;
    // The callbacks return nothing, so they leave their failure here. Later callbacks stop sending
    // once it is set, and transfer() returns it before parsing more data.
    uint16_t error = MFD_OK;
    uint32_t xres = 0, yres = 0, height = 0;
};

PsfJob* state(MfdJobRecord* job) {
    return static_cast<PsfJob*>(job->module_data);
}

} // namespace

// Also used by the raster job. A failed query reads as 0 bytes free, which makes callers wait and
// ask again instead of sending.
uint32_t PrinterFreeMemory(MfdDeviceRecord* d) {
    uint32_t total = 0, free_bytes = 0;
    uint8_t r8 = 0;
    if (uint16_t e = RelixInquireMemoryCondition(Link(d), RELIX_LUN_MEMORY, 4, &total, &free_bytes,
                                                 &r8, 0, 1)) {
        MapRelixFailure(e, "RelixInquireMemoryCondition");
        return 0;
    }
    return free_bytes;
}

// Turns the printer's report into a job state. Returning st with its state untouched means the
// print is still going; the callers go on waiting unless it is JOB_FAILED.
JobStatus PrinterJobInfo(MfdDeviceRecord* d, uint32_t pages) {
    LogHandle log = ModuleLog();
    RelixHandle* h = Link(d);
    JobStatus st;
    st.value = pages;
    uint16_t status = 0, r6 = 0, sheet = 0;
    uint8_t key = 0, asc = 0, ascq = 0;
    // When the print info cannot be read, the unit's last error decides: an error the filter maps
    // to 0 counts as done, any other as failed.
    if (RelixGetPrintInfo(h, &status, &key, &asc, &ascq, &r6, &sheet) != RELIXERR_SUCCESS) {
        uint8_t k = 0, a = 0, q = 0;
        if (RelixGetLastError(h, RELIX_LUN_PRINTER, &k, &a, &q) != RELIXERR_SUCCESS) {
            st.state = JOB_FAILED;
            st.code = MFDERR_DEVICE_ERROR;
            return st;
        }
        st.code = FilterRelixPrintError(k, a, q, true);
        st.state = st.code ? JOB_FAILED : JOB_DONE;
        return st;
    }
    switch (status) {
    case 2:
    case 4:
        LogPrintf(log, "Pending: %s", status == 2 ? "Printing" : "Waiting");
        UpdateSheetFeeder(d, 1);
        return st;
    case 8:
    case 256:
    case 257: {
        LogPrintf(log, "%s",
                  status == 8     ? "Device reports in Recovery. "
                  : status == 256 ? "Device reports print successful. "
                                  : "Device reports print failed. ");
        // For these three statuses the sense data decides the outcome; the status itself matters
        // only for codes not listed below.
        const uint16_t code = FilterRelixPrintError(key, asc, ascq, false);
        switch (code) {
        case MFD_OK:
            LogPrintf(log, "AOK. ");
            UpdateSheetFeeder(d, 1);
            st.state = JOB_DONE;
            return st;
        // Not a failure: the job stays pending and the feeder is marked, so printing can go on
        // once paper is loaded.
        case MFDERR_NO_PAPER:
            LogPrintf(log, "No paper. ");
            UpdateSheetFeeder(d, 2);
            return st;
        case MFDERR_PAPER_JAM:
            UpdateSheetFeeder(d, 3);
            LogPrintf(log, "Print failed because of paper jam. ");
            st.state = JOB_FAILED;
            st.code = code;
            return st;
        case MFDERR_WRONG_PAPER_SIZE:
            LogPrintf(log, "Paper Size Incorrect. ");
            st.state = JOB_FAILED;
            st.code = code;
            return st;
        default:
            // A print the device calls failed is not waited on again.
            if (status == 257) {
                st.state = JOB_FAILED;
                st.code = code;
            }
            return st;
        }
    }
    // An unknown status fails the job, with the raw values logged.
    default:
        LogPrintf(log, "PrintInfo: Status: 0x%x, Sense Key: 0x%x, ASCQ: 0x%x%x, Sheet: %d", status,
                  key, asc, ascq, sheet);
        st.state = JOB_FAILED;
        st.code = MFDERR_INTERNAL_FAULT;
        return st;
    }
}

namespace {

uint32_t printer_free(MfdDeviceRecord* d) {
    return PrinterFreeMemory(d);
}

JobStatus print_info(PsfJob* s) {
    return PrinterJobInfo(s->job->device, s->pages);
}

// Ends a wait on the printer's memory that must stop: the job's error, and
// `why` in the log unless the device is shutting down.
void stop_wait(PsfJob* s, WaitVerdict v, const char* why) {
    if (v == WAIT_SHUTDOWN) {
        LogPrintf(ModuleLog(), "PSFPrint: Device shutting down.");
        s->error = MFDERR_DEVICE_REBOOTED;
        return;
    }
    LogPrintf(ModuleLog(), "%s", why);
    s->error = MFDERR_DEVICE_ERROR;
}

// Sends the pending image data once the printer's memory holds it.
void flush(PsfJob* s) {
    LogHandle log = ModuleLog();
    MfdDeviceRecord* d = s->job->device;
    std::vector<uint8_t> data;
    // The odd byte kept from the previous piece goes first. Pieces of 5 and 4 bytes, the second
    // ending the page: 4 are sent and 1 is kept, then 1 + 4 = 5 are padded with a zero to 6.
    data.swap(s->carry);
    data.insert(data.end(), s->pending.begin(), s->pending.end());
    s->pending.clear();
    // With a page end waiting the function goes on even without data, as the flag needs a transfer
    // to carry it.
    if (data.empty() && !s->page_end)
        return;
    if (data.size() % 2) {
        if (s->page_end) {
            data.push_back(0);
        } else {
            // In the middle of a page a padding byte would corrupt the image, so the odd byte is
            // kept back. If it was the only byte, nothing is sent this time.
            s->carry.assign(1, data.back());
            data.pop_back();
            if (data.empty())
                return;
        }
    }
    if (data.empty())
        data.assign(2, 0); // the page ends without data of its own
    const uint64_t start = orvl::osglue::clock::now_ms();
    for (;;) {
        if (ShuttingDown(d)) {
            LogPrintf(log, "PSFPrint: Device shutting down.");
            s->error = MFDERR_DEVICE_REBOOTED;
            return;
        }
        // Asked in every round, so a print that fails while its memory is full ends the wait at
        // once.
        JobStatus st = print_info(s);
        if (st.state == JOB_FAILED) {
            s->error = st.code ? st.code : MFDERR_DEVICE_ERROR;
            return;
        }
        const uint32_t free_bytes = printer_free(d);
        LogPrintf(log, "FreeSize = %ld, need %ld", long(free_bytes), long(data.size()));
        if (free_bytes >= data.size())
            break;
        LogPrintf(log, "Sleeping...");
        const WaitVerdict v = PauseBeforeRetry(d, start, kDeviceWaitLimitMs, 1000);
        if (v != WAIT_GO_ON) {
            char why[80];
            std::snprintf(why, sizeof why, "  The printer's memory never took %ld bytes.",
                          long(data.size()));
            stop_wait(s, v, why);
            return;
        }
    }
    // The job-end flag goes out only together with a page end.
    const uint8_t flags = s->job_end && s->page_end ? (kFlagPageEnd | kFlagJobEnd)
                          : s->page_end             ? kFlagPageEnd
                                                    : 0;
    if (uint16_t e = RelixTransferImageData(Link(d), RELIX_LUN_PRINTER, flags, data.data(),
                                            uint16_t(data.size()), 0)) {
        s->error = MapRelixFailure(e, "RelixTransferImageData");
        return;
    }
    s->page_bytes += uint32_t(data.size());
    // Both marks are cleared after the transfer that carried them has succeeded, leaving the next
    // page to start clean.
    if (s->page_end) {
        LogPrintf(log, "Bytes Xferred this page: %ld", long(s->page_bytes));
        s->page_bytes = 0;
        s->page_end = false;
        s->job_end = false;
    }
}

void log_setting(const QRNSetting* b) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "QRNSetting: ");
    // The setting ids count from 1 and the value array from 0, hence the - 1 at each access.
    LogPrintf(log, "    ResHoriz (dpi) = %ld", long(b->value[PSF_ID_XRES - 1]));
    LogPrintf(log, "    ResVert (dpi) = %ld", long(b->value[PSF_ID_YRES - 1]));
    LogPrintf(log, "    ImageWidth = %ld", long(b->value[PSF_ID_WIDTH - 1]));
    LogPrintf(log, "    ImageHeight = %ld", long(b->value[PSF_ID_HEIGHT - 1]));
    LogPrintf(log, "    DataFormat = 0x0%lx", (unsigned long)b->value[PSF_ID_DATA_FORMAT - 1]);
    LogPrintf(log, "    PaperSource = 0x0%lx", (unsigned long)b->value[PSF_ID_PAPER_SOURCE - 1]);
    LogPrintf(log, "    PrintQuality = 0x0%lx", (unsigned long)b->value[PSF_ID_QUALITY - 1]);
}

// Sets up the printer for the job: memory partition first, then paper and quality. The resolution
// and height are kept for the pages that follow.
void on_job_start(void* user, const QRNSetting* b) {
    auto* s = static_cast<PsfJob*>(user);
    LogHandle log = ModuleLog();
    LogPrintf(log, "CallBack: JobStart... ");
    log_setting(b);
    // A repeated JobStart before JobEnd is ignored, or the partition would be allocated a second
    // time.
    if (s->started)
        return;
    s->started = true;
    s->xres = b->value[PSF_ID_XRES - 1];
    s->yres = b->value[PSF_ID_YRES - 1];
    s->height = b->value[PSF_ID_HEIGHT - 1];
    MfdDeviceRecord* d = s->job->device;
    // The settings carry no paper size here, so it is derived from the image height and vertical
    // resolution.
    const uint32_t paper = PaperLengthClass(s->height, s->yres);
    s->partition = ImageMemoryAlloc(Module(d), 4);
    if (s->partition == 0) {
        LogPrintf(log, "Failed to initialize memory partition for printing.");
        s->error = MFDERR_PAGE_TOO_LARGE;
        return;
    }
    const uint32_t source = b->value[PSF_ID_PAPER_SOURCE - 1];
    const uint32_t quality = b->value[PSF_ID_QUALITY - 1];
    LogPrintf(log, "RelixPrintFromHost...");
    if (uint16_t e = RelixPrintFromHost(Link(d), CvtPaperSource(Module(d)->model, source),
                                        CvtPaperSize(paper), CvtPrintQuality(quality), 1)) {
        s->error = MapRelixFailure(e, "RelixPrintFromHost");
        LogPrintf(log, "  Parameters are (DEV_ values):");
        LogPrintf(log, "    PaperSource = 0x0%lx", (unsigned long)source);
        LogPrintf(log, "    PaperSize = 0x0%lx", (unsigned long)paper);
        LogPrintf(log, "    PrintQuality = 0x0%lx", (unsigned long)quality);
    }
}

void on_job_end(void* user, const QRNSetting*) {
    auto* s = static_cast<PsfJob*>(user);
    LogPrintf(ModuleLog(), "CallBack: JobEnd... ");
    // Set before the flush, so that the held-back last piece leaves with both the page-end and the
    // job-end flag.
    s->job_end = true;
    if (s->error == MFD_OK)
        flush(s);
    s->started = false;
}

void on_page_start(void* user, const QRNSetting* b) {
    auto* s = static_cast<PsfJob*>(user);
    LogHandle log = ModuleLog();
    LogPrintf(log, "CallBack: PageStart - printing page %ld", long(s->pages + 1));
    if (s->error) {
        LogPrintf(log, "MfdErr != MFD_OK. Returning!");
        return;
    }
    // Sends the last piece of the previous page first; after the new page's attributes it would
    // land in the wrong page.
    flush(s);
    if (s->error)
        return;
    ++s->pages;
    s->page_bytes = 0;
    // A page may bring its own height; 0 keeps the one already in use.
    if (b->value[PSF_ID_HEIGHT - 1])
        s->height = b->value[PSF_ID_HEIGHT - 1];
    MfdDeviceRecord* d = s->job->device;
    const uint64_t start = orvl::osglue::clock::now_ms();
    // Waits for a page's worth of memory before announcing the page, asking every 20 ms within the
    // device limit.
    while (printer_free(d) < kPageMemory) {
        const WaitVerdict v = PauseBeforeRetry(d, start, kDeviceWaitLimitMs, 20);
        if (v != WAIT_GO_ON) {
            stop_wait(s, v, "  The printer's memory never had room for a page.");
            return;
        }
    }
    const uint16_t hres = CvtRes2RelixRes(CvtDpi2Res(s->xres));
    const uint16_t vres = CvtRes2RelixRes(CvtDpi2Res(s->yres));
    LogPrintf(log, "RelixDesignatePageAttr...");
    if (uint16_t e = RelixDesignatePageAttr(Link(d), RELIX_LUN_PRINTER, kPageFormat, hres, vres, 2,
                                            uint16_t(s->height), 0)) {
        s->error = MapRelixFailure(e, "RelixDesignatePageAttr");
        LogPrintf(log, "  Parameters are (DEV_ values):");
        LogPrintf(log, "    HRes = 0x0%lx", (unsigned long)s->xres);
        LogPrintf(log, "    VRes = 0x0%lx", (unsigned long)s->yres);
    }
}

// Only marks the end. The held-back data waits for the next PageStart or JobEnd, which shows
// whether this was the job's last page.
void on_page_end(void* user, const QRNSetting*) {
    LogPrintf(ModuleLog(), "CallBack: PageEnd... ");
    static_cast<PsfJob*>(user)->page_end = true;
}

// Sends the previous piece and keeps the new one. On an error consumed stays 0, which tells the
// parser that nothing was taken.
void on_print_data(void* user, const uint8_t* bytes, uint32_t count, uint32_t* consumed) {
    auto* s = static_cast<PsfJob*>(user);
    LogHandle log = ModuleLog();
    LogPrintf(log, "CallBack: PrintData... ");
    *consumed = 0;
    if (s->error) {
        LogPrintf(log, "MfdErr != MFD_OK. Returning!");
        return;
    }
    flush(s);
    if (s->error)
        return;
    // The reader calls in from outside: running out of memory is kept as the
    // job's answer, not thrown back.
    if (!osglue::guarded(
            [&] {
                // Copied, since the data is sent from a later callback, after this one has
                // returned.
                s->pending.assign(bytes, bytes + count);
                return true;
            },
            [] { return false; })) {
        LogPrintf(log, "MemGlobalAlloc failed...");
        s->error = MFDERR_OUT_OF_MEMORY;
        return;
    }
    *consumed = count;
}

uint16_t get_param(MfdJobRecord*, uint32_t id, void* out, uintptr_t) {
    return PrintDataParam(id, out, 0x20 /* DEV_DFMT_VANTOR_TYPE_2 */, 0x8000);
}

// Refused: the pages of this job are announced by the stream itself, through on_page_start().
uint16_t start_page(MfdJobRecord*) {
    return MFDERR_PARAM_NOT_RECOGNIZED;
}

// Feeds the ring to the parser, whose callbacks do the printing, until the last extent is used up.
// The amount parsed per pass is held to what the printer has free.
uint16_t transfer(MfdJobRecord* job, ZCBuffer* ring) {
    PsfJob* s = state(job);
    LogHandle log = ModuleLog();
    LogPrintf(log, "** entering PSFPrintTransferData... ** ");
    MfdDeviceRecord* d = job->device;
    bool first = true;
    uint64_t starved_since = 0;
    while (!ShuttingDown(d)) {
        void* where = nullptr;
        uint32_t length = 0;
        uint16_t last = 0;
        if (ZCResult r = ZCGetExtent(ring, &where, &length, 0x4000, -1, &last); r != ZC_OK) {
            LogPrintf(log, "  ZCGetExtent failed with %d", int(r));
            return MFDERR_DATA_FAULT;
        }
        if (length) {
            // A failure left by a callback during an earlier parse comes out here, before more of
            // the stream is read.
            if (s->error) {
                LogPrintf(log, "  MfdErr = %ld != MFD_OK... ", long(s->error));
                return s->error;
            }
            // This limits the parsing only; flush() still waits for room for each piece it sends.
            const uint32_t limit = first ? kFirstParse : printer_free(d);
            first = false;
            const uint32_t n = std::min(length, limit);
            if (n == 0) {
                // The printer takes nothing now: wait a little, within limits.
                if (!starved_since)
                    starved_since = orvl::osglue::clock::now_ms();
                const WaitVerdict v = PauseBeforeRetry(d, starved_since, kDeviceWaitLimitMs, 100);
                if (v == WAIT_SHUTDOWN)
                    break;
                if (v != WAIT_GO_ON) {
                    LogPrintf(log, "  The printer's memory stayed full.");
                    return MFDERR_DEVICE_ERROR;
                }
                // Nothing was committed, so the next pass asks the ring again; starved_since keeps
                // running until some data can be parsed.
                continue;
            }
            starved_since = 0;
            uint32_t consumed = 0, error = 0;
            if (!PSFParseStream(s->parser, static_cast<const uint8_t*>(where), n, &consumed,
                                &error)) {
                LogPrintf(log, "PSFParseStream failed with %d", int(error));
                return MFDERR_DATA_FAULT;
            }
            // The parser may stop short of n, so only what it used leaves the ring.
            ZCGetCommit(ring, consumed);
            // The end mark belongs to the whole extent. With 0x3000 bytes in it and room for
            // 0x1000, at least 0x2000 remain, and returning now would drop them.
            if (last && consumed < length) {
                LogPrintf(log, "  turning off ZC_EOD flag...");
                last = 0;
            }
        }
        if (last) {
            LogPrintf(log, "** exiting PSFPrintTransferData... **");
            return MFD_OK;
        }
    }
    LogPrintf(log, "PSFPrint: Device shutting down.");
    return MFDERR_DEVICE_REBOOTED;
}

uint16_t job_status(MfdJobRecord* job, uint16_t mode, void* buffer, uint16_t size,
                    uint16_t* out_length) {
    PsfJob* s = state(job);
    return PutPrintJobStatus(
        mode, s, [&] { return print_info(s); }, buffer, size, out_length);
}

uint16_t abort_job(MfdJobRecord* job) {
    return StopPrinterJob(job, "PSFPrintJobAbort... ");
}

uint16_t close_job(MfdJobRecord* job) {
    LogPrintf(ModuleLog(), "PSFPrintClose... ");
    MfdDeviceRecord* d = job->device;
    WriteDeviceValue(d, OVAID_DEV_PRINTER_JOB_STATE, 1);
    std::unique_ptr<PsfJob> s(state(job));
    job->module_data = nullptr;
    // The parser goes before the job state, because it holds the address of that state as the
    // callbacks' user pointer.
    if (s && s->parser && !PSFParseShutdown(&s->parser))
        LogPrintf(ModuleLog(), "PSFParseShutdown failed.");
    UnlockFunction(job);
    ImageMemoryFree(Module(d), 4);
    return MFD_OK;
}

} // namespace

namespace {
uint16_t stream_open(MfdJobRecord* job) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "PSF_PrintOpen... ");
    auto s = std::make_unique<PsfJob>();
    // The callbacks get the PsfJob alone and reach the device through this pointer.
    s->job = job;
    // The parser keeps the raw address. The object stays on the heap at that address when
    // release() later hands it to the job, so the pointer remains valid.
    if (!PSFParseInit(&s->parser, s.get(), on_job_start, on_job_end, on_page_start, on_page_end,
                      on_print_data)) {
        LogPrintf(log, "PSFParseInit failed.");
        return MFDERR_DATA_FAULT;
    }
    if (uint16_t e = LockFunction(job)) {
        LogPrintf(log, "Failed in LockFunction... ");
        // The parser is not owned by the unique_ptr and must be shut down by hand here; the PsfJob
        // itself is freed on return.
        PSFParseShutdown(&s->parser);
        return e;
    }
    WriteDeviceValue(job->device, OVAID_DEV_PRINTER_JOB_STATE, 2);
    // From here close_job() is responsible for the state and the parser. This job also registers a
    // start_page handler, the one that refuses the call.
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

uint16_t PsfPrintOpen(MfdJobRecord* job) {
    return GuardedJobOpen(job, stream_open, "MemGlobalAlloc failed... ");
}

} // namespace orvl::unitrelix
