// Reply helpers: length checks, status replies and finished replies with
// the events-pending bit.
#include "corekit/byteorder.h"
#include "reqengine/call.h"

#include "signalhub/signalhub.h"

#include <cstring>

namespace orvl::reqengine {

namespace {

// Builds and sends the replies, and reads text out of requests. Full replies and bare status
// replies both get their header here, just before sending, so the events bit is current. The
// answered flag makes the first reply win and later ones do nothing.
void fill_header(const Call& c, uint8_t* reply, uint16_t length, uint16_t status) {
    corekit::store_le16({reply, 2}, 0, length);
    corekit::store_le16({reply, 4}, 2, kMagic);
    reply[4] = 0;
    reply[5] = EMEventsQueryStat(c.client) == 1 ? 1 : 0;
    reply[6] = reply[7] = 0;
    corekit::store_le16({reply, 10}, 8, c.sequence);
    std::memset(reply + 10, 0, 4); // the client word is not echoed
    corekit::store_le16({reply, 16}, 14, status);
}

} // namespace

bool GetRequestOfLength(Call& c, uint16_t n) {
    if (c.length >= n)
        return true;
    SendStatusReply(c, ST_MALFORMED);
    return false;
}

void SendStatusReply(Call& c, uint16_t status) {
    if (c.answered)
        return;
    uint8_t reply[kHeaderSize];
    fill_header(c, reply, kHeaderSize, status);
    c.answered = true;
    // Sending hands the request buffer back to the port, so the pointer is dropped first; request
    // fields must be read before replying.
    c.data = nullptr;
    c.port.send(reply, kHeaderSize);
}

void FinishReply(Call& c, uint16_t status, uint8_t* reply, uint16_t size) {
    if (c.answered)
        return;
    // A failure carries no body: whatever the handler stored in the reply is discarded and only
    // the header goes out.
    if (status != ST_OK || size < kHeaderSize) {
        SendStatusReply(c, status);
        return;
    }
    fill_header(c, reply, size, status);
    c.answered = true;
    c.data = nullptr;
    c.port.send(reply, size);
}

void FinishReply(Call& c, uint16_t status, std::vector<uint8_t>& reply) {
    FinishReply(c, status, reply.data(), uint16_t(reply.size()));
}

std::string TextField(const Call& c, size_t at, size_t width) {
    if (at >= c.length)
        return {};
    // Clips the field to the packet: with length 30, at 24 and width 16, only 6 bytes are searched
    // for a terminator.
    const size_t n = std::min<size_t>(width, c.length - at);
    const char* p = reinterpret_cast<const char*>(c.data + at);
    return std::string(p, strnlen(p, n));
}

} // namespace orvl::reqengine
