// ExtendedFunc, the indexing relay and the packet-length negotiation
// (opcodes 20, 27 and 42).
#include "reqengine/handlers.h"
#include "reqengine/not_available.h"

namespace orvl::reqengine {

// No extended function exists on the server: every request is refused at
// once on the worker, whatever its flags ask (no thread per request).
void OpExtendedFunc(Call& c) {
    SendStatusReply(c, ST_MALFORMED);
}

void OpEdmsRequest(Call& c) {
    if (!GetRequestOfLength(c, 20))
        return;
    if (uint32_t(20) + c.u16(16) > c.length) {
        SendStatusReply(c, ST_MALFORMED); // the message runs past the packet
        return;
    }
    SendStatusReply(c, kIndexingUnavailable);
}

void OpNegoPacketLen(Call& c) {
    if (!GetRequestOfLength(c, 18))
        return;
    uint16_t granted = 0;
    const uint16_t rc = c.port.nego_packet_len(c.u16(16), &granted);
    std::vector<uint8_t> reply = BeginReply(18);
    put16(reply.data() + 16, granted);
    // The transport's result is the status; the reply goes out under the
    // new maximum, which it always fits.
    FinishReply(c, rc, reply);
}

} // namespace orvl::reqengine
