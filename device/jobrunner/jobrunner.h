// jobrunner: the device side of the document server. It takes the server's
// jobs and runs them on the multi-function device through deviceshim, turns
// what the device starts by itself into server jobs, and mirrors the
// in-process "Device" object onto the server's device object.
//
// The device host calls JobExecInitialize, registers its device modules with
// MfdRegisterDevice, then JobExecRun; to end, JobExecStop and
// JobExecShutdown. attrstash must be initialised in the process.
#pragma once

#include <stdint.h>

extern "C" {

// Results of the four entries.
enum : uint16_t {
    JOBEXEC_OK = 0,
    JOBEXEC_FAILED = 1,
    JOBEXEC_ALREADY_INITIALISED = 2,
    JOBEXEC_NOT_INITIALISED = 3,
    JOBEXEC_RUN_FAILED = 4,
    JOBEXEC_ALREADY_RUNNING = 5,
    JOBEXEC_NOT_RUNNING = 6,
    JOBEXEC_STOP_TIMEOUT = 7,
};

uint16_t JobExecInitialize(void);
uint16_t JobExecRun(void);
uint16_t JobExecStop(void);
uint16_t JobExecShutdown(void);

// Messages of the executor's hidden window "jobrunner".
enum : uint32_t {
    JOBEXEC_WM_CREATE = 0x0001,
    JOBEXEC_WM_QUIT = 0x0012,
    JOBEXEC_WM_ENDSESSION = 0x0016,
    JOBEXEC_WM_POWER = 0x0048,
    JOBEXEC_WM_POWERBROADCAST = 0x0218,
    JOBEXEC_WM_RESUME = 0x0402, // WM_USER + 2: run again after a power stop
};

// Sends a message to the executor's window and waits for its answer (the
// window thread handles it). 0 and *result, or 1 when no window exists.
uint16_t JobExecSendMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t* result);

} // extern "C"
