// The job block: one per print job, handed to the spooler as the job handle.
#pragma once

#include "inkspool/inkspool.h"
#include "spoolbridge/spoolbridge.h"

#include <cstdint>
#include <vector>

struct DrvSplJob {
    uint32_t tag = 0x44525347; // "GSRD"
    orvl::inkspool::SpoolerPrinter* printer = nullptr;
    uint32_t jobId = 0;
    uint32_t flags = 0;
    bool localPort = false;
    bool bannerPending = true;
    uint32_t writes = 0, pageStarts = 0, pageEnds = 0;
    bool isOrvella = false;
    bool isMono = false;
    std::string modelName; // at most 8 bytes
    OVJOB spoolJob = 0;
    uint8_t header[orvl::inkspool::kJobHeaderSize] = {};
    orvl::inkspool::RasterJobHeader fields;
    uint32_t linesPerPage = 0;
    bool centre = false;
    uint32_t linesInPage = 0;
    int32_t lastResult = 1; // of the last spoolbridge call
    // Bytes of a row that has not arrived whole yet.
    std::vector<uint8_t> partialRow;
    std::vector<uint8_t> scratch;
};

namespace orvl::inkspool {

inline constexpr uint32_t kTag = 0x44525347;
inline constexpr uint32_t kFlagStarted = 1u << 0;
inline constexpr uint32_t kFlagEndDoc = 1u << 1;
inline constexpr uint32_t kFlagAborted = 1u << 2;
inline constexpr uint32_t kFlagPage = 1u << 3;
inline constexpr uint32_t kFlagSpoolOpen = 1u << 8;
inline constexpr uint32_t kFlagHeader = (1u << 9) | (1u << 11);
inline constexpr uint32_t kFlagModeSent = 1u << 12;

// The spoolbridge calls with their result kept in the block.
bool OvSpOpenJobEx(DrvSplJob& j);
bool OvSpWritePrinter(DrvSplJob& j, const uint8_t* bytes, uint32_t size);
bool OvSpStartPage(DrvSplJob& j);
bool OvSpEndPage(DrvSplJob& j);
bool OvSpCloseJob(DrvSplJob& j);
void UpdateForEnvelope(DrvSplJob& j);

// Pass-through writes with the mode commands and prompts.
uint32_t WriteAll(DrvSplJob& j, const uint8_t* bytes, uint32_t size);
int32_t PassThrough(DrvSplJob& j, const uint8_t* bytes, uint32_t size);
void SendModeCommands(DrvSplJob& j);

} // namespace orvl::inkspool
