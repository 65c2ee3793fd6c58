// Bounded FIFO queue of 8-byte items shared between threads.
//
// Puts never wait (a full queue answers 8); gets wait on a counting semaphore
// outside the lock. Any number of producers and consumers may share a queue.
// By convention of the modules that own worker threads, kind 1 asks the
// consuming thread to stop.
#pragma once

#include <stdint.h>

#include "osglue/sysresult.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SysQueueItem {
    uint16_t kind;
    uint16_t word;
    uint32_t value;
} SysQueueItem;

typedef struct SysQueue SysQueue;

// Empty queue of the given capacity, or null for capacity 0 or a failure.
SysQueue* QueueCreate(uint16_t capacity);
// 0, or 1 for null. Items still held are dropped.
SysResult QueueDestroy(SysQueue* queue);
// 0; 1 null queue; 8 full.
SysResult QueuePut(SysQueue* queue, uint16_t kind, uint16_t word, uint32_t value);
// 0 with the oldest item in *out; 1 null queue; 2 null out; 10 time-out;
// 6 failure; 9 no item after the wait (another getter took it).
SysResult QueueGet(SysQueue* queue, SysQueueItem* out, int timeout);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(SysQueueItem) == 8, "queue items are 8 bytes");
#endif
