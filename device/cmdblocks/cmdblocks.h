// cmdblocks: Relix command blocks. Every device operation is one 10-byte
// command block (big-endian fields), optionally followed by inline parameters
// (whose last byte is a checksum) or by data, executed by the command
// transport, which returns a status word with every command. This library
// builds the blocks, executes them, repeats them while the device is busy and
// turns a failed command into a result code by asking the device for the
// sense of the failure. One function per device command.
#pragma once

#include <stdint.h>

// RelixError codes.
enum : uint16_t {
    RELIXERR_SUCCESS = 0,
    RELIXERR_NO_DEVICE = 1,
    RELIXERR_INVALID_HANDLE = 2,
    RELIXERR_INVALID_PARAMETER = 3,
    RELIXERR_OUT_OF_MEMORY = 4,
    RELIXERR_INTERNAL = 5,
    RELIXERR_NOT_IMPLEMENTED = 6,
    RELIXERR_RELIX = 7,
    RELIXERR_XPORT = 8,
    RELIXERR_CHECKSUM = 9,
    RELIXERR_UNDERRUN = 10,
    RELIXERR_OVERRUN = 11,
    RELIXERR_SCANNER_DOOR_OPEN = 22,
    RELIXERR_SCANNER_NOT_READY = 23,
    RELIXERR_PRINTER_WARMING_UP = 24,
    RELIXERR_NO_CARTRIDGE = 25,
    RELIXERR_PRINTER_ERROR = 26,
    RELIXERR_CANT_DELETE_FILE = 27,
    RELIXERR_NO_DOCUMENT_IN_ADF = 28,
    RELIXERR_PAPER_JAM = 29,
    RELIXERR_ADF_ERROR = 30,
    RELIXERR_NO_PAPER = 31,
    RELIXERR_NO_INK = 32,
    RELIXERR_WRONG_PAPER_SIZE = 33,
    RELIXERR_OUTPUT_TRAY_FULL = 34,
    RELIXERR_MEDIUM = 35,
    RELIXERR_HARDWARE = 36,
    RELIXERR_SOFTWARE = 37,
    RELIXERR_FILE_NOT_ACCESSIBLE = 38,
    RELIXERR_STOP_KEY = 39,
    RELIXERR_FILE_NOT_FOUND = 40,
    RELIXERR_PAGE_FILE_NOT_FOUND = 41,
    RELIXERR_DATA_NOT_FOUND = 42,
    RELIXERR_UNKNOWN = 43,
    RELIXERR_UNKNOWN_ID = 44,
    RELIXERR_FILE_OUT_OF_RANGE = 45,
    RELIXERR_FORCED_INTERRUPTION = 46,
    RELIXERR_DEVICE_BUSY = 47,
    RELIXERR_ADF_PAPER_JAM = 48,
    RELIXERR_LINE_RELEASED = 49,
    RELIXERR_LINE_IN_USE = 50,
};

// Status word: the attention bits, and the two answers with them masked off.
enum : uint16_t {
    RELIX_STATUS_ATTENTION = 0x8080,
    RELIX_STATUS_MASK = 0x7F7F,
    RELIX_STATUS_DONE = 0x0606,
    RELIX_STATUS_BUSY = 0x1414,
};

// ExecCmd flags (handed to the transport unchanged).
enum : uint16_t {
    RELIX_EXEC_INLINE = 0x00,     // block with its inline parameters
    RELIX_EXEC_READ = 0x01,       // block, then one buffer read from the device
    RELIX_EXEC_WRITE_LIST = 0x08, // segment list: block first, then data to write
    RELIX_EXEC_READ_LIST = 0x11,  // block, then a segment list read into
};

// LUN bytes of the units.
enum : uint8_t {
    RELIX_LUN_DEVICE = 0x00,
    RELIX_LUN_SCANNER = 0x20,
    RELIX_LUN_PRINTER = 0x40,
    RELIX_LUN_MEMORY = 0x60,
    RELIX_LUN_SYSDATA = 0x80,
    RELIX_LUN_FAX = 0xA0,
};

// The connection record.
struct RelixHandle {
    uint16_t device; // device number, the transport's unit
    uint16_t status; // last status word
    uint8_t key[8];  // last sense per logical unit
    uint8_t asc[8];
    uint8_t ascq[8];
};
static_assert(sizeof(RelixHandle) == 28, "the connection record is 28 bytes");

// A segment of a bulk transfer (same layout as the transport's list entry).
struct RelixSegment {
    void* buffer;
    uint32_t length;
    uint32_t count; // bytes moved, filled by the transport
};

// What RelixInterfaceInfo reports.
struct RelixInterface {
    uint32_t bus; // 1 parallel (IEEE 1284), 2 USB
    uint32_t port;
    uint32_t hardware_capability;
    uint32_t effective_capability;
};

// ---- connection -----------------------------------------------------------
uint16_t RelixOpen(uint16_t device, RelixHandle** handle);
uint16_t RelixClose(RelixHandle* h);
uint16_t RelixResetDevice(RelixHandle* h);
uint16_t RelixGetDeviceId(RelixHandle* h, char* buffer, uint16_t size);
uint16_t RelixInterfaceInfo(RelixHandle* h, RelixInterface* info);
uint16_t RelixGetLastError(RelixHandle* h, uint8_t lun, uint8_t* key, uint8_t* asc, uint8_t* ascq);
uint16_t RelixGetLastResponse(const void* p);
uint16_t ExecCmd(RelixHandle* h, uint16_t flags, void* command, uint16_t command_length, void* data,
                 uint16_t data_length, uint32_t* received);

// ---- building blocks --------------------------------------------------------
void InitCommandBlock(uint8_t* buffer, uint16_t length, uint8_t opcode, uint8_t lun);
uint8_t ByteSum(const uint8_t* bytes, uint16_t count);
uint16_t SendCommandBlock(RelixHandle* h, uint8_t* block);
uint16_t ReadCommandData(RelixHandle* h, uint8_t* block, uint8_t* buffer, uint8_t options);

// ---- commands with inline parameters or none --------------------------------
uint16_t RelixChangeReceiveMode(RelixHandle* h, uint8_t mode);
uint16_t RelixDeleteFile(RelixHandle* h, uint16_t file);
uint16_t RelixDeletePage(RelixHandle* h, uint16_t file, uint16_t page);
uint16_t RelixDesignateDocType(RelixHandle* h, uint16_t id, uint8_t doc_type);
uint16_t RelixDesignatePageAttr(RelixHandle* h, uint8_t lun, uint16_t format, uint16_t x_res,
                                uint16_t y_res, uint16_t d, uint16_t length, uint16_t activity);
uint16_t RelixDetailedScan(RelixHandle* h, uint8_t mode);
// record: 226 bytes (form 1) or at least 225 bytes (other forms).
uint16_t RelixPoll(RelixHandle* h, uint8_t form, const uint8_t* record, uint8_t b, uint32_t n,
                   uint8_t c);
uint16_t RelixSendFromHost(RelixHandle* h, uint8_t form, const uint8_t* record, uint16_t n,
                           uint8_t b, uint8_t c);
uint16_t RelixPrintFromHost(RelixHandle* h, uint8_t b, uint16_t n, uint8_t c, uint8_t d);
uint16_t RelixQueueOpen(RelixHandle* h, uint8_t queue);
uint16_t RelixQueueClose(RelixHandle* h, uint8_t queue);
uint16_t RelixQueueDelete(RelixHandle* h, uint8_t queue);
uint16_t RelixQueueStart(RelixHandle* h, uint8_t queue);
uint16_t RelixQueueEnd(RelixHandle* h, uint8_t queue);
uint16_t RelixSetMemoryPartition(RelixHandle* h, uint8_t partition, uint32_t size);
uint16_t RelixSetScannerUnit(RelixHandle* h, uint8_t a, uint8_t b, uint8_t c, uint16_t n);
// block: 56 bytes, the 46 parameter bytes from offset 10 filled by the caller.
uint16_t RelixSetScanningWindow(RelixHandle* h, uint8_t* block);
uint16_t RelixSpecifyUploadAttr(RelixHandle* h, uint8_t lun, uint16_t format, uint16_t x_res,
                                uint16_t y_res, uint16_t width, uint16_t activity);
uint16_t RelixStop(RelixHandle* h, uint8_t lun, uint8_t b, uint16_t activity);
uint16_t RelixUploadPage(RelixHandle* h, uint8_t lun, uint16_t file, uint16_t page, uint8_t b,
                         uint32_t n, uint8_t b6, uint8_t b2);
uint16_t RelixSwitchCmdSet(RelixHandle* h, uint8_t set);
uint16_t RelixWriteData(RelixHandle* h, uint16_t length);
uint16_t RelixReadData(RelixHandle* h, const char* text, uint16_t length);
// record: 131 bytes: byte 0, a u16 in host order at bytes 1-2, 128 bytes from 3.
uint16_t RelixDesignateDial(RelixHandle* h, const uint8_t* record);
uint16_t RelixHangup(RelixHandle* h);

// ---- commands that read a fixed-size reply ------------------------------------
uint16_t RelixGetActivityId(RelixHandle* h, uint16_t* id);
uint16_t RelixGetErrorInfo(RelixHandle* h, uint8_t lun, uint8_t* key, uint32_t* information,
                           uint8_t* asc, uint8_t* ascq);
// vendor: 9 bytes, product: 17, firmware: 5 (texts with their terminators).
uint16_t RelixGetFaxInfo(RelixHandle* h, char* vendor, char* product, char* firmware);
// buffer: 76 bytes.
uint16_t RelixGetFaxInfoEx(RelixHandle* h, uint8_t* buffer);
uint16_t RelixGetFileInfo(RelixHandle* h, uint16_t file, uint8_t* r0, uint16_t* r1, uint8_t* r3,
                          uint16_t* pages_available, uint16_t* next_page, uint16_t* r8,
                          uint8_t* complete);
uint16_t RelixGetPageInfo(RelixHandle* h, uint16_t file, uint16_t page, uint16_t* colour_format,
                          uint16_t* x_res, uint16_t* y_res, uint16_t* width, uint16_t* length,
                          uint32_t* r10);
uint16_t RelixGetPollInfo(RelixHandle* h, uint16_t id, uint16_t* r0, uint8_t* r2, uint16_t* r3,
                          uint8_t* r5);
uint16_t RelixGetPrinterStatus(RelixHandle* h, uint8_t* r0, uint8_t* status, uint16_t* words,
                               uint16_t word_count, uint8_t* cartridge_status,
                               uint8_t* cartridge_type);
uint16_t RelixGetPrintInfo(RelixHandle* h, uint16_t* print_status, uint8_t* key, uint8_t* asc,
                           uint8_t* ascq, uint16_t* r6, uint16_t* sheet);
uint16_t RelixGetReceiveInfo(RelixHandle* h, uint16_t* r0, uint8_t* r2, uint16_t* r3, uint8_t* r5,
                             uint16_t* r6);
uint16_t RelixGetScannerStatus(RelixHandle* h, uint8_t* r0, uint8_t* status, uint16_t* r2,
                               uint8_t* r4, uint16_t* r5);
uint16_t RelixGetSendInfo(RelixHandle* h, uint16_t activity, uint16_t* r0, uint16_t* r2);
uint16_t RelixInquireMemoryCondition(RelixHandle* h, uint8_t lun, uint8_t area, uint32_t* total,
                                     uint32_t* free_bytes, uint8_t* r8, uint16_t n, uint8_t b2);

// ---- list commands -------------------------------------------------------------
// ids: room for max entries (the first two bytes of each entry, unswapped).
uint16_t RelixGetActivityIdList(RelixHandle* h, uint16_t max, uint16_t* ids, uint16_t* count,
                                uint8_t* r0);
// records: room for max records of 416 bytes.
uint16_t RelixGetActivityInfo(RelixHandle* h, uint16_t id, uint16_t max, uint8_t* records,
                              uint16_t* count, uint8_t* r0);
uint16_t RelixGetFileId(RelixHandle* h, uint8_t b3, uint8_t b4, uint16_t max, uint16_t* ids,
                        uint16_t* count, uint8_t* r0);

// ---- bulk transfers ------------------------------------------------------------
uint16_t RelixQueueSet(RelixHandle* h, uint8_t queue, const void* data, uint16_t n);
uint16_t RelixQueueGet(RelixHandle* h, uint8_t queue, void* buffer, uint16_t size, uint16_t* length,
                       uint16_t* r6, uint8_t* r8);
uint16_t RelixRequestImageData(RelixHandle* h, uint8_t lun, void* buffer, uint16_t size,
                               uint16_t activity, uint8_t* flags, uint16_t* length);
uint16_t RelixTransferImageData(RelixHandle* h, uint8_t lun, uint8_t b6, const void* data,
                                uint16_t n, uint16_t activity);
uint16_t RelixTransferSystemData(RelixHandle* h, const void* data, uint16_t n, uint8_t last);
uint16_t RelixRequestSystemData(RelixHandle* h, void* buffer, uint16_t size, uint16_t* length,
                                uint8_t* r0);

// The sense table: the code for a failed command's sense (key, ASC, ASCQ) on
// the unit of LUN byte `lun`; `opcode` is the failed command's.
uint16_t RelixDiagnoseSense(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t lun, uint8_t opcode);
