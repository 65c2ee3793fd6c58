// What the print jobs share: the job-status record, the paper-length class
// of a page, the printer's error filter, and the hooks of the print and scan
// jobs.
#include "unitrelix/printjobs.h"

#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <cstring>

namespace orvl::unitrelix {

// Packs the status into 8 bytes, low byte first: state in bytes 0 and 1, code in 2 and 3, value in
// 4 to 7. A code of 0x1234 is stored as 34 12. The bytes are placed one by one, so the layout does
// not depend on the struct's padding.
uint16_t PutJobStatus(const JobStatus& s, void* buffer, uint16_t size, uint16_t* out_length) {
    uint8_t b[8];
    b[0] = uint8_t(s.state);
    b[1] = uint8_t(s.state >> 8);
    b[2] = uint8_t(s.code);
    b[3] = uint8_t(s.code >> 8);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = uint8_t(s.value >> (8 * i));
    return CopyOut(buffer, size, out_length, b, 8);
}

// Sorts a page by its length, that is, height divided by vres. For example, 3300 lines at 300 give
// 11000 thousandths and class 256, and 3508 lines give 11693 and class 2. Lengths near none of the
// three centres, and a vres of 0, give 0x1000.
uint32_t PaperLengthClass(uint32_t height, uint32_t vres) {
    if (vres == 0)
        return 0x1000;
    // The product is formed in 64 bits, since a 32-bit one would wrap for heights above 4294967.
    const uint64_t thousandths = uint64_t(height) * 1000 / vres;
    // Accepts 350 thousandths either way, and adds on both sides so that nothing unsigned goes
    // below 0. The first two ranges meet at 11040, which fits both; the order of the tests gives
    // it to class 256.
    auto near = [&](uint64_t centre) {
        return thousandths + 350 >= centre && thousandths <= centre + 350;
    };
    if (near(10690))
        return 256;
    if (near(11390))
        return 2;
    if (near(13630))
        return 512;
    return 0x1000;
}

// Turns the printer's sense data into a module code. Key 0 means no error only if the other two
// bytes are 0 as well; combinations not listed become the general print fault, and logged controls
// the log line for that case alone.
uint16_t FilterRelixPrintError(uint8_t key, uint8_t asc, uint8_t ascq, bool logged) {
    // Joins the two bytes so that one value can be compared: asc 0x3A with ascq 0x80 gives 0x3A80,
    // wrong paper size.
    const uint16_t q = uint16_t(asc << 8 | ascq);
    if (key == 0 && q == 0)
        return MFD_OK;
    if (key == 2 && q == 0x0401)
        return MFDERR_PRINTER_WARMUP;
    if (key == 2 && q == 0x0403)
        return MFDERR_DOOR_OPEN_OR_NO_CART;
    if (key == 3) {
        switch (q) {
        case 0x3600:
            return MFDERR_OUT_OF_TONER;
        case 0x3A00:
            return MFDERR_NO_PAPER;
        case 0x3A80:
            return MFDERR_WRONG_PAPER_SIZE;
        case 0x3A81:
            return MFDERR_CASSETTE_ERROR;
        case 0x3B05:
            return MFDERR_PAPER_JAM;
        default:
            break;
        }
    }
    if (logged)
        LogPrintf(ModuleLog(),
                  "FilterRelixPrintError (Sense = 0x%lx, ASC+ASCQ = 0x%lx) returning "
                  "MFDERR_GENERAL_PRINT_FAULT.",
                  (unsigned long)key, (unsigned long)q);
    return MFDERR_GENERAL_PRINT_FAULT;
}

// Clears everything but the open time. The zeros matter, because the native print's close_job
// reads a start or mark of 0 as "no transfer took place".
void PrintStats::reset() {
    std::lock_guard lock(mutex_);
    times_ = PrintTimes{};
    times_.open = orvl::osglue::clock::now_ms();
}

// Adds the time really slept, which can be longer than ms. The mutex is taken only after the
// sleep, so other users of the statistics are not held up by it.
void PrintStats::pause(uint32_t ms) {
    const uint64_t t = orvl::osglue::clock::now_ms();
    orvl::osglue::clock::sleep_ms(ms);
    std::lock_guard lock(mutex_);
    times_.sleep_ms += orvl::osglue::clock::now_ms() - t;
}

PrintTimes PrintStats::get() const {
    std::lock_guard lock(mutex_);
    return times_;
}

// Answers the two parameters a print job knows in advance, 103 for the data format and 104 for the
// ring size. A null out is allowed and just tests whether the id is known.
uint16_t PrintDataParam(uint32_t id, void* out, uint32_t data_format, uint32_t ring_size) {
    uint32_t v = 0;
    if (id == 103)
        v = data_format;
    else if (id == 104)
        v = ring_size;
    else
        return MFDERR_PARAM_NOT_RECOGNIZED;
    if (out)
        std::memcpy(out, &v, 4);
    return MFD_OK;
}

uint16_t StopPrinterJob(MfdJobRecord* job, const char* abort_line) {
    LogPrintf(ModuleLog(), "%s", abort_line);
    LogPrintf(ModuleLog(), "RelixStop...");
    // The stop's code is passed on as it comes, save its out of memory.
    const uint16_t r = RelixStop(Link(job->device), RELIX_LUN_PRINTER, 0, 0);
    return r == RELIXERR_OUT_OF_MEMORY ? MFDERR_OUT_OF_MEMORY : r;
}

// Only id 5 yields values: it queries the printer, brings the device's ink and sheet feeder state
// up to date and copies both words out. out2 carries an address as an integer, and either
// destination may be 0.
uint16_t PrintGetParam(MfdJobRecord* job, uint32_t id, void* out, uintptr_t out2,
                       const char* job_name) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "%sGetParam (%ld).", job_name, long(id));
    if (id == 5) {
        uint32_t ink = 0, word = 0;
        if (!QueryPrinterStatus(job->device, &ink, &word, 1)) {
            LogPrintf(log, "  Failed with 0x%ld.", long(MFDERR_DEVICE_ERROR));
            return MFDERR_DEVICE_ERROR;
        }
        UpdateInk(job->device, ink);
        UpdateSheetFeeder(job->device, word);
        LogPrintf(log, "  Val1 = %ld  Val2 = %ld.", long(ink), long(word));
        if (out)
            std::memcpy(out, &ink, 4);
        if (out2)
            std::memcpy(reinterpret_cast<void*>(out2), &word, 4);
        return MFD_OK;
    }
    // Id 104 is refused with the same code as an unknown id; only the log line differs, saying
    // that the default size applies.
    if (id == 104)
        LogPrintf(log, "  Use default buffer size.");
    else
        LogPrintf(log, "  Failed with 0x%ld.", long(MFDERR_PARAM_NOT_RECOGNIZED));
    return MFDERR_PARAM_NOT_RECOGNIZED;
}

uint16_t LockJobFunction(MfdJobRecord* job, const char* lock_name) {
    const uint16_t e = LockFunctionRetry(job, 1);
    if (e == MFDERR_FNC_BUSY)
        LogPrintf(ModuleLog(), "  %s() returned BUSY.", lock_name);
    else if (e)
        LogPrintf(ModuleLog(), "  %s() failed with 0x%lx.", lock_name, (unsigned long)e);
    return e;
}

// Reads the pacing of a print job from the profile, with 30 ms as the default delay. block_of lets
// each kind of job decide what a configured block size may be; native_block, for one, replaces
// values out of range by 512.
PrintPacing ReadPrintPacing(int default_block, uint16_t (*block_of)(int configured)) {
    const uint16_t delay_ms = uint16_t(ReadProfileInt("Device", "PrintDelay", 30));
    const uint16_t block = block_of(ReadProfileInt("Device", "PrintBlock", default_block));
    if (delay_ms == kPrintNoPause)
        LogPrintf(ModuleLog(), "  Do not sleep between writes of %s.", SizeText(block).c_str());
    else
        LogPrintf(ModuleLog(), "  Sleep %s between writes of %s.", DurationText(delay_ms).c_str(),
                  SizeText(block).c_str());
    return {delay_ms, block};
}

namespace {
// Rounds down, so 2 of 3 gives 66, and a whole of 0 gives 0 instead of a division by zero.
long percent(uint64_t part, uint64_t whole) {
    return whole ? long(part * 100 / whole) : 0;
}
} // namespace

// Logs nothing when no time passed in the transfer. The shares need not add up to 100, since each
// is rounded down on its own.
void LogTransferShares(uint64_t xfer, uint64_t write_ms, uint64_t busy_ms, uint64_t blocked_ms,
                       uint64_t sleep_ms) {
    if (!xfer)
        return;
    LogPrintf(ModuleLog(),
              "  Xfer:  Download %s (%ld%%)  Periph Busy %s (%ld%%)  Blocked %s (%ld%%)  "
              "Sleeping %s (%ld%%),",
              DurationText(uint32_t(write_ms)).c_str(), percent(write_ms, xfer),
              DurationText(uint32_t(busy_ms)).c_str(), percent(busy_ms, xfer),
              DurationText(uint32_t(blocked_ms)).c_str(), percent(blocked_ms, xfer),
              DurationText(uint32_t(sleep_ms)).c_str(), percent(sleep_ms, xfer));
}

void AddPrintScanHooks(ModuleHooks* h) {
    h->stream_print = PsfPrintOpen;
    h->raster_print = RasterPrintOpen;
    h->queue_print = SvPrintOpen;
    h->scan = ScanOpen;
    AddScanPollHook(h);
    AddNativePrintHooks(h);
}

} // namespace orvl::unitrelix
