// One request being handled: its fields and the reply helpers every
// handler uses. Every request is answered exactly once.
#pragma once

#include "corekit/byteorder.h"
#include "reqengine/reqengine.h"
#include "reqengine/status.h"

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace orvl::reqengine {

struct ObjectRecord;

inline constexpr uint16_t kMagic = 0x4350;
inline constexpr uint16_t kHeaderSize = 16;

struct Call {
    RequestPort& port;
    const uint8_t* data = nullptr; // valid until the reply is sent
    uint16_t length = 0;           // bytes that arrived
    uint16_t sequence = 0;
    uint32_t client_word = 0; // the four raw bytes at 10, read little-endian
    uint16_t opcode = 0;
    uint32_t client = 0; // the session's number
    bool answered = false;
    // The record the quick path looked up for `found_handle`: the handler's
    // lookup of that handle takes it instead of looking again.
    std::shared_ptr<ObjectRecord> found;
    uint32_t found_handle = 0;

    explicit Call(RequestPort& p) : port(p) {}

    uint8_t u8(size_t at) const { return data[at]; }
    uint16_t u16(size_t at) const { return corekit::load_le16({data + at, 2}); }
    uint32_t u32(size_t at) const { return corekit::load_le32({data + at, 4}); }
};

// True when at least n bytes arrived; else answers 0x8008.
bool GetRequestOfLength(Call& c, uint16_t n);
// A 16-byte reply with the status (no heap memory).
void SendStatusReply(Call& c, uint16_t status);
// A reply of reply.size() bytes: header filled, status and events bit set.
void FinishReply(Call& c, uint16_t status, std::vector<uint8_t>& reply);
// The same for a reply of `size` bytes at `reply`.
void FinishReply(Call& c, uint16_t status, uint8_t* reply, uint16_t size);
// A zeroed reply of n bytes (the header is filled by FinishReply).
inline std::vector<uint8_t> BeginReply(uint16_t n) {
    return std::vector<uint8_t>(n, 0);
}

// A zero-terminated copy of a fixed text field of the request.
std::string TextField(const Call& c, size_t at, size_t width);

} // namespace orvl::reqengine
