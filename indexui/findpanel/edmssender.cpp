// EdmsSender: one indexing message per DsaEdmsRequest.
#include "findpanel/edmssender.h"

#include <atomic>
#include <mutex>

#include "dsa/dsa.h"
#include "indexwire/isrcsmsg.h"

namespace orvl::findpanel {
namespace {

// One record for the whole process, shared by all senders. The lock guards the opcodes and the
// carrier with its size.
struct Counters {
    std::mutex lock;
    std::vector<int32_t> opcodes;
    testhooks::Carrier carrier;
    uint16_t carrier_max = 0;
};

Counters& counters() {
    static Counters c;
    return c;
}

// Decodes the message only to learn its opcode for the record; the bytes sent are the caller's
// own.
int32_t opcode_of(const void* message, int32_t length) {
    IsrCSDecodeMsg seen(message, length);
    return seen.opcode;
}

} // namespace

int32_t EdmsSender::GetMaxTransferSize() {
    {
        // A carrier set by a test also gives the transfer size, so no connection is asked. The
        // lock is released before the real call.
        std::lock_guard g(counters().lock);
        if (counters().carrier)
            return counters().carrier_max;
    }
    uint16_t size = 0;
    if (DsaGetMaxTransferSize(&size) != 0)
        return 0;
    return size;
}

// Copies the buffer's size, not its contents, so a reply held by this sender is not shared. The
// caller owns the new object.
IsrCSSender* EdmsSender::Duplicate() {
    auto* copy = new EdmsSender;
    if (!buffer_.empty())
        copy->buffer_.resize(buffer_.size());
    return copy;
}

IsrDefs::ISTAT EdmsSender::Transmit(const void* message, int32_t length, const void** reply,
                                    int32_t* replyLength) {
    // The buffer is sized at the first request and keeps that size. If the size cannot be had it
    // stays empty, the check below refuses the request, and the next call tries again.
    if (buffer_.empty()) {
        const int32_t size = GetMaxTransferSize();
        if (size > 0)
            buffer_.resize(size_t(size));
    }
    if (!message || length <= 0 || size_t(length) > buffer_.size())
        return IsrDefs::PARAMETER_ERROR;
    testhooks::Carrier carrier;
    {
        // The opcode is recorded before sending, so failed requests count too. The carrier is
        // copied and called outside the lock, so it may itself use the test hooks.
        std::lock_guard g(counters().lock);
        counters().opcodes.push_back(opcode_of(message, length));
        carrier = counters().carrier;
    }
    uint16_t got = 0;
    const uint16_t capacity = uint16_t(buffer_.size());
    const int rc = carrier
                       ? carrier(message, uint16_t(length), buffer_.data(), capacity, &got)
                       : DsaEdmsRequest(message, uint16_t(length), buffer_.data(), capacity, &got);
    // A reply length above the capacity cannot be a whole reply in the buffer, so it counts as a
    // connection failure.
    if (rc != 0 || got > capacity) {
        if (reply)
            *reply = nullptr;
        if (replyLength)
            *replyLength = 0;
        return IsrDefs::CS_CONNECTION_FAILURE;
    }
    *reply = buffer_.data();
    *replyLength = got;
    return IsrDefs::OK_STATUS;
}

namespace testhooks {
int transmissions() {
    std::lock_guard g(counters().lock);
    return int(counters().opcodes.size());
}
std::vector<int32_t> opcodes() {
    std::lock_guard g(counters().lock);
    return counters().opcodes;
}
void reset_transmissions() {
    std::lock_guard g(counters().lock);
    counters().opcodes.clear();
}
// Carrier and size change under one lock, so no sender sees the new one with the old other.
void set_carrier(Carrier carrier, uint16_t max_transfer) {
    std::lock_guard g(counters().lock);
    counters().carrier = std::move(carrier);
    counters().carrier_max = max_transfer;
}
} // namespace testhooks

} // namespace orvl::findpanel
