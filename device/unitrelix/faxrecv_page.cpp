// The fax receive job's pages: finding the next page of the received file,
// describing it, and uploading its data into the ring before deleting it on
// the device.
#include "unitrelix/faxrecv.h"

#include "corekit/zcbuffer.h"
#include "osglue/sysclock.h"

namespace orvl::unitrelix {

namespace {

// Receives fax pages one at a time and passes their data to a ring. FaxReceiveStartPage must run
// first: it picks the page, fills the job's size and colour slots, and asks the device to upload.
// FaxReceiveTransferData then moves blocks into the ring until an end flag arrives, deletes the
// page on the device and steps to the next. The two share pages_ready, page and end_of_file in the
// receive data, so a batch of ready pages needs only one file query.
constexpr uint32_t kFileInfoPauseMs = 3000; // a file with no page ready yet
constexpr uint32_t kEmptyPauseMs = 500;     // the device had no data for the page
constexpr uint32_t kExtent = 0x4000;

enum : uint8_t { RX_END_OF_PAGE = 0x08, RX_END_OF_FILE = 0x10 };

uint16_t pause_result(WaitVerdict v) {
    return WaitStopResult(v, "FaxReceive", "The page never became ready.");
}

// 0 to go on, else the result that ends a wait on the device.
uint16_t check_device(MfdDeviceRecord* d) {
    return ShuttingDown(d) ? pause_result(WAIT_SHUTDOWN) : MFD_OK;
}

// The code e is only logged; the job's result comes from DetailedFaxError for the receive
// activity.
uint16_t fax_failure(MfdJobRecord* job, uint16_t e, const char* name) {
    LogFaxCommandFailure(e, name);
    return DetailedFaxError(job->device, ReceiveData(job)->activity);
}

// Accounts the time since the last mark to one counter.
void account(FaxReceiveData* r, uint32_t* counter) {
    const uint32_t now = ReceiveClock();
    *counter += now - r->mark;
    r->mark = now;
}

} // namespace

uint16_t FaxReceiveStartPage(MfdJobRecord* job) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "FaxReceiveStartPage ().");
    FaxReceiveData* r = ReceiveData(job);
    MfdDeviceRecord* d = job->device;
    RelixHandle* h = Link(d);
    // Set once for the whole wait, so polls that find no page do not extend the limit.
    const uint64_t start = osglue::clock::now_ms();
    // Skipped while pages from an earlier query remain. With available 3 and next 5, page 5 is
    // taken now, and the transfer leaves pages_ready 2 and page 6 for the next start.
    while (r->pages_ready == 0 && !r->end_of_file) {
        if (uint16_t e = check_device(d))
            return e;
        uint16_t available = 0, next = 0, r8 = 0;
        uint8_t complete = 0;
        const uint16_t e = RelixGetFileInfo(h, r->file, nullptr, nullptr, nullptr, &available,
                                            &next, &r8, &complete);
        if (e == RELIXERR_PAGE_FILE_NOT_FOUND) {
            LogPrintf(log, "  No More Data.");
            r->end_of_file = 1;
            break;
        }
        if (e)
            return fax_failure(job, e, "RelixGetFileInfo");
        r->pages_ready = available;
        if (available)
            r->page = next;
        // A complete file ends the job only when no page is left in it; otherwise the remaining
        // pages would be lost.
        r->end_of_file = complete && available == 0;
        if (r->pages_ready == 0 && !r->end_of_file)
            if (WaitVerdict v = PauseBeforeRetry(d, start, kDeviceWaitLimitMs, kFileInfoPauseMs))
                return pause_result(v);
    }
    // The end of the file also returns MFD_OK, but with p40 set and no upload requested, so the
    // result alone does not tell a caller that a page is coming.
    if (r->pages_ready == 0) {
        job->p40 = 1;
        LogPrintf(log, "  Fax Complete.");
        return MFD_OK;
    }
    uint16_t format = 0, xres = 0, yres = 0, width_code = 0, length = 0;
    uint32_t r10 = 0;
    if (uint16_t e = RelixGetPageInfo(h, r->file, r->page, &format, &xres, &yres, &width_code,
                                      &length, &r10))
        return fax_failure(job, e, "RelixGetPageInfo");
    if (length == 0) {
        LogPrintf(log, "  Page: %2ld has no lines.", long(r->page));
        return MFDERR_GENERAL_FAX_FAULT;
    }
    job->p100[0] = CvtRelixRes2Res(xres);
    job->p100[1] = CvtRelixRes2Res(yres);
    // The width is 1728 or 2048 pixels, doubled at the two finest horizontal resolutions: code
    // 0x12 at 400 dpi gives 4096.
    uint32_t width = width_code == 0x12 ? 2048 : 1728;
    if (xres == CvtRes2RelixRes(DEV_RES_400_DPI) || xres == CvtRes2RelixRes(DEV_RES_16_DPMM))
        width *= 2;
    job->p101[0] = width;
    job->p101[1] = length;
    const uint32_t colour = CvtActFmt2ColorType(format);
    job->p102[0] = colour;
    // Bits per pixel; the transfer uses them to work out the uncompressed page size.
    job->p102[1] = colour == DEV_COLORTYPE_BW                                            ? 1
                   : (colour == DEV_COLORTYPE_GRAY || colour == DEV_COLORTYPE_JPEG_GRAY) ? 8
                                                                                         : 24;
    char x[NAME_TEXT_SIZE], y[NAME_TEXT_SIZE], c[NAME_TEXT_SIZE];
    LogPrintf(log, "  Page: %2ld.  Res: %s by %s.  Pixels: %ld wide x %ld long.  ColorType: %s.",
              long(r->page), DescribeResolution(job->p100[0], x),
              DescribeResolution(job->p100[1], y), long(width), long(length),
              DescribeColorType(colour, c));
    if (uint16_t e = RelixUploadPage(h, 0x60, r->file, r->page, 0, 0, 0, 1))
        return fax_failure(job, e, "RelixUploadPage");
    if (uint16_t e = RelixSpecifyUploadAttr(h, 0x60, format, xres, yres, width_code, r->file))
        return fax_failure(job, e, "RelixSpecifyUploadAttr");
    return MFD_OK;
}

uint16_t FaxReceiveTransferData(MfdJobRecord* job, ZCBuffer* ring) {
    LogHandle log = ModuleLog();
    LogPrintf(log, "FaxReceiveTransferData ().");
    FaxReceiveData* r = ReceiveData(job);
    MfdDeviceRecord* d = job->device;
    RelixHandle* h = Link(d);
    Tail(d)->rx_notice = 0;
    Tail(d)->rx_job_open = 0;
    account(r, &r->overhead_ms);
    r->page_bytes = 0;
    const uint64_t start = osglue::clock::now_ms();
    // Moves forward whenever data or an end flag arrives, so the limit bounds one silent stretch
    // and not the whole page.
    uint64_t last_data = start;
    for (;;) {
        if (uint16_t e = check_device(d))
            return e;
        void* where = nullptr;
        uint32_t room = 0;
        const ZCResult z = ZCPutExtent(ring, &where, &room, kExtent, -1);
        // Charged before the result is checked, so time spent waiting for ring space counts even
        // when the call fails.
        account(r, &r->blocked_ms);
        if (z != ZC_OK || room == 0) {
            LogPrintf(log, "  ZCPutExtent () failed.");
            return MFDERR_DATA_FAULT;
        }
        uint8_t flags = 0;
        uint16_t got = 0;
        // The ring may offer less than a full extent; the cap of 0x4000 also keeps the size within
        // 16 bits.
        const uint16_t size = uint16_t(std::min<uint32_t>(room, kExtent));
        const uint16_t e = RelixRequestImageData(h, 0x60, where, size, 0, &flags, &got);
        account(r, &r->upload_ms);
        if (e)
            return fax_failure(job, e, "RelixRequestImageData");
        // A count above the requested size must not make the commit run past the extent.
        got = std::min(got, size);
        r->bytes += got;
        r->page_bytes += got;
        if (got == 0 && !(flags & (RX_END_OF_PAGE | RX_END_OF_FILE))) {
            // The page is not ready yet: wait, but not for ever.
            if (WaitVerdict v = PauseBeforeRetry(d, last_data, kDeviceWaitLimitMs, kEmptyPauseMs))
                return pause_result(v);
            account(r, &r->sleep_ms);
        } else {
            last_data = osglue::clock::now_ms();
        }
        // Runs for got == 0 too: an end flag can come without data, and the end of the page still
        // has to be marked in the ring.
        if (ZCPutCommit(ring, got, (flags & RX_END_OF_PAGE) ? 1 : 0) != ZC_OK) {
            LogPrintf(log, "  ZCPutCommit () failed.");
            return MFDERR_DATA_FAULT;
        }
        if (flags & (RX_END_OF_PAGE | RX_END_OF_FILE))
            break;
    }
    // Reached only once the whole page is committed; the earlier error returns leave the page on
    // the device.
    if (uint16_t e = RelixDeletePage(h, r->file, r->page))
        return fax_failure(job, e, "RelixDeletePage");
    // Keeps the count from wrapping below zero, which would make the next start skip its file
    // query.
    if (r->pages_ready)
        --r->pages_ready;
    ++r->page;
    // Multiplied in 64 bits and then clamped to 32. A page of 1728 by 1000 at 1 bit gives 216000
    // bytes.
    const uint64_t expected64 = uint64_t(job->p101[0]) * job->p101[1] * job->p102[1] / 8;
    const uint32_t expected =
        uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(expected64, 0xFFFFFFFF)));
    // At least 1, because it is a divisor below; an empty page would otherwise divide by zero.
    const uint32_t received = std::max<uint32_t>(1, r->page_bytes);
    // Against 216000 expected bytes, 27000 received logs 8:1, while 270000 takes the other branch
    // and logs 125%.
    if (expected >= received)
        LogPrintf(log, "      Effectiveness of Compression:  %ld:1 (%s  vs.  %s).",
                  long(expected / received), SizeText(expected).c_str(),
                  SizeText(received).c_str());
    else
        LogPrintf(log,
                  "      Compression Unsuccessfull:  page %ld%% of expected size (%s  vs.  %s).",
                  long(uint64_t(received) * 100 / expected), SizeText(expected).c_str(),
                  SizeText(received).c_str());
    return MFD_OK;
}

} // namespace orvl::unitrelix
