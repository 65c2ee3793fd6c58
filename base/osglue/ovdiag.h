// Diagnostics entries of the device-side modules.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Discards the message (the switched-off counterpart of LogPrintf); returns 0.
int OvDebMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The calling thread's numeric identifier (the kernel's thread id).
uint32_t OvGetCurrentThreadId(void);

#ifdef __cplusplus
}
#endif
