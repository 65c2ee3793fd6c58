// The fax send job's pages: the check against the variant's fax formats,
// the wait for send memory and the image data out of the ring.
#include "unitrelix/faxsend.h"

#include "corekit/zcbuffer.h"
#include "osglue/sysclock.h"

#include <cstring>

namespace orvl::unitrelix {

namespace {

constexpr uint32_t kHeadroom = 0x8000; // send memory kept free beyond a block
constexpr uint32_t kExtent = 0x4000;   // image data per command
constexpr uint32_t kFirstPauseMs = 100;
constexpr uint32_t kBlockPauseMs = 1000;

enum : uint8_t { TX_END_OF_PAGE = 0x08, TX_END_OF_JOB = 0x1C };

// The fax format the page matches, or null (logged as the check goes).
const RelixFaxFormat* match_format(MfdJobRecord* job) {
    LogHandle log = ModuleLog();
    const RelixDeviceTail* t = Tail(job->device);
    const uint32_t width = job->p101[0], colour = job->p102[0];
    for (uint32_t i = 0; i < t->fax_format_count; ++i) {
        const RelixFaxFormat& f = t->fax_formats[i];
        if (f.width != 0 && f.width != width) {
            LogPrintf(log, "Error: Width mismatch. Job: %d, Device: %d.", int(width), int(f.width));
            continue;
        }
        if (f.colour != colour) {
            LogPrintf(log, "Error: ColorType mismatch. Job: %d, Device: %d.", int(colour),
                      int(f.colour));
            continue;
        }
        LogPrintf(log, "    Fax Style: %s.", f.name);
        return &f;
    }
    char x[NAME_TEXT_SIZE], y[NAME_TEXT_SIZE], c[NAME_TEXT_SIZE];
    LogPrintf(log, "  Job's format doesn't match.  Suported formats are:");
    for (uint32_t i = 0; i < t->fax_format_count; ++i) {
        const RelixFaxFormat& f = t->fax_formats[i];
        LogPrintf(log, "    %s:  Res: %s by %s.  Pixels: %ld wide.  ColorType: %s.", f.name,
                  DescribeResolution(f.x_res, x), DescribeResolution(f.y_res, y), long(f.width),
                  DescribeColorType(f.colour, c));
    }
    LogPrintf(log, "  Invalid Tx Fax job.");
    return nullptr;
}

// Why a wait on the device ends early, as a result.
uint16_t wait_result(WaitVerdict v) {
    return WaitStopResult(v, "FaxSend", "Send memory did not free in time.");
}

// Waits until `needed` bytes of send memory are free; the overall limit
// counts from the last time the free memory grew.
uint16_t wait_for_memory(MfdJobRecord* job, uint32_t needed, uint32_t pause_ms) {
    MfdDeviceRecord* d = job->device;
    uint64_t start = osglue::clock::now_ms();
    uint32_t last_free = 0;
    for (;;) {
        if (ShuttingDown(d))
            return wait_result(WAIT_SHUTDOWN);
        uint32_t free_bytes = 0;
        if (uint16_t e = InquireSendMemory(job, &free_bytes))
            return e;
        if (free_bytes >= needed)
            return MFD_OK;
        if (free_bytes > last_free)
            start = osglue::clock::now_ms();
        last_free = free_bytes;
        if (WaitVerdict v = PauseBeforeRetry(d, start, kDeviceWaitLimitMs, pause_ms))
            return wait_result(v);
    }
}

// Sends one block of image data; an odd length goes with a zero byte added
// (the device takes even lengths only), which only the last block of a
// page can have.
uint16_t send_block(MfdJobRecord* job, uint8_t flags, const void* data, uint32_t length) {
    RelixHandle* h = Link(job->device);
    uint16_t e = 0;
    if (length % 2 == 0) {
        e = RelixTransferImageData(h, 0xA0, flags, data, uint16_t(length), 0);
    } else {
        uint8_t padded[kExtent + 2] = {};
        std::memcpy(padded, data, length);
        e = RelixTransferImageData(h, 0xA0, flags, padded, uint16_t(length + 1), 0);
    }
    if (e) {
        LogFaxCommandFailure(e, "RelixTransferImageData");
        return DetailedFaxError(job->device, SendData(job)->activity);
    }
    return MFD_OK;
}

} // namespace

uint16_t InquireSendMemory(MfdJobRecord* job, uint32_t* free_bytes) {
    uint32_t total = 0;
    const uint16_t e =
        RelixInquireMemoryCondition(Link(job->device), 0x60, 5, &total, free_bytes, nullptr, 0, 1);
    if (e) {
        LogFaxCommandFailure(e, "RelixInquireMemoryCondition");
        return DetailedFaxError(job->device, SendData(job)->activity);
    }
    return MFD_OK;
}

uint16_t FaxSendTransferData(MfdJobRecord* job, ZCBuffer* ring) {
    LogHandle log = ModuleLog();
    FaxSendData* s = SendData(job);
    MfdDeviceRecord* d = job->device;
    char x[NAME_TEXT_SIZE], y[NAME_TEXT_SIZE], c[NAME_TEXT_SIZE];
    LogPrintf(log, "  Page: %2ld.  Res: %s by %s.  Pixels: %ld wide x %ld long.  ColorType: %s.",
              long(s->pages_started), DescribeResolution(job->p100[0], x),
              DescribeResolution(job->p100[1], y), long(job->p101[0]), long(job->p101[1]),
              DescribeColorType(job->p102[0], c));
    if (!match_format(job))
        return MFDERR_GENERAL_FAX_FAULT;
    if (!(s->flags & FAXTX_CALL_STARTED)) {
        LogPrintf(log, "  No call: the page was not started.");
        return MFDERR_PAGE_NESTING_FAULT;
    }
    // Room for the first block.
    if (uint16_t e = wait_for_memory(job, kHeadroom, kFirstPauseMs))
        return e;
    const uint16_t format = CvtColorType2ActFmt(job->p102[0]);
    if (uint16_t e =
            RelixDesignatePageAttr(Link(d), 0xA0, format, CvtFaxHorzRes(job->p100[0]),
                                   CvtFaxVertRes(job->p100[1]), 2, uint16_t(job->p101[1]), 0)) {
        LogFaxCommandFailure(e, "RelixDesignatePageAttr");
        return DetailedFaxError(d, s->activity);
    }
    const uint8_t end_flags = job->p40 ? TX_END_OF_JOB : TX_END_OF_PAGE;
    // The first block goes on the 32 KB found free above; each later one
    // waits for its own length plus 32 KB.
    bool first = true;
    for (;;) {
        if (ShuttingDown(d))
            return wait_result(WAIT_SHUTDOWN);
        void* where = nullptr;
        uint32_t length = 0;
        uint16_t last = 0;
        if (ZCGetExtent(ring, &where, &length, kExtent, -1, &last) != ZC_OK) {
            LogPrintf(log, "  ZCGetExtent () failed.");
            return MFDERR_GENERAL_FAX_FAULT;
        }
        if (!last && length < 2) {
            // An odd byte waits for the one after it.
            osglue::clock::sleep_ms(5);
            continue;
        }
        // Keep blocks even, so that the ring's read side stays even.
        const uint32_t take = last ? length : length & ~1u;
        if (!first)
            if (uint16_t e = wait_for_memory(job, take + kHeadroom, kBlockPauseMs))
                return e;
        first = false;
        if (take == 0) {
            // The data ended with the block before: the end goes alone.
            const uint8_t none[2] = {0, 0};
            if (uint16_t e = send_block(job, end_flags, none, 2))
                return e;
        } else if (uint16_t e = send_block(job, last ? end_flags : 0, where, take)) {
            return e;
        }
        ZCGetCommit(ring, take);
        if (last) {
            LogPrintf(log, "    Tx Fax Page Complete.");
            return MFD_OK;
        }
    }
}

} // namespace orvl::unitrelix
