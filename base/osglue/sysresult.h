// Result codes shared by the plain functions of osglue.
#pragma once

#include <stdint.h>

// A SysResult is a small unsigned code; 0 is success.
typedef uint16_t SysResult;

enum : SysResult {
    SYS_OK = 0,
    SYSERR_BAD_HANDLE = 1,  // null handle or bad first argument
    SYSERR_BAD_ARG2 = 2,    // bad second argument (null output pointer)
    SYSERR_FAILED = 6,      // the underlying system call failed
    SYSERR_CLOSE = 7,       // closing a handle failed
    SYSERR_QUEUE_FULL = 8,  // queue full
    SYSERR_QUEUE_EMPTY = 9, // queue empty
    SYSERR_TIMEOUT = 10,    // time-out
    SYSERR_FILE_COPY = 13,  // file copy or move failed
    SYSERR_NO_MEMORY = 14,  // out of memory
};
