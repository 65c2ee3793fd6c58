// depdbu / depdbk: the printer dependence database of the printer family.
// A driver asks numbered items (version text, file names, choice lists with
// their resource text ids, printer command fragments, commands computed from
// the job's parameters); the answers come from one compiled decision tree
// whose branches test the caller's parameters, the printer's printer data
// and the user's country. depdbk is the same code offering only the root and
// driver accesses.
#pragma once

#include <stdint.h>

extern "C" {

// The caller's context: printer handle (0 = none), a word passed through,
// string parameters (zero-terminated texts), numeric parameters, and the
// printer name (UTF-16, zero-terminated) used to open the printer for the
// duration of a call when the handle is 0.
typedef struct VPDContext {
    uintptr_t printer;
    uint32_t passThrough;
    uint32_t stringCount;
    const char* const* strings;
    uint32_t numberCount;
    const int32_t* numbers;
    const uint16_t* printerName;
} VPDContext;

// Results.
enum : int32_t {
    VPD_OK = 0,
    VPD_NO_ANSWER = 1,    // bad id for the function, or no answer in the tree
    VPD_BUFFER_SMALL = 2, // *outSize holds the size needed
    VPD_NO_ENTRY = 3,     // the id has no key-table entry
    VPD_BAD_TABLES = -1,  // inconsistent tables or no memory
    VPD_NO_STRING = -2,   // a string parameter the tree needs is missing
    VPD_NO_NUMBER = -3,   // a numeric parameter the tree needs is missing
    VPD_NO_PRINTER = -4,  // the printer handle the tree needs is missing
};

// (item id, context, buffer size, buffer, out size): *outSize gets the bytes
// written, or the bytes needed with VPD_BUFFER_SMALL.
int32_t VPD_AccessRootDataBase(uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                               uint32_t* outSize);
int32_t VPD_AccessDrvDataBase(uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                              uint32_t* outSize);
#ifndef ORVL_DEPDB_KERNEL
int32_t VPD_AccessLMDataBase(uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                             uint32_t* outSize);
int32_t VPD_AccessMntDataBase(uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                              uint32_t* outSize);
int32_t VPD_AccessPADataBase(uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                             uint32_t* outSize);
int32_t VPD_AccessSMDataBase(uint16_t id, const VPDContext* ctx, uint32_t size, void* buffer,
                             uint32_t* outSize);
#endif

// A replica of a context with room for a fixed number of parameters by kind
// (0: 1 numeric and 1 string, 1: 57 numeric, 2: 10 numeric and 5 string,
// 3: 1 numeric, 4: 3 numeric, 5: 13 numeric and 6 string); the source's
// handle and parameters are copied as far as they fit. Null for an unknown
// kind or no memory.
VPDContext* allocReplicaQCB(uint32_t kind, const VPDContext* source);
void freeReplicaQCB(VPDContext* replica);
}
