// Process-wide table that turns u32 parameters (such as record ids) into small
// numeric handles that can be handed to other processes and verified later.
//
// 4096 slots; a handle's slot is (handle - 1) mod 4096. Handles count up
// from 1 and are not reused until the counter has passed all 32-bit values.
// Every call is safe from any thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Creates the table on the first call, counts a user on every call.
// 1 success, 0 failure. The argument is reserved (pass 0).
int InitializeHandleFuncs(uint16_t reserved);
// Counts one user less; the last one frees the table.
void ShutdownHandleFuncs(void);

// New handle bound to parameter, or 0 when the table is full or not created.
uint32_t NewHandle(uint32_t parameter);
// The parameter of a live handle, else 0.
uint32_t CheckHandle(uint32_t handle);
// Frees a live handle and returns its parameter; 0 when not live.
uint32_t DeleteHandle(uint32_t handle);
// The live handle bound to parameter (the first in slot order), else 0.
uint32_t GetHandleByParam(uint32_t parameter);

#ifdef __cplusplus
}
#endif
