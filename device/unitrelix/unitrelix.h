// unitrelix: the device module of the multi-function device. It turns the
// generic device and job operations of deviceshim into Relix commands for one
// device on one port: identification of the model variant, the common open,
// the function-lock table, image-memory partitions, receive mode, the
// management job, the poll thread that keeps the "Device" object current, and
// the device queues. The job kinds (fax, print, scan, handset) plug in
// through the hooks of module.h.
//
// The device host registers MfdRelixDeviceOpen with MfdRegisterDevice, the
// device's port number being the argument.
#pragma once

#include "deviceshim/deviceshim.h"
#include "remoteobj/attrids.h"

#include <stdint.h>

// Model codes (attribute 1045 of "Device").
enum : uint16_t {
    RELIX_MODEL_NONE = 0,
    RELIX_MODEL_REJECTED = 1,
    RELIX_MODEL_XD_TA1 = 11,
    RELIX_MODEL_XD_TA3 = 12,
    RELIX_MODEL_XD_TA4 = 13,
    RELIX_MODEL_XD_RM = 14,
    RELIX_MODEL_XD_SV1 = 15,
    RELIX_MODEL_XD_SV2 = 16,
    RELIX_MODEL_XD_HQ = 17,
    RELIX_MODEL_XD_WE = 18,
    RELIX_MODEL_XD_SVU = 19,
};

// Attributes of the "Device" object the module reads and writes: remoteobj/attrids.h.

extern "C" uint16_t MfdRelixDeviceOpen(MfdDeviceRecord* device, uint32_t device_number);
