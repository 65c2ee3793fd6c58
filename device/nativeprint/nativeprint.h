// nativeprint: the printer's own command language ("native mode") past the
// Relix protocol. It opens the port through portapi, waits until the
// device's IEEE 1284 id reports the wanted command language, writes print
// data, reads the printer's communication status, resets the printer and
// sends the sequence that returns the device to Relix mode. One native job
// at a time per process.
//
// Every operation answers true for success and stores a DwError through its
// out-pointer (when given).
#pragma once

#include <stdint.h>

typedef uint32_t DwError;
enum : DwError {
    DW_OK = 0,
    DWERR_OUT_OF_PAPER = 1,
    DWERR_GENERAL_ERROR = 2,
    DWERR_OFF_LINE = 3,
    DWERR_BAD_HANDLE = 10,
    DWERR_OUT_OF_MEMORY = 11,
    DWERR_JOB_IN_PROGRESS = 12,
    DWERR_TIMEOUT = 13,
    DWERR_BAD_POINTER = 14,
    DWERR_NO_DEVICE = 15,
    DWERR_INTERNAL = 16,
};

struct DwJob;

// The name of a code ("DWERR %ld" for an unlisted one) in out (32 bytes).
const char* DwErrorName(DwError code, char* out);

bool DwInitialize(DwError* err);
void DwShutdown();
// Opens the port ([Device] "LPT", default 1) and waits up to [Device]
// "Switch to Dw" seconds (default 120) for the language "DW".
bool DwJobOpen(DwJob** job, DwError* err);
bool DwDataWrite(DwJob* job, const void* data, uint32_t length, uint32_t* written, DwError* err);
bool DwDeviceReset(DwJob* job, DwError* err);
// Complete (0) only once the device, seen in native mode, reports Relix
// again; else 12 or the printer's condition (1, 2, 3).
bool DwJobStatus(DwJob* job, DwError* err);
bool DwJobEnd(DwJob* job, DwError* err);
bool DwJobClose(DwJob** job, DwError* err);
