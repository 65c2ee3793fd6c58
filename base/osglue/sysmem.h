// Guarded memory blocks for data that crosses library boundaries.
//
// Each block carries a 6-byte guard (u16 0x5555, u32 length) directly before
// and directly after the caller's bytes; freeing overwrites both guards with
// u16 0xAAAA, u32 0. The guards are written, never checked.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// n usable bytes (zero-filled, 16-byte aligned), or null when n is negative or
// the heap refuses. n = 0 gives a valid block.
void* MemGlobalAlloc(int n);

// Frees a block from MemGlobalAlloc; null is ignored.
void MemGlobalFree(void* p);

#ifdef __cplusplus
}
#endif
