// The settings exchange with the device: a text protocol of two-letter
// commands ("KT", "KN", "US", "UM", "UN", "EI..", "UP", "UK", "DI".., "GI"..,
// "UC", "SD"/"ST") written through the data commands (TA and RM families)
// or the system-data queues 0x46/0x47 (SV family and XD-HQ).
#pragma once

#include "unitrelix/module.h"

#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <string>

namespace orvl::unitrelix {

// Codes of the settings exchange.
enum : uint16_t {
    PCPGM_OK = 0,
    PCPGM_NO_MEMORY = 1,
    PCPGM_BAD_VALUE = 3,
    PCPGM_BAD_CONTEXT = 4,
    PCPGM_WRONG_STATE = 5,
    PCPGM_EXCHANGE_FAILED = 6,
    PCPGM_MEMORY_TOO_SMALL = 8,
};

enum : uint16_t { PCPGM_TAG = 21101 };
enum : uint16_t { PCPGM_SESSION = 0x2 | 0x4, PCPGM_SPEED_DIALS = 0x8 };
enum : size_t { PCPGM_BATCH_BYTES = 10240, PCPGM_US = 240, PCPGM_UM = 56, PCPGM_UN = 100 };

using PcPgmErrorFn = void (*)(MfdDeviceRecord* device, const char* text);

struct PcPgmContext;
struct PcPgmTransport {
    uint16_t (*open)(PcPgmContext*) = nullptr;
    uint16_t (*write)(PcPgmContext*, const char* text, uint16_t length, bool final) = nullptr;
    uint16_t (*read)(PcPgmContext*, const char* command, uint16_t length, char* buffer,
                     uint16_t size, uint16_t* length_out, bool* complete) = nullptr;
    uint16_t (*close)(PcPgmContext*) = nullptr;
};

struct PcPgmContext {
    uint16_t tag = PCPGM_TAG;
    uint16_t flags = 0;
    MfdDeviceRecord* device = nullptr;
    PcPgmErrorFn on_error = nullptr;
    PcPgmTransport transport;
    uint16_t volume_command = 0; // 1: volume levels in UM, 2: in UN
    uint8_t subaddress = 0;      // 1: speed dials carry subaddress lines
    uint32_t session_depth = 0;
    std::string batch; // speed dials waiting to be sent
    uint32_t country = 1;
    uint32_t max_coded_dial = 50;
    bool ready = false;
    std::recursive_mutex mutex; // one entry point at a time
};

// A guard for the entry points: a valid, ready context, under its lock.
#define PCPGM_ENTER(ctx)                                                                           \
    if (!PcPgmValid(ctx))                                                                          \
        return PCPGM_BAD_CONTEXT;                                                                  \
    std::lock_guard<std::recursive_mutex> lock_((ctx)->mutex);                                     \
    if (!(ctx)->ready)                                                                             \
    return PCPGM_OK

// Entry points; all answer the codes above.
uint16_t PcPgmInitialize(MfdDeviceRecord* device, PcPgmErrorFn on_error, PcPgmContext** out);
uint16_t PcPgmShutdown(PcPgmContext* ctx);
uint16_t PcPgmUpdateSettings(PcPgmContext* ctx);
uint16_t PcPgmSetInstallProfile(PcPgmContext* ctx);
uint16_t PcPgmBeginSpeedDials(PcPgmContext* ctx);
uint16_t PcPgmSetSpeedDial(PcPgmContext* ctx, const uint8_t* entry);
uint16_t PcPgmEndSpeedDials(PcPgmContext* ctx);
uint16_t PcPgmSetDateTime(PcPgmContext* ctx, const OvDatetime* when);
uint16_t PcPgmRetrieveSettings(PcPgmContext* ctx);
uint16_t PcPgmCheckMemory(MfdDeviceRecord* device);

uint16_t RmdCommand(PcPgmContext* ctx, const std::string& text, bool final);
uint16_t RmdCommandRead(PcPgmContext* ctx, const char* command, uint16_t length, char* buffer,
                        uint16_t size, uint16_t* length_out, bool* complete);

uint16_t PcPgmOpenSession(PcPgmContext* ctx);
void PcPgmCloseSession(PcPgmContext* ctx);
bool PcPgmValid(const PcPgmContext* ctx);

// The log copy of a text: characters that are not printable show as ".",
// the values of "UK" and "DP" lines as "*".
std::string MaskedLogText(const std::string& text);

// Texts built from the device record's settings.
std::string DistinctiveRingBlock(MfdDeviceRecord* device);
std::string DialingNumberBlock(MfdDeviceRecord* device, uint32_t country);

// Size of a speed-dial entry (management parameter 513).
enum : size_t { SPEED_DIAL_ENTRY_BYTES = 181 };

// Hooks of the settings exchange for the module frame.
void AddSettingsExchangeHooks(ModuleHooks* hooks);

} // namespace orvl::unitrelix
