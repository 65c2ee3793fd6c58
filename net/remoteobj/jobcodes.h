// Job result codes (OVJ*) that the device side writes to a job's attribute
// 1002 (OVAID_JOB_LAST_ERROR) and that clients read back and report.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum : uint32_t {
    OVJ_OK = 0,
    OVJERR_GENERAL_FAULT = 1,
    OVJERR_INTERNAL_FAULT = 4,
    OVJERR_INVALID_PARAMETER = 5,
    OVJERR_FUNC_NOT_RECOGNIZED = 6,
    OVJERR_FUNC_NOT_SUPPORTED = 7,
    OVJERR_JOB_MALFORMED = 8,
    OVJERR_ABORT = 10,
    OVJERR_DOOR_OPEN_OR_NO_CART = 18,
    OVJERR_WRONG_PAPER_SIZE = 22,
    OVJERR_CASSETTE_ERROR = 23,
    OVJERR_PAGE_TOO_LARGE = 33,
    OVJERR_PAGES_BEYOND_RANGE = 35, // pages processed beyond the page range
    OVJERR_NO_PAPER = 0x4013,
    OVJERR_PAPER_JAM = 0x4015,
    OVJERR_GENERAL_PRINT_FAULT = 0x4018,
    OVJERR_OUT_OF_MEMORY = 0x8002,
    OVJERR_OUT_OF_RESOURCES = 0x8003,
    OVJERR_BUSY = 0x8009,
    OVJERR_DEVICE_ERROR = 0x800B,
    OVJERR_DEVICE_NOT_FOUND = 0x800F,
};

#ifdef __cplusplus
}
#endif
