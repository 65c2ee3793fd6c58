// Frames of the emulator's socket protocol (README.md): request {u8 op,
// u32 length, payload}, reply {u8 status, u32 length, payload}, big-endian.
#pragma once

#include <cstddef>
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
    kWriteRead = 0x08, // a write and the read of its answer in one frame
};

enum Status : std::uint8_t {
    kOk = 0,
    kUnknownOp = 1,
    kMalformed = 2,
    kNotOpen = 3,
    kInUse = 4, // another connection has the device open
};

inline constexpr std::size_t kHeader = 5;
inline constexpr std::uint32_t kMaxRead = 1u << 20;
inline constexpr std::uint32_t kMaxPayload = kMaxRead + 8;

// Appends one frame (header and payload) to OUT.
void append_frame(std::vector<std::uint8_t>& out, std::uint8_t code,
                  std::span<const std::uint8_t> payload);

// Writes all of BYTES; false when the connection broke.
bool send_bytes(int fd, std::span<const std::uint8_t> bytes);

// Writes one frame in one send; false when the connection broke.
bool send_frame(int fd, std::uint8_t code, std::span<const std::uint8_t> payload);

// Reads one frame; false on end of stream, a broken connection or a payload
// above kMaxPayload. Reads exactly the frame's bytes (nothing of the next).
bool recv_frame(int fd, std::uint8_t& code, std::vector<std::uint8_t>& payload);

// Frames of one connection's byte stream: reads what the socket has into a
// buffer and cuts frames from it, so that a frame usually costs one read
// and frames split anywhere still parse. The buffer grows only as bytes
// arrive: a peer that announces a large frame and sends nothing holds no
// more than one step of it.
class FrameReader {
public:
    // The next frame; its payload stays valid until the next call. False on
    // end of stream, a broken connection or a payload above kMaxPayload.
    bool next(int fd, std::uint8_t& code, std::span<const std::uint8_t>& payload);

    // True when a whole frame is already buffered.
    bool has_frame() const;

private:
    std::vector<std::uint8_t> buf_;
    std::size_t begin_ = 0; // first byte not yet handed out
    std::size_t end_ = 0;   // one past the last byte received
};

} // namespace orvl::emulator::proto
