// Zero-copy ring buffer carrying a byte stream from one producer thread to
// one consumer thread.
//
// Each side asks for a contiguous extent of the ring, reads or writes it in
// place and commits how much it used. Extents never cross the end of the
// memory. The producer can mark the end of the stream; either side can abort
// it. Time-outs are milliseconds of the process clock, -1 without limit; a
// time-out is not an error, the extent is just shorter (possibly empty).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t ZCResult;

enum : ZCResult {
    ZC_OK = 0,
    ZCERR_NULL = 1,      // null ring
    ZCERR_BAD_ARG = 2,   // size 0, null output, or a commit beyond the extent
    ZCERR_NO_MEMORY = 3, // no memory
    ZCERR_SYNC = 4,      // the lock or a signal could not be made
    ZCERR_ENDED = 5,     // the producer has already ended the stream
    ZCERR_ABORTED = 6,   // the ring was aborted
};

typedef struct ZCBuffer ZCBuffer;

// New empty ring of size bytes in *out (null on failure). With a null memory
// the ring allocates and frees its bytes; otherwise it uses the caller's,
// which must outlive it. 0, 2 (size 0 or null out), 3 or 4.
ZCResult ZCCreate(ZCBuffer** out, uint32_t size, void* memory);
// Frees the ring, after both sides stopped using it. 0 or 1.
ZCResult ZCDestroy(ZCBuffer* ring);
// Empties the ring and clears the end and abort marks. 0 or 1.
ZCResult ZCReset(ZCBuffer* ring);

// Producer: up to wanted contiguous free bytes at *where, *length of them.
// 0, 1, 2, 5 or 6.
ZCResult ZCPutExtent(ZCBuffer* ring, void** where, uint32_t* length, uint32_t wanted, int timeout);
// Producer: publishes n bytes written at the extent; bit 0 of end marks the
// end of the stream. 2 when n is more than what is left of the last extent
// handed out (which never reaches past the end of the memory). 0, 1, 2 or 5.
ZCResult ZCPutCommit(ZCBuffer* ring, uint32_t n, uint16_t end);
// Producer: copies n bytes in, waiting as needed; bit 0 of end marks the end
// with the last piece (n = 0 commits nothing and does not end). 0, 1, 2, 5, 6.
ZCResult ZCPut(ZCBuffer* ring, const void* data, uint32_t n, uint16_t end);

// Consumer: up to wanted contiguous held bytes; *last (optional) is 1 when
// the stream has ended and this extent holds all that is left. 0, 1, 2 or 6.
ZCResult ZCGetExtent(ZCBuffer* ring, void** where, uint32_t* length, uint32_t wanted, int timeout,
                     uint16_t* last);
// Consumer: releases n bytes; 2 when n is more than what is left of the last
// extent handed out. 0, 1 or 2.
ZCResult ZCGetCommit(ZCBuffer* ring, uint32_t n);
// Consumer: copies up to n bytes out, waiting as needed; stops early at the
// end of the stream. got and last are optional. 0, 1, 2 or 6.
ZCResult ZCGet(ZCBuffer* ring, void* buffer, uint32_t n, uint32_t* got, uint16_t* last);

// Marks the ring aborted and wakes both sides; every later extent call
// answers 6 until ZCReset. 0 or 1.
ZCResult ZCAbort(ZCBuffer* ring);

// Capacity and held bytes; 0 for a null ring.
uint32_t ZCSize(ZCBuffer* ring);
uint32_t ZCCount(ZCBuffer* ring);

#ifdef __cplusplus
}
#endif
