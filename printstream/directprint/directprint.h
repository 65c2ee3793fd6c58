// directprint: sends a ready-made printer data stream for the multi-function
// device straight to it, past the spooler. The caller opens a job with a
// printer name and a title, writes the data in pieces, asks for the status
// and ends or aborts the job. The library logs in to the document server,
// reads from the first block which cartridge and paper source the job needs,
// checks them against the device (asking the user through the prompt
// interface), creates a stream job and feeds the data into it.
//
// Calling order: DrvXDirectJobStartPrint, DrvXDirectDataWrite as often as
// needed (the first block holds the job's opening printer commands or the
// print-stream start packet), DrvXDirectJobStatus and DrvXDirectJobAbort at
// any time, DrvXDirectJobEnd last (also after an abort). One job at a time
// per process. Every out-pointer may be null; each entry returns nonzero
// exactly when its status is 0.
#pragma once

#include <stdint.h>

extern "C" {

// Direct-print status codes.
enum : uint32_t {
    DP_OK = 0,
    DP_OUT_OF_PAPER = 1,
    DP_GENERAL_FAILURE = 2,
    DP_DEVICE_ERROR = 3,
    DP_CONNECTION_LOST = 4,
    DP_CANNOT_CONNECT = 5,
    DP_INVALID_PARAMETER = 6,
    DP_JOB_MALFORMED = 7,
    DP_NO_MEMORY = 10,
    DP_NOT_SUPPORTED = 12,
    DP_INVALID_HANDLE = 13,
    DP_NO_USABLE_DEVICE = 14,
    DP_PAPER_JAM = 15,
    DP_CANCELLED = 16,
    DP_DEVICE_BUSY = 17,
};

typedef struct DirectJob DirectJob;

// A new job handle (nothing is sent yet), or null: status 10 without memory,
// 17 while another job of this process is open, 6 for a null name or title.
DirectJob* DrvXDirectJobStartPrint(const char* printerName, const char* title, uint32_t* error);
int DrvXDirectDataWrite(DirectJob* job, const void* data, uint32_t size, uint32_t* written,
                        uint32_t* error);
int DrvXDirectDataRead(DirectJob* job, void* buffer, uint32_t size, uint32_t* read,
                       uint32_t* error);
int DrvXDirectJobStatus(DirectJob* job, uint32_t* deviceStatus, uint32_t* error);
int DrvXDirectJobAbort(DirectJob* job, uint32_t* error);
// Ends the job and frees the handle.
int DrvXDirectJobEnd(DirectJob* job, uint32_t* error);
}
