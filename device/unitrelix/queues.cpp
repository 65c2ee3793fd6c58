// Device queues: byte streams in the device's document memory that the host
// writes or reads in pieces (status channel, system data, print queue).
#include "unitrelix/module.h"

#include "osglue/sysclock.h"

namespace orvl::unitrelix {

namespace {

constexpr uint32_t kQueuePauseMs = 100;     // a write waiting for room
constexpr uint32_t kQueueIdlePauseMs = 250; // between two status queries

// A wait that had to stop: why, as a Relix code.
uint16_t stopped(WaitVerdict v, uint8_t queue) {
    // Each branch logs its own reason and returns a nonzero code, so a caller can pass the result
    // straight on as its error.
    LogHandle log = ModuleLog();
    switch (v) {
    case WAIT_SHUTDOWN:
        LogPrintf(log, "Queue 0x%x: wait ended, device shutting down.", queue);
        return RELIXERR_FORCED_INTERRUPTION;
    case WAIT_OFFLINE:
        LogPrintf(log, "Queue 0x%x: wait ended, device offline.", queue);
        return RELIXERR_NO_DEVICE;
    default:
        LogPrintf(log, "Queue 0x%x: no progress within %ld ms.", queue, long(kDeviceWaitLimitMs));
        return RELIXERR_XPORT;
    }
}

// The total and the status byte of the reply are dropped. The free size may be used only when the
// result is 0; failures have already been logged and mapped, so callers just return them.
uint16_t free_space(RelixHandle* h, uint8_t queue, uint32_t* free_bytes) {
    uint32_t total = 0;
    uint8_t r8 = 0;
    uint16_t e =
        RelixInquireMemoryCondition(h, RELIX_LUN_MEMORY, queue, &total, free_bytes, &r8, 0, 1);
    if (e)
        MapRelixFailure(e, "RelixInquireMemoryCondition");
    return e;
}

} // namespace

// Only AQUEUE_PRINT_TX needs a start after the open; the other queues are ready once opened.
uint16_t OpenQueue(RelixHandle* h, uint8_t queue) {
    LogPrintf(ModuleLog(), "Opening Queue 0x%x", queue);
    if (uint16_t e = RelixQueueOpen(h, queue)) {
        MapRelixFailure(e, "RelixQueueOpen");
        return e;
    }
    if (queue != AQUEUE_PRINT_TX)
        return RELIXERR_SUCCESS;
    LogPrintf(ModuleLog(), "Starting Print TX Queue.");
    if (uint16_t e = RelixQueueStart(h, queue)) {
        MapRelixFailure(e, "RelixQueueStart");
        return e;
    }
    return RELIXERR_SUCCESS;
}

// Counterpart of the start in OpenQueue. For the other queues it succeeds without a command, so
// callers need not tell the queues apart.
uint16_t EndQueue(RelixHandle* h, uint8_t queue) {
    if (queue != AQUEUE_PRINT_TX)
        return RELIXERR_SUCCESS;
    LogPrintf(ModuleLog(), "Ending Print TX queue");
    if (uint16_t e = RelixQueueEnd(h, queue)) {
        MapRelixFailure(e, "RelixQueueEnd");
        return e;
    }
    return RELIXERR_SUCCESS;
}

// For the two queues named below the device is first given time to work off what it holds. The
// result of that wait is ignored on purpose of control flow: the close is sent even when the wait
// failed or ran out.
uint16_t CloseQueue(MfdDeviceRecord* device, RelixHandle* h, uint8_t queue) {
    LogPrintf(ModuleLog(), "Closing Queue 0x%x", queue);
    if (queue == AQUEUE_SYSDATA_TX || queue == AQUEUE_MFL_TX)
        WaitQueueIdle(device, h, queue);
    if (uint16_t e = RelixQueueClose(h, queue)) {
        MapRelixFailure(e, "RelixQueueClose");
        return e;
    }
    return RELIXERR_SUCCESS;
}

uint16_t DeleteQueueData(RelixHandle* h, uint8_t queue) {
    LogPrintf(ModuleLog(), "Deleting Data in Queue 0x%x", queue);
    if (uint16_t e = RelixQueueDelete(h, queue)) {
        MapRelixFailure(e, "RelixDeleteQueue");
        return e;
    }
    return RELIXERR_SUCCESS;
}

// With wait set, the data goes out whole or not at all; without it, only what fits is sent. For
// 1000 bytes and 300 free, the first keeps polling and the second sends 300 and reports that in
// written. Success with 0 written is therefore possible, and the caller must offer the rest again.
uint16_t WriteQueue(MfdDeviceRecord* device, RelixHandle* h, uint8_t queue, const void* data,
                    uint16_t length, uint16_t* written, bool wait) {
    if (written)
        *written = 0;
    // Taken once before the loop, so the time limit covers the whole wait and not each pause.
    const uint64_t start = orvl::osglue::clock::now_ms();
    uint16_t n = 0;
    for (;;) {
        uint32_t free_bytes = 0;
        if (uint16_t e = free_space(h, queue, &free_bytes))
            return e;
        if (free_bytes >= length) {
            n = length;
            break;
        }
        if (!wait) {
            // The cast loses nothing: free_bytes is below length here, and length has 16 bits.
            n = uint16_t(free_bytes);
            break;
        }
        // The whole text must fit; wait for the device to take what it holds.
        if (WaitVerdict v = PauseBeforeRetry(device, start, kDeviceWaitLimitMs, kQueuePauseMs))
            return stopped(v, queue);
    }
    // With no room, or no data, no command is sent at all.
    if (n != 0) {
        if (uint16_t e = RelixQueueSet(h, queue, data, n)) {
            MapRelixFailure(e, "RelixQueueSet");
            return e;
        }
    }
    if (written)
        *written = n;
    return RELIXERR_SUCCESS;
}

// A nonzero overflow byte is logged and handed out through r8 but is not an error; a caller that
// cares must look at r8 itself.
uint16_t ReadQueue(RelixHandle* h, uint8_t queue, void* buffer, uint16_t size, uint16_t* length,
                   uint16_t* r6, uint8_t* r8) {
    uint8_t overflow = 0;
    uint16_t e = RelixQueueGet(h, queue, buffer, size, length, r6, &overflow);
    if (e) {
        MapRelixFailure(e, "RelixQueueGet");
        return e;
    }
    if (overflow)
        LogPrintf(ModuleLog(), "QOEByte = 0x%x", overflow);
    if (r8)
        *r8 = overflow;
    return RELIXERR_SUCCESS;
}

// The queue's status comes as a by-product of the memory inquiry. On success the caller sees idle,
// busy or error and nothing else, since an unexpected byte is turned into QUEUE_ERROR.
uint16_t GetQueueStatus(RelixHandle* h, uint8_t queue, uint8_t* status) {
    uint32_t total = 0, free_bytes = 0;
    uint8_t r8 = 0;
    uint16_t e =
        RelixInquireMemoryCondition(h, RELIX_LUN_MEMORY, queue, &total, &free_bytes, &r8, 0, 1);
    if (e) {
        MapRelixFailure(e, "RelixInquireMemoryCondition");
        return e;
    }
    LogHandle log = ModuleLog();
    if (r8 == QUEUE_IDLE) {
        LogPrintf(log, "Queue is idle. ");
    } else if (r8 == QUEUE_ERROR) {
        LogPrintf(log, "Queue is in error. ");
    } else if (r8 != QUEUE_BUSY) {
        LogPrintf(log, "Unexpected Queue Status 0x%x, returning ERROR", r8);
        r8 = QUEUE_ERROR;
    }
    if (status)
        *status = r8;
    return RELIXERR_SUCCESS;
}

// Polls until the queue is no longer busy. A queue in error also ends the wait with success,
// because more waiting would not help; the result thus does not prove that the data was taken.
uint16_t WaitQueueIdle(MfdDeviceRecord* device, RelixHandle* h, uint8_t queue) {
    const uint64_t start = orvl::osglue::clock::now_ms();
    for (;;) {
        uint8_t status = QUEUE_ERROR;
        if (uint16_t e = GetQueueStatus(h, queue, &status))
            return e;
        if (status == QUEUE_IDLE)
            return RELIXERR_SUCCESS;
        if (status == QUEUE_ERROR) {
            LogPrintf(ModuleLog(), "Queue is in error. ");
            return RELIXERR_SUCCESS;
        }
        // The pause comes after the query, so a queue that is already idle costs no delay.
        if (WaitVerdict v = PauseBeforeRetry(device, start, kDeviceWaitLimitMs, kQueueIdlePauseMs))
            return stopped(v, queue);
    }
}

} // namespace orvl::unitrelix
