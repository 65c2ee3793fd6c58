// Messages between a scan session and its SANE host process: each is a
// 32-bit little-endian length and that many bytes; fields are written one by
// one in little-endian order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvl::tboxscan::wire {

// The operations a request names (its first field).
enum Op : std::uint32_t {
    kOpen = 1,
    kList,
    kOpenSource,
    kClose,
    kSetPixelType,
    kSetResolution,
    kSetDepth,
    kResolution,
    kEnableFeeder,
    kFeederSelected,
    kPhysicalSize,
    kSetArea,
    kGetArea,
    kPixelType,
    kStart,
    kParams,
    kRead,
    kCancel,
    kCloseSource,
};

// The largest message either side takes.
constexpr std::size_t kMaxMessage = 16u << 20;
// The largest read a request asks for.
constexpr std::int32_t kMaxRead = 1 << 20;

class Writer {
public:
    Writer& u32(std::uint32_t v);
    Writer& i32(std::int32_t v) { return u32(std::uint32_t(v)); }
    Writer& f64(double v);
    Writer& str(const std::string& s);
    Writer& bytes(const std::uint8_t* data, std::size_t size);
    const std::vector<std::uint8_t>& body() const { return body_; }

private:
    std::vector<std::uint8_t> body_;
};

// Reads fields in order; a field past the end reads as zero and clears ok().
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& body) : body_(body) {}
    std::uint32_t u32();
    std::int32_t i32() { return std::int32_t(u32()); }
    double f64();
    std::string str();
    // The rest of the message, at most `max` bytes.
    std::size_t rest(std::uint8_t* out, std::size_t max);
    bool ok() const { return ok_; }

private:
    const std::vector<std::uint8_t>& body_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Sends one message; false when the peer is gone.
bool Send(int fd, const std::vector<std::uint8_t>& body);

enum class Received { kMessage, kGone, kTimedOut };
// Receives one whole message within timeout_ms of the process clock
// (negative: no limit).
Received Receive(int fd, std::vector<std::uint8_t>* body, std::int64_t timeout_ms);

} // namespace orvl::tboxscan::wire
