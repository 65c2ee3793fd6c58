// The fax jobs of the module: sending from the host (the recipient block,
// the page check against the variant's fax formats, flow control by send
// memory, status and abort) and taking in the faxes the device received
// (remote information, pages uploaded and deleted), with what both share:
// the activity information and the detailed fax errors.
#pragma once

#include "unitrelix/module.h"

namespace orvl::unitrelix {

// The fields of a 416-byte activity information record the fax jobs read,
// each bounded by its field and terminated.
struct FaxActivityInfo {
    char remote[129];      // bytes 0-127
    char connection[31];   // bytes 128-157 (device character set)
    char terminal[32];     // 31 bytes from 158 (device character set)
    char t30[21];          // bytes 208-227
    uint16_t usage_s;      // bytes 234-235
    char time_text[11];    // bytes 236-245
    uint8_t error_present; // byte 250
    uint16_t error_code;   // bytes 251-252
};

// Parses a record of 416 bytes.
void ParseActivityInfo(const uint8_t* record, FaxActivityInfo* out);

// Asks the device for one activity's information: 0 and *out, or the Relix
// error (count 0 answers RELIXERR_UNDERRUN, logged by the callers).
uint16_t ReadActivityInfo(MfdDeviceRecord* device, uint16_t activity, FaxActivityInfo* out,
                          uint16_t* count);

// The result for a device fax error code (table of the fax jobs).
uint16_t MapDeviceFaxError(uint16_t device_code);

// The detailed fax error of an activity: asks its information and maps its
// device error code, MFDERR_DEVICE_ERROR when there is none. Logs.
uint16_t DetailedFaxError(MfdDeviceRecord* device, uint16_t activity);

// Logs a failed Relix command of a fax job ("%s failed, error = %ld." and
// the error's text).
void LogFaxCommandFailure(uint16_t relix_error, const char* command_name);

// The open routines.
uint16_t FaxTxOpen(MfdJobRecord* job);
uint16_t FaxReceiveOpen(MfdJobRecord* job);

// Registers both job kinds.
void AddFaxHooks(ModuleHooks* hooks);

} // namespace orvl::unitrelix
