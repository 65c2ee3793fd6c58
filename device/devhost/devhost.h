// devhost: the device host started with the server. It starts the device
// side in the server's process: the device abstraction with the device
// module registered in it, and the job executor that drives the device.
//
// A build without the job executor registers the device module and runs no
// device jobs; the server still starts and says so in the log.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 when the device side has started; nonzero (the device abstraction's
// code) when it did not.
uint16_t MFDInitialize(void);
// Stops what MFDInitialize started; 0.
uint16_t MFDShutDown(void);

#ifdef __cplusplus
}
#endif
