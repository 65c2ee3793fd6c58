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

// Instance preparation for an emulated device: writes the installation's
// stored device id ([setup] "Device ID"), the model letter ([Common]
// "Model ID") and the port ([Device] "PortType" emulator, "EmulatorSocket")
// for the model ("XD-TA1", "XD-TA3", "XD-TA4", "XD-RM", "XD-SV1", "XD-SV2",
// "XD-HQ", "XD-WE" or "XD-SVU", any case) served by orvl-emulator at
// socket_path. 0, or 1 for an unknown model or an empty path (nothing
// written).
uint16_t DevhostPrepareEmulatedDevice(const char* model, const char* socket_path);

#ifdef __cplusplus
}
#endif
