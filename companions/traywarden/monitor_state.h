// The status monitor's picture of the device: activity, problem, pages,
// job name and the two status lines.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace orvl::traywarden {

// Activity flags of the monitor state (several may be set at once).
enum Activity : uint32_t {
    kIdle = 1u << 0,
    kNewFax = 1u << 1,
    kDownloading = 1u << 2,
    kScanButton = 1u << 3,
    kDevicePrint = 1u << 4, // printing on the device alone
    kCopying = 1u << 5,
    kUploading = 1u << 6, // uploading received faxes
    kHostScan = 1u << 7,
    kDeviceScan = 1u << 8,
    kPrintPages = 1u << 9, // printing with page count
    kPrintLine = 1u << 10, // printing on one line
    kSending = 1u << 11,
    kReceiving = 1u << 12,
    kPhoning = 1u << 13,
};

// `MonitorProblem`: problem codes 0 to 27; 28 is none.
enum : int { kNoProblem = 28 };

// Device activity record of device attribute 6505 (76 bytes, little-endian).
struct DeviceStatusRecord {
    uint32_t kind =
        0; // 4 / 0x4000000 sending, 8 receiving, 0x8000000 device print, 0x10000000 copy
    uint32_t sub_state = 0; // 1 dialling, 3 done, 4 failed, 10 waiting, 11 redialling
    uint32_t page = 0;
    std::string remote;  // remote number (at most 31 bytes)
    std::string remote2; // second remote identification (at most 31 bytes)

    static constexpr size_t kSize = 76;
    // Decodes a stored record; anything but exactly 76 bytes gives the zero record.
    static DeviceStatusRecord parse(std::span<const uint8_t> raw);
};

// Activity kinds of the status record.
enum : uint32_t {
    kRecSend = 4,
    kRecReceive = 8,
    kRecSendAtDevice = 0x4000000,
    kRecDevicePrint = 0x8000000,
    kRecCopy = 0x10000000,
};

struct MonitorState {
    uint32_t activity = 0;
    bool warning = false;
    bool attention = false;
    int problem = kNoProblem;
    int32_t current_page = 0;
    int32_t total_pages = 0;
    std::string job_name; // at most 24 bytes
    uint32_t tray = 0;    // for problem 25
    DeviceStatusRecord record;
    std::string phone_number; // of the handset job, at most 63 bytes

    std::string line1;
    std::string line2;
    int frames = 1; // 1, 2 or 7

    bool force_reload = false;
    bool not_connected = true;
    bool has(uint32_t a) const { return (activity & a) != 0; }
};

} // namespace orvl::traywarden
