// xport: the command transport. One exchange sends a command (a Relix
// command block, or a list of segments), optionally data to the device or
// from it, and reads back the two-byte status word, all as one port transfer
// request. Every request is a request block ARB, run one at a time under the
// transport's process-wide mutex. The transport serves one port per process,
// the configured parallel or USB port, opened by a counted XportOpen.
#pragma once

#include <stdint.h>

// XportResult codes.
enum : uint16_t {
    XPORT_SUCCESS = 0,
    XPORT_ERR_UNIT = 1,
    XPORT_ERR_MUTEX = 4,
    XPORT_ERR_FAILED = 5,
    XPORT_ERR_OVERFLOW = 6,
    XPORT_ERR_PROPERTY = 10,
    XPORT_ERR_DESTINATION = 11,
    XPORT_ERR_SET_PHYSICAL = 12,
    XPORT_ERR_OPEN = 13,
    XPORT_ERR_NO_BLOCK = 14,
    XPORT_ERR_NO_DATA_BUFFER = 16,
    XPORT_ERR_TYPE = 18,
    XPORT_ERR_ABORT = 19,
    XPORT_ERR_NO_MEMORY = 22,
    XPORT_ERR_NOT_OPEN = 23,
    XPORT_ERR_SEGMENTS = 24,
    XPORT_ERR_READ_TIMEOUT = 25,
    XPORT_ERR_WRITE_TIMEOUT = 26,
};

// Block types and their sizes.
enum : uint8_t {
    ARB_DEVICE_ID = 1,
    ARB_RESET = 2,
    ARB_COMMAND = 3,
    ARB_ABORT = 4,
    ARB_QUERY_PHYSICAL = 5,
    ARB_SET_PHYSICAL = 6,
    ARB_TERMINATE = 7,
};
enum : uint16_t {
    ARB_SIZE_DEVICE_ID = 40,
    ARB_SIZE_RESET = 32,
    ARB_SIZE_COMMAND = 58,
    ARB_SIZE_ABORT = 36,
    ARB_SIZE_PHYSICAL = 192,
};

// Block states.
enum : uint8_t { ARB_NOT_DONE = 0, ARB_DONE = 1, ARB_DONE_ERROR = 2 };

// Command flags (type 3).
enum : uint16_t {
    XPORT_DATA_IN = 0x01,
    XPORT_DATA_OUT = 0x02,
    XPORT_COMMAND_LIST = 0x08,
    XPORT_DATA_LIST = 0x10,
};

// Interface types.
enum : uint32_t {
    PORT_1284_TYPE_UNINITIALIZE = 0,
    PORT_1284_TYPE_STANDARD = 1,
    PORT_1284_TYPE_BIDIRECTIONAL = 2,
    PORT_1284_TYPE_ECP = 3,
    PORT_TYPE_USB = 4,
};

// A list entry: a buffer, its length and the bytes moved (set by the transport).
struct XportSegment {
    void* buffer;
    uint32_t length;
    uint32_t count;
};

struct ARB;
typedef void (*ARBCompletion)(ARB* block);

// A request block. It stays inside this process, so its buffer fields are
// native pointers.
struct ARB {
    uint8_t type;
    uint8_t state;
    uint8_t result;
    uint8_t unit;
    uint16_t flags; // command flags (type 3)
    uint16_t size;  // size of the block's kind in bytes
    ARBCompletion completion;
    // type 1
    void* id_buffer;
    uint32_t id_length;
    // type 3
    void* command;           // command block, or XportSegment list (flag 0x08)
    uint32_t command_length; // bytes, or list entries
    uint32_t command_count;  // out: bytes written, or list entries
    uint16_t status_word;    // out: first two response bytes, first byte low
    void* data;              // data buffer, or XportSegment list (flag 0x10)
    uint32_t data_length;    // bytes, or list entries
    uint32_t data_count;     // out
    // type 4
    ARB* target;
    // types 5 and 6
    char name[32];
    char value[128];
};

uint16_t XportOpen();
uint16_t XportClose();
void XportInitializeARB(ARB* block, uint16_t size, uint8_t type, uint8_t unit);
uint16_t XportExecuteARB(ARB* block);
uint16_t XportAbortARB(ARB* block);
uint16_t XportExecuteCommand(uint8_t unit, uint16_t flags, void* command, uint32_t command_length,
                             uint32_t* command_count, uint16_t* status_word, void* data,
                             uint32_t data_length, uint32_t* data_count);
uint16_t XportPollDevice(uint8_t unit, void* buffer, uint32_t length);
uint16_t XportResetDevice(uint8_t unit);
uint16_t XportTerminateDevice(uint8_t unit);
uint16_t XportQueryPhysicalInterface(uint8_t unit, const char* name, char* destination,
                                     uint16_t destination_size);
uint16_t XportSetPhysicalInterface(uint8_t unit, const char* name, const char* value);
