// ExtendedFunc, the indexing relay and the packet-length negotiation
// (opcodes 20, 27 and 42).
#include "corekit/byteorder.h"
#include "indexwire/isrserver.h"
#include "reqengine/handlers.h"
#include "reqengine/security.h"
#include "reqengine/sessionmark.h"

#include <algorithm>
#include <cstring>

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
    // The session's indexing handles and parked replies go when it ends.
    if (!MarkSessionForJobs(c)) {
        SendStatusReply(c, ST_NO_HANDLE);
        return;
    }
    const uint16_t capacity = c.u16(18);
    // The reply must fit both the client's buffer and one packet.
    const uint16_t packet = c.port.max_packet_len();
    const uint16_t room = std::min<uint16_t>(capacity, packet > 18 ? uint16_t(packet - 18) : 0);
    std::vector<uint8_t> answer;
    // The session's number keys the replies parked for it.
    const IsrDefs::ISTAT st = orvl::indexwire::RespondToRelayedRequest(
        c.data + 20, c.u16(16), room, orvl::indexwire::SessionKey(c.client),
        SessionIsAdministrator(c), &answer);
    if (st != IsrDefs::OK_STATUS || answer.size() > room) {
        SendStatusReply(c, ST_SERVER_FAILURE);
        return;
    }
    std::vector<uint8_t> reply = BeginReply(uint16_t(18 + answer.size()));
    corekit::store_le16(reply, 16, uint16_t(answer.size()));
    if (!answer.empty())
        std::memcpy(reply.data() + 18, answer.data(), answer.size());
    FinishReply(c, ST_OK, reply);
}

void OpNegoPacketLen(Call& c) {
    if (!GetRequestOfLength(c, 18))
        return;
    uint16_t granted = 0;
    const uint16_t rc = c.port.nego_packet_len(c.u16(16), &granted);
    std::vector<uint8_t> reply = BeginReply(18);
    corekit::store_le16(reply, 16, granted);
    // The transport's result is the status; the reply goes out under the
    // new maximum, which it always fits.
    FinishReply(c, rc, reply);
}

} // namespace orvl::reqengine
