// The raster print job (RM family): the pages of a server document, one page
// per transfer as uncompressed bit rows at the page's own size and
// resolution, are fitted to the printer's raster (300 dpi, or 600 dpi for
// finer pages, centred on the printer's row width), coded in the device
// raster coding and sent to the printer unit no faster than its memory
// takes them.
#include "osglue/boundary.h"
#include "unitrelix/printjobs.h"

#include "corekit/zcbuffer.h"
#include "osglue/sysclock.h"
#include "pagecodec/imgencode.h"
#include "pagecodec/imgline.h"
#include "pagecodec/rescodes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace orvl::unitrelix {

namespace {

constexpr uint32_t kDataContextBilevel = 64; // uncompressed rows, 1 = black, MSB first
constexpr uint32_t kRingSize = 0x8000;
// Free printer memory required before a page is announced; the coded pieces then wait for their
// own size.
constexpr uint32_t kPageMemory = 0x8000;
// Largest ring read, coder output and image transfer. It must stay even and fit in 16 bits:
// print_page() cuts the coded page at this size, and the image transfer takes even lengths.
constexpr uint32_t kPiece = 0x4000;
constexpr uint16_t kPageFormat = 4096;
constexpr uint32_t kCoding = 0x1104; // device raster coding, line limit 1
constexpr uint8_t kFlagPageEnd = 0x08;
constexpr uint8_t kFlagJobEnd = 0x10;

// State of one job. A partition other than 0 means close_job() has printer memory to free, even if
// the print itself never started. The first error is kept and answers every later transfer.
struct RasterJob {
    bool started = false;
    uint32_t pages = 0;
    uint32_t partition = 0;
    uint16_t error = MFD_OK;
};

RasterJob* state(MfdJobRecord* job) {
    return static_cast<RasterJob*>(job->module_data);
}

// Whole dpi, with the fraction cut off. A result of 0 is refused by print_page(), which keeps it
// out of the divisions in fit_page().
uint32_t dpi_of(uint32_t code) {
    return orvl::pagecodec::resolution_code_millidpi(code) / 1000;
}

// The page's rows (1 = black) in the printer's raster: `out_dpi` in both
// directions, `out_width` pixels a row, the page centred (or its middle
// kept when it is wider).
std::vector<uint8_t> fit_page(const std::vector<uint8_t>& in, uint32_t width, uint32_t height,
                              uint32_t xdpi, uint32_t ydpi, uint32_t out_dpi, uint32_t out_width,
                              uint32_t out_height) {
    // Rows are padded to whole bytes: 1728 pixels take 216 bytes, 1730 take 217.
    const size_t in_row = (size_t(width) + 7) / 8;
    const size_t out_row = (size_t(out_width) + 7) / 8;
    std::vector<uint8_t> out(out_row * out_height, 0);
    // 1600 pixels at 200 dpi scale to 2400 at 300 dpi, leaving a margin of (2544 - 2400) / 2 = 72.
    // 1728 pixels scale to 2592, so left is -24 and 24 output pixels are cut at each side.
    const int64_t scaled = int64_t(width) * out_dpi / xdpi;
    const int64_t left = (int64_t(out_width) - scaled) / 2;
    // The source column for each output pixel is the same in every row, so it is worked out once;
    // -1 marks the white margin.
    std::vector<int64_t> column(out_width);
    for (uint32_t j = 0; j < out_width; ++j) {
        const int64_t x = (int64_t(j) - left) * xdpi / out_dpi;
        // The test against left is needed besides the range test: division rounds toward zero, so
        // the pixel just before the margin's end gives x = 0, not a negative value, and would
        // repeat the first column.
        column[j] = (int64_t(j) < left || x >= int64_t(width)) ? -1 : x;
    }
    for (uint32_t i = 0; i < out_height; ++i) {
        // Picks one source row without blending: from 100 to 300 dpi each row is used three times,
        // from 600 to 300 every second row is skipped. Once the source runs out, the remaining
        // rows stay white from the zero fill.
        const uint64_t y = uint64_t(i) * ydpi / out_dpi;
        if (y >= height)
            break;
        // Relies on the input holding in_row * height bytes, which print_page() checks before
        // calling.
        const uint8_t* src = in.data() + y * in_row;
        uint8_t* dst = out.data() + size_t(i) * out_row;
        for (uint32_t j = 0; j < out_width; ++j) {
            const int64_t x = column[j];
            if (x >= 0 && ((src[x / 8] >> (7 - x % 8)) & 1))
                dst[j / 8] |= uint8_t(0x80 >> (j % 8));
        }
    }
    return out;
}

// Codes the rows in the device raster coding; empty when the coder fails.
std::vector<uint8_t> code_page(const std::vector<uint8_t>& rows, uint32_t width, uint32_t height,
                               uint32_t dpi) {
    std::vector<uint8_t> coded;
    ImgEncode enc;
    ImgLine line;
    int error = 0;
    if (!line.InitializeClass(width) ||
        !enc.InitializePage(width, kCoding, IMG_BO_LSB_FIRST, kPiece, error))
        return {};
    // The resolution is passed in thousandths, so 300 dpi goes in as 300000.
    enc.SetEncodingParameter(1, IMG_RES_INCH, dpi * 1000);
    std::vector<uint8_t> buf(kPiece);
    // Runs the coder and collects its output until it stops with none waiting. Between rows that
    // is enough; after EndPage (until_done) it must also have reported the page done, or the page
    // counts as failed.
    auto drain = [&](bool until_done) {
        for (;;) {
            IMG_PROCESS_STS st = 0;
            if (!enc.Process(st))
                return false;
            if (st != IMG_STS_OUTPUT_WAITING)
                return !until_done || st == IMG_STS_PAGE_DONE;
            uint32_t got = 0;
            enc.GetEncodedData(buf.data(), kPiece, got);
            coded.insert(coded.end(), buf.begin(), buf.begin() + got);
        }
    };
    const size_t row = (size_t(width) + 7) / 8;
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        // Row 0 has no row above it and starts from a fresh reference line; for later rows the
        // reference is updated before the new row is loaded.
        if (y == 0)
            line.InitializeReferenceLine();
        else
            line.UpdateReferenceLine();
        line.LoadFromRaster(IMG_PHMI_ZERO_IS_WHITE, rows.data() + size_t(y) * row);
        enc.ProcessLine(line);
        // Output is taken after each row, before the next one goes in.
        ok = drain(false);
    }
    if (ok) {
        enc.EndPage();
        ok = drain(true);
    }
    enc.Terminate();
    line.TerminateClass();
    // A partly coded page is thrown away, since the caller knows failure only by the empty result.
    if (!ok)
        return {};
    if (coded.size() % 2)
        coded.push_back(0); // the image transfer takes even lengths only
    return coded;
}

// Takes the whole page from the ring.
uint16_t read_page(MfdJobRecord* job, ZCBuffer* ring, std::vector<uint8_t>* page) {
    // Gathers extents until one carries the end mark. An empty extent adds nothing and the loop
    // goes on.
    for (;;) {
        if (ShuttingDown(job->device)) {
            LogPrintf(ModuleLog(), "RasterPrint: Device shutting down.");
            return MFDERR_DEVICE_REBOOTED;
        }
        void* where = nullptr;
        uint32_t length = 0;
        uint16_t last = 0;
        if (ZCResult r = ZCGetExtent(ring, &where, &length, kPiece, -1, &last); r != ZC_OK) {
            LogPrintf(ModuleLog(), "  ZCGetExtent failed with %d", int(r));
            return MFDERR_DATA_FAULT;
        }
        const auto* bytes = static_cast<const uint8_t*>(where);
        page->insert(page->end(), bytes, bytes + length);
        // Committed after the copy, because the bytes are read straight from the extent the ring
        // handed out.
        ZCGetCommit(ring, length);
        if (last)
            return MFD_OK;
    }
}

// Starts the printer's job at the first page: its memory partition and the
// paper, as the job's cassette and paper size give them.
uint16_t start_printer_job(MfdJobRecord* job, RasterJob* s) {
    LogHandle log = ModuleLog();
    MfdDeviceRecord* d = job->device;
    // Recorded before the print is started, so close_job() frees the partition even when
    // RelixPrintFromHost fails.
    s->partition = ImageMemoryAlloc(Module(d), 4);
    if (s->partition == 0) {
        LogPrintf(log, "Failed to initialize memory partition for printing.");
        return MFDERR_PAGE_TOO_LARGE;
    }
    LogPrintf(log, "RelixPrintFromHost...");
    if (uint16_t e = RelixPrintFromHost(Link(d), CvtPaperSource(Module(d)->model, job->p1),
                                        CvtPaperSize(job->p2), CvtPrintQuality(0), 1)) {
        LogPrintf(log, "  Parameters are (DEV_ values):");
        LogPrintf(log, "    PaperSource = 0x0%lx", (unsigned long)job->p1);
        LogPrintf(log, "    PaperSize = 0x0%lx", (unsigned long)job->p2);
        return MapRelixFailure(e, "RelixPrintFromHost");
    }
    // Set after the printer has accepted the job; print_page() skips this setup for the following
    // pages.
    s->started = true;
    return MFD_OK;
}

// Waits until the printer's memory holds `need` bytes; a failed print or a
// wait that must stop is the result.
uint16_t wait_for_memory(MfdJobRecord* job, RasterJob* s, uint32_t need, uint32_t pause_ms,
                         bool check_print) {
    MfdDeviceRecord* d = job->device;
    // Taken once, so the limit covers the whole wait and not each pause.
    const uint64_t start = orvl::osglue::clock::now_ms();
    for (;;) {
        if (check_print) {
            // Without this check a failed print that never frees its memory would be noticed only
            // when the limit runs out.
            const JobStatus st = PrinterJobInfo(d, s->pages);
            if (st.state == JOB_FAILED)
                return st.code ? st.code : MFDERR_DEVICE_ERROR;
        }
        // PrinterFreeMemory() gives 0 when the query fails, so a failed query is treated like a
        // full printer and tried again within the limit.
        if (PrinterFreeMemory(d) >= need)
            return MFD_OK;
        const WaitVerdict v = PauseBeforeRetry(d, start, kDeviceWaitLimitMs, pause_ms);
        if (v != WAIT_GO_ON)
            return WaitStopResult(v, "RasterPrint", "  The printer's memory never took the page.");
    }
}

// Checks, fits and codes the whole page before touching the printer, so an unusable page never
// starts a print or announces itself to the device.
uint16_t print_page(MfdJobRecord* job, RasterJob* s, const std::vector<uint8_t>& data) {
    LogHandle log = ModuleLog();
    MfdDeviceRecord* d = job->device;
    const uint32_t width = job->p101[0], height = job->p101[1];
    const uint32_t xdpi = dpi_of(job->p100[0]), ydpi = dpi_of(job->p100[1]);
    LogPrintf(log, "RasterPrintTransferData (page %ld: %ld x %ld at %ld x %ld dpi).",
              long(s->pages + 1), long(width), long(height), long(xdpi), long(ydpi));
    if (width == 0 || height == 0 || xdpi == 0 || ydpi == 0) {
        LogPrintf(log, "  The page's size or resolution is not usable.");
        return MFDERR_PARAM_RANGE_ERROR;
    }
    // For 1728 x 2200 this asks for 216 * 2200 = 475200 bytes; fit_page() reads rows by offset and
    // depends on it.
    if (data.size() < (size_t(width) + 7) / 8 * height) {
        LogPrintf(log, "  The page has %ld bytes, short of its %ld rows.", long(data.size()),
                  long(height));
        return MFDERR_DATA_FAULT;
    }
    // The horizontal resolution alone picks the raster: 200 and 300 dpi give 300, 400 gives 600.
    // Both output widths are multiples of 8, so rows end on a byte.
    const uint32_t out_dpi = xdpi > 300 ? 600 : 300;
    const uint32_t out_width = out_dpi == 600 ? 5104 : 2544;
    // 2200 rows at 200 dpi become 3300 at 300 dpi. The cap is there because the page attributes
    // carry the height in 16 bits.
    const uint32_t out_height =
        uint32_t(std::min<uint64_t>(uint64_t(height) * out_dpi / ydpi, 0xFFFF));
    const std::vector<uint8_t> coded =
        code_page(fit_page(data, width, height, xdpi, ydpi, out_dpi, out_width, out_height),
                  out_width, out_height, out_dpi);
    if (coded.empty()) {
        LogPrintf(log, "  The page could not be coded.");
        return MFDERR_DATA_FAULT;
    }
    if (!s->started)
        if (uint16_t e = start_printer_job(job, s))
            return e;
    if (uint16_t e = wait_for_memory(job, s, kPageMemory, 20, false))
        return e;
    const uint16_t res = CvtRes2RelixRes(CvtDpi2Res(out_dpi));
    LogPrintf(log, "RelixDesignatePageAttr...");
    if (uint16_t e = RelixDesignatePageAttr(Link(d), RELIX_LUN_PRINTER, kPageFormat, res, res, 2,
                                            uint16_t(out_height), 0))
        return MapRelixFailure(e, "RelixDesignatePageAttr");
    // Counted once the printer has accepted the page's attributes; the status calls report this
    // number.
    ++s->pages;
    const bool last_page = job->p40 != 0;
    // 40000 coded bytes go out as 16384, 16384 and 7232. The last piece alone carries the page-end
    // flag, joined by the job-end flag when p40 marks the last page.
    for (size_t at = 0; at < coded.size();) {
        const size_t n = std::min<size_t>(kPiece, coded.size() - at);
        if (uint16_t e = wait_for_memory(job, s, uint32_t(n), 1000, true))
            return e;
        const bool end = at + n == coded.size();
        const uint8_t flags = !end ? 0 : last_page ? (kFlagPageEnd | kFlagJobEnd) : kFlagPageEnd;
        if (uint16_t e = RelixTransferImageData(Link(d), RELIX_LUN_PRINTER, flags,
                                                coded.data() + at, uint16_t(n), 0))
            return MapRelixFailure(e, "RelixTransferImageData");
        at += n;
    }
    LogPrintf(log, "Bytes Xferred this page: %ld", long(coded.size()));
    return MFD_OK;
}

// A page that runs out of memory ends the job: later transfers give the
// same answer.
uint16_t transfer(MfdJobRecord* job, ZCBuffer* ring) {
    RasterJob* s = state(job);
    if (s->error)
        return s->error;
    // The result of the page, or the out-of-memory answer, is stored so that the check above
    // repeats it without reading the ring again.
    s->error = osglue::guarded(
        [&] {
            std::vector<uint8_t> page;
            uint16_t e = read_page(job, ring, &page);
            if (!e)
                e = print_page(job, s, page);
            return e;
        },
        [] {
            LogPrintf(ModuleLog(), "MemGlobalAlloc failed...");
            return uint16_t(MFDERR_OUT_OF_MEMORY);
        });
    return s->error;
}

uint16_t get_param(MfdJobRecord*, uint32_t id, void* out, uintptr_t) {
    return PrintDataParam(id, out, kDataContextBilevel, kRingSize);
}

uint16_t job_status(MfdJobRecord* job, uint16_t mode, void* buffer, uint16_t size,
                    uint16_t* out_length) {
    const RasterJob* s = state(job);
    return PutPrintJobStatus(
        mode, s, [&] { return PrinterJobInfo(job->device, s->pages); }, buffer, size, out_length);
}

uint16_t abort_job(MfdJobRecord* job) {
    return StopPrinterJob(job, "RasterPrintAbort... ");
}

// Takes the state back from module_data. It lives until the return, as the partition is still
// looked at after the unlock, and a job without state is tolerated.
uint16_t close_job(MfdJobRecord* job) {
    LogPrintf(ModuleLog(), "RasterPrintClose... ");
    MfdDeviceRecord* d = job->device;
    WriteDeviceValue(d, OVAID_DEV_PRINTER_JOB_STATE, 1);
    std::unique_ptr<RasterJob> s(state(job));
    job->module_data = nullptr;
    UnlockFunction(job);
    if (s && s->partition)
        ImageMemoryFree(Module(d), 4);
    return MFD_OK;
}

uint16_t raster_open(MfdJobRecord* job) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "RasterPrintOpen... ");
    // Owned here until StartJob, so a failed lock frees it on the way out; after release(),
    // close_job() is what deletes it.
    auto s = std::make_unique<RasterJob>();
    if (uint16_t e = LockJobFunction(job, "RasterPrintLockFunction"))
        return e;
    WriteDeviceValue(job->device, OVAID_DEV_PRINTER_JOB_STATE, 2);
    StartJob(job, s.release(),
             {.close = Guarded<close_job>(),
              .get_param = Guarded<get_param>(),
              .transfer = Guarded<transfer>(),
              .query_status = Guarded<job_status>(),
              .abort = Guarded<abort_job>()});
    return MFD_OK;
}

} // namespace

uint16_t RasterPrintOpen(MfdJobRecord* job) {
    return GuardedJobOpen(job, raster_open, "MemGlobalAlloc failed... ");
}

} // namespace orvl::unitrelix
