// portapi: the port of the multi-function device. One request format, the
// port request block PRB (a little-endian byte image built field by field),
// and the Par* family over it: counted open and close, reset, transfers in
// both directions, the IEEE 1284 device id, port attributes, job brackets,
// trapping, diagnostics and version texts.
//
// Below the functions lies a port backend chosen by [Device] "PortType":
// absent or "emulator" the device emulator (in process, or the orvl-emulator
// program when [Device] "EmulatorSocket" names its socket), "usb" a USB
// printer-class device through libusb, "parallel" a parallel port through
// ppdev (/dev/parportN). Port indexes 0 to 2 stand for ports 1 to 3.
#pragma once

#include <stdint.h>

// PRB statuses.
enum : uint16_t {
    PRB_SUCCESS = 0,
    PRB_ERR_NO_VXD = 1,
    PRB_ERR_COULD_NOT_MALLOC = 2,
    PRB_ERR_INVALID_PORT = 3,
    PRB_ERR_ALREADY_OPEN = 4,
    PRB_ERR_NOT_OPEN = 5,
    PRB_ERR_INVALID_PARAMETER = 6,
    PRB_ERR_PROTOCOL = 7,
    PRB_ERR_INVALID_COMMAND = 8,
    PRB_ERR_REQUEST_POINTER_BAD = 9,
    PRB_ERR_USER_ABORT = 10,
    PRB_ERR_CONTINGENT_ABORT = 11,
    PRB_ERR_DEVICE_OFFLINE = 12,
    PRB_ERR_INVALID_SERVICE = 13,
    PRB_ERR_INVALID_BUFFER = 14,
    PRB_ERR_INVALID_POINTER = 15,
    PRB_ERR_BUFFER_OVERFLOW = 16,
    PRB_ERR_INVALID_STATE = 17,
    PRB_ERR_INVALID_TRANS_COMMAND = 18,
    PRB_ERR_INVALID_MODE = 19,
    PRB_ERR_INVALID_TRANSACTION = 20,
    PRB_ERR_TIMEOUT = 21,
    PRB_ERR_BUSY = 22,
    PRB_ERR_RECEIVE_OVERFLOW = 23,
    PRB_ERR_IO_HANDLER_UNHOOKED = 24,
    PRB_ERR_NO_DEVICE_ID = 26,
    PRB_ERR_INVALID_DIAGINFO = 27,
    PRB_ERR_TRAP_CONFIG_CONFLICT = 28,
    PRB_ERR_MEMORY_MODEL_CONFLICT = 29,
};

// Function codes.
enum : uint16_t {
    PRB_FN_DIAGNOSTICS = 0x0008,
    PRB_FN_VERSION = 0x0009,
    PRB_FN_OPEN = 0x8013,
    PRB_FN_CLOSE = 0x8101,
    PRB_FN_RESET = 0x8102,
    PRB_FN_TRANSFER = 0x8103,
    PRB_FN_READ_TRAP = 0x810C,
    PRB_FN_WRITE_TRAP = 0x810D,
    PRB_FN_START_JOB = 0x810E,
    PRB_FN_END_JOB = 0x810F,
    PRB_FN_FLUSH_JOB = 0x8110,
    PRB_FN_ABORT_JOB = 0x8111,
    PRB_FN_CONFIG_TRAP = 0x8112,
    PRB_FN_SET_ATTRIBUTE = 0x8117,
    PRB_FN_GET_ATTRIBUTE = 0xC118,
};

// Transfer sub-codes.
enum : uint16_t {
    PRB_SUB_WRITE = 1,
    PRB_SUB_READ = 2,
    PRB_SUB_DEVICE_ID = 3,
};

// Request states.
enum : uint16_t {
    PRB_STATE_SUBMITTED = 0,
    PRB_STATE_COMPLETED = 1,
    PRB_STATE_ENDED_EARLY = 2,
};

// Port attributes.
enum : uint16_t {
    ATTRIB_OPEN_MODE = 0x8101,
    ATTRIB_NATIVE_PRINT = 0x8102,
    ATTRIB_CAPABILITIES = 0xC100,
    ATTRIB_EFFECTIVE_MODES_UNAVAILABLE = 0xC103,
};

// A port request block: the byte image (36-byte header, 36-byte segments)
// and the buffers its segments name. Use the accessors of prb.h.
struct PRB;

// Blocks.
PRB* ParRequestAllocate(uint16_t segments);
void ParRequestFree(PRB* block);
void ParRequestInit(PRB* block, uint16_t function, uint16_t subcode, uint16_t port, uint16_t flags,
                    void* buffer, uint32_t length);
uint16_t ParRequestStart(PRB* block, uint16_t start_flags);
uint16_t ParRequestAbort(PRB* block);
int ParRequestLock(PRB* block);
int ParRequestUnlock(PRB* block);

// One-segment services.
uint16_t ParService(uint16_t function, uint16_t subcode, uint16_t port, uint16_t flags,
                    void* buffer, uint32_t length, uint32_t* count);
uint16_t ParServiceMode(uint16_t function, uint16_t subcode, uint16_t port, uint16_t flags,
                        void* buffer, uint32_t length, uint32_t* count, uint16_t mode,
                        uint16_t* mode_out);

// Driver (backend) loading and versions.
uint16_t ParDynamicLoad(const char* path);
uint16_t ParDynamicUnload();
uint16_t ParVersion(uint8_t* major, uint8_t* minor);
uint16_t ParExtVersion(uint16_t selector, char* buffer, uint32_t size, uint32_t* length);

// Ports.
uint16_t ParOpen(uint16_t port, uint16_t open_flags);
uint16_t ParClose(uint16_t port);
uint16_t ParReset(uint16_t port);
uint16_t ParResetFlags(uint16_t port, uint16_t reset_flags);
uint16_t ParElicitId(uint16_t port, void* buffer, uint32_t length, uint32_t* count);
uint16_t ParElicitIdFlags(uint16_t port, void* buffer, uint32_t length, uint32_t* count,
                          uint16_t mode, uint16_t* mode_out);
uint16_t ParRead(uint16_t port, void* buffer, uint32_t length, uint32_t* count);
uint16_t ParWrite(uint16_t port, const void* buffer, uint32_t length);
uint16_t ParWriteBytes(uint16_t port, const void* buffer, uint32_t length, uint32_t* count);
uint16_t ParPortAttributeSet(uint16_t port, uint16_t attribute, uint32_t value, uint16_t* status);
uint16_t ParPortAttributeGet(uint16_t port, uint16_t attribute, uint32_t* value, uint16_t* status);
uint16_t ParGetPortMode(uint16_t port, uint8_t* mode);
uint16_t ParLastDetailError(uint16_t port);
uint16_t ParDiagInfo(uint8_t selector, uint8_t index, void* buffer, uint32_t length,
                     uint32_t* count);
uint16_t ParStartJob(uint16_t port);
uint16_t ParEndJob(uint16_t port);
uint16_t ParFlushJob(uint16_t port);
uint16_t ParAbortJob(uint16_t port);
uint16_t ParReadTrapData(uint16_t port, void* buffer, uint32_t length, uint32_t* count);
uint16_t ParWriteTrapData(uint16_t port, void* buffer, uint32_t length, uint32_t* count);
uint16_t ParConfigTrapping(uint16_t port, void* config50);
uint16_t ParConfigTrappingFlags(uint16_t port, void* config50, uint16_t flags);
