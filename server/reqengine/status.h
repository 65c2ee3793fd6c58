// ObjApiStatus: the u16 status of every object-protocol reply.
#pragma once

#include <stdint.h>

namespace orvl::reqengine {

enum : uint16_t {
    ST_OK = 0,
    ST_BAD_OPCODE = 0x8001,
    ST_NO_MEMORY = 0x8003,
    ST_NO_HANDLE = 0x8004,
    ST_SERVER_FAILURE = 0x8005,
    ST_BAD_HANDLE = 0x8007,
    ST_MALFORMED = 0x8008,
    ST_SCHEDULER = 0x800B,
    ST_NO_JOB = 0x800C,
    ST_WRITE_FAILED = 0x800D,
    ST_READ_FAILED = 0x800E,
    ST_EVENTS = 0x8012,
    ST_SERVER_INDEX = 0x8013,
    ST_NOT_FOUND = 0x8014,
    ST_EXISTS = 0x8015,
    ST_JOB_RUNNING = 0x8016,
    ST_NO_STREAM_JOB = 0x8017,
    ST_STREAM_FORMAT = 0x8019,
    ST_SHUTTING_DOWN = 0x8020,
};

// An operation the object's class does not offer: refused, nothing called,
// the handle stays open.
inline constexpr uint16_t ST_NOT_OFFERED = ST_MALFORMED;

} // namespace orvl::reqengine
