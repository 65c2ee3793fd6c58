// devhost: the device host started with the server. It starts the device
// side in the server's process: the job executor, with the device module
// registered in its device table, and the executor's job loop.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// JobExecInitialize, MfdRegisterDevice(MfdRelixDeviceOpen, 0) and
// JobExecRun. 0 when the device side runs; else the failing step's code
// (what was started is shut down again).
uint16_t MFDInitialize(void);
// JobExecStop, then JobExecShutdown; 0.
uint16_t MFDShutDown(void);

#ifdef __cplusplus
}
#endif
