// spoolbridge: turns a printer driver's raster lines into a print-stream job.
// The driver opens a job, hands over lines page by page and closes the job;
// the job's settings come from the driver's query callback, the lines are
// coded with the device raster coding (pagecodec) and every packet goes to
// the caller's write callback. Models whose data can not be coded get the
// lines passed on unchanged.
//
// Settings, read at every open: orvl.ini [Product] OVSpoolBuffer (read
// buffer in KB, default 30); orvldbg.ini [Debug] OVSpool (log level 0 to 3)
// and OVSpoolData (dump level 1 control packets, 2 also print data), both in
// the instance's windows/ folder. The log (ovspool.txt) and the dump
// (ovspool.dat) live in the instance's log/ folder and are only touched when
// their level is above 0.
#pragma once

#include <cstdint>

// A job handle; 0 is never a job.
using OVJOB = uintptr_t;

// Driver query: (driver context, 1, query code, out value); 0 and the value,
// or nonzero for failure.
using OVDriverQuery = int32_t (*)(void* driverContext, uint32_t one, uint32_t code,
                                  uint32_t* value);
// Write: (user value, bytes, length); the bytes written, or a negative
// spooler error code.
using OVWriteCallback = int32_t (*)(uintptr_t user, const uint8_t* bytes, uint16_t length);

// Query codes.
inline constexpr uint32_t OVQ_PAPER_SIZE = 1;
inline constexpr uint32_t OVQ_XRES = 2;
inline constexpr uint32_t OVQ_YRES = 3;
inline constexpr uint32_t OVQ_MODEL = 5;
inline constexpr uint32_t OVQ_WIDTH = 6;
inline constexpr uint32_t OVQ_HEIGHT = 7;
inline constexpr uint32_t OVQ_PAPER_SOURCE = 10;
inline constexpr uint32_t OVQ_QUALITY = 11;

// 16-bit results.
inline constexpr uint16_t OV_SUCCESS = 1;
inline constexpr uint16_t OV_FAILURE = 0xFFFF;
inline constexpr uint16_t OV_OPEN_FAILURE = 0xFFFD;

// The spooler's result convention: r counts as failure when r with bit
// 0x4000 set lies between -5 and -1.
constexpr bool OVIsFailure(int32_t r) {
    const int32_t v = r | 0x4000;
    return v >= -5 && v <= -1;
}

// Writes never hand the callback more than this many bytes at once, so that
// a byte count never reads as a 16-bit failure code.
inline constexpr uint16_t OV_MAX_WRITE = 0x8000;

extern "C" {

// *job: in the write callback's user value, out the job handle. 1, or 0xFFFD.
uint16_t OVOpenJobEx(const char* name, const char* title, uint32_t reserved, void* driverContext,
                     OVDriverQuery query, OVWriteCallback write, OVJOB* job);
// Without a write callback nothing can be written: a coded job fails to open
// and raw writes fail.
uint16_t OVOpenJob(const char* name, const char* title, uint32_t reserved, void* driverContext,
                   OVDriverQuery query, OVJOB* job);
uint16_t OVStartSpoolPage(OVJOB job, void* driverContext);
// Raster lines of the page (image width / 8 bytes each), split anywhere.
// Returns the last write's result (1 when nothing was written), 0 for a job
// that is not there.
uint16_t OVWriteSpool(OVJOB job, const uint8_t* bytes, uint16_t length, void* driverContext);
uint16_t OVEndSpoolPage(OVJOB job, void* driverContext);
uint16_t OVCloseJob(OVJOB job, void* driverContext);
uint16_t OVDeleteJob(OVJOB job, uint32_t reserved1, uint32_t reserved2);
int16_t OVIsJob(OVJOB job);
int16_t OVWriteDialog(uint32_t r1, uint32_t r2, uint32_t r3, uint32_t r4);
}
