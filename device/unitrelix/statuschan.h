// The status channel: the device's short text records on queue 0x41 (and
// the host's commands on 0x40), read on every poll and turned into values of
// the "Device" object, function locks and activity records.
#pragma once

#include "unitrelix/module.h"

#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

namespace orvl::unitrelix {

enum : uint16_t { MFL_BUFFER_BYTES = 1024, MFL_MAX_TOKENS = 16 };

// Activity statuses.
enum : uint32_t {
    STATUS_IDLE = 0,
    STATUS_STARTING = 1,
    STATUS_IN_PROGRESS = 2,
    STATUS_SUCCESS = 3,
    STATUS_FAILURE = 4,
    STATUS_TX_WAIT_CONNECT = 10,
    STATUS_REDIALING = 11,
};

enum : uint32_t {
    ACTIVITY_RECORD_BYTES = 76,
};

struct MflState {
    uint8_t buffer[MFL_BUFFER_BYTES] = {};
    uint16_t fill = 0;
    uint16_t parse = 0;
    uint32_t block_size = 0;
    // Poll-thread state.
    uint32_t fax_job = 0;
    bool fax_failure = false;
    bool print_active = false;
};

bool MflOpen(MfdDeviceRecord* device);
bool MflClose(MfdDeviceRecord* device);
uint16_t MflSend(MfdDeviceRecord* device, const char* text);
bool MflPoll(MfdDeviceRecord* device);
void ResetActivities(MfdDeviceRecord* device);

// One record without its ";".
void MflDispatch(MfdDeviceRecord* device, const std::string& record);
// Splits an information record at "=", "," and ";"; false when it had more
// than MFL_MAX_TOKENS tokens (the first ones are kept).
bool ParseMFLCommand(const std::string& text, std::vector<std::string>* tokens);

void ProcessFax(MfdDeviceRecord* device, MflState* s, const std::vector<std::string>& t);
void ProcessPrint(MfdDeviceRecord* device, MflState* s, const std::vector<std::string>& t);
void ProcessCopy(MfdDeviceRecord* device, MflState* s, const std::vector<std::string>& t);
void ReportActivity(MfdDeviceRecord* device, uint32_t job, uint32_t status, uint32_t value,
                    const std::string& remote, const std::string& name);

// The channel's state of a device (made on first use; freed by MflClose).
MflState* MflStateOf(MfdDeviceRecord* device);

// Case-blind comparison of two texts.
bool SameText(const std::string& a, const char* b);

void AddStatusChannelHooks(ModuleHooks* hooks);

} // namespace orvl::unitrelix
