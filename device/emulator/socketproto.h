// Frames of the emulator's socket protocol (README.md): request {u8 op,
// u32 length, payload}, reply {u8 status, u32 length, payload}, big-endian.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvl::emulator::proto {

enum Op : std::uint8_t {
    kOpen = 0x01,
    kClose = 0x02,
    kWrite = 0x03,
    kRead = 0x04,
    kDeviceId = 0x05,
    kReset = 0x06,
    kControl = 0x07,
};

enum Status : std::uint8_t {
    kOk = 0,
    kUnknownOp = 1,
    kMalformed = 2,
    kNotOpen = 3,
    kInUse = 4, // another connection has the device open
};

inline constexpr std::uint32_t kMaxRead = 1u << 20;
inline constexpr std::uint32_t kMaxPayload = kMaxRead + 8;

// Writes one frame; false when the connection broke.
bool send_frame(int fd, std::uint8_t code, std::span<const std::uint8_t> payload);

// Reads one frame; false on end of stream, a broken connection or a payload
// above kMaxPayload.
bool recv_frame(int fd, std::uint8_t& code, std::vector<std::uint8_t>& payload);

} // namespace orvl::emulator::proto
