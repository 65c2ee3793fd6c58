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

// Attributes of the "Device" object the module reads and writes.
enum : uint32_t {
    OVAID_GIVEN_NAME = 1014,
    OVAID_DEVICE_ERROR_FLAGS = 1036,
    OVAID_DEVICE_TYPE = 1045,
    OVAID_DEVICE_FW_VER = 1047,
    OVAID_FAX_PAGE_RES = 1048,
    OVAID_SCAN_JOB_PAGE_COUNT = 1409,
    OVAID_INK_CARTRIDGE = 1500,
    OVAID_SHEET_FEEDER_STATUS = 1501,
    OVAID_PRINTER_STATUS = 1503,
    OVAID_ADF_STATUS = 6503,
    OVAID_INTERFACE_INFO = 6504,
    OVAID_DEVICE_STATUS = 6505,
    OVAID_DEV_TRAY_STATUS = 10003,
    OVAID_DEV_SEND_MEMORY = 10027,
    OVAID_DEV_STOP_REQUEST = 11045,
    OVAID_DEV_COUNTRY_CODE = 11046,
    OVAID_DEV_RCV_MODE_PC_ON = 11102,
    OVAID_DEV_RCV_MODE_PC_OFF = 11103,
    OVAID_DEV_SCAN_PAGE_TIME = 11146,
    OVAID_DEV_SCAN_BUTTON = 11152,
};

extern "C" uint16_t MfdRelixDeviceOpen(MfdDeviceRecord* device, uint32_t device_number);
