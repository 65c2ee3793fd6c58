// Server side of the indexing transport: the handlers of the chunk and fetch
// opcodes (24 to 27) and the parking of replies longer than the client's
// limit, over a reply storage. The server API answers every relayed request
// through TransportRespond and supplies the answer to all other opcodes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "indexwire/isrcsmsg.h"
#include "indexwire/replystorage.h"

namespace orvl::indexwire {

// Who is asking and what the reply may hold.
struct TransportContext {
    ReplyStorage* storage = nullptr; // null: the process's storage
    SessionKey session = 0;
    uint32_t handle = 0;    // the handle set in every reply
    int32_t replyLimit = 0; // a longer reply is parked; 0 or less never parks
};

// Answers one non-transport request: reads it from `request` and pushes the
// status and results into `reply`, which is already reset to the request's
// opcode with the context's handle.
using RequestAnswer = std::function<void(IsrCSDecodeMsg* request, IsrCSEncodeMsg* reply)>;

// Answers one request: sets the reply's handle and resets it to the
// request's opcode; runs opcodes 24 to 27 itself (the reply to the last chunk
// is the answer to the reassembled request) and any other through `answer`
// (28 gets opcode and handle only); then parks a reply that is longer than
// the limit and replaces it with the stored-reply notice.
void TransportRespond(const TransportContext& context, IsrCSDecodeMsg* request,
                      IsrCSEncodeMsg* reply, const RequestAnswer& answer);

// The single steps, for servers that dispatch themselves. Each pushes the
// reply's status (and its results) into `reply`.
void HandleFirstChunk(const TransportContext& context, IsrCSDecodeMsg* request,
                      IsrCSEncodeMsg* reply);
void HandleMiddleChunk(const TransportContext& context, IsrCSDecodeMsg* request,
                       IsrCSEncodeMsg* reply);
// On success (0) *whole holds the reassembled request and nothing is pushed;
// otherwise the status is pushed and returned.
IsrDefs::ISTAT HandleLastChunk(const TransportContext& context, IsrCSDecodeMsg* request,
                               IsrCSEncodeMsg* reply, std::vector<uint8_t>* whole);
void HandleFetch(const TransportContext& context, IsrCSDecodeMsg* request, IsrCSEncodeMsg* reply);
// Parks the reply when the limit is positive and the reply longer: the reply
// becomes opcode 28 with the status and, when 0, the token and the length.
void ParkLongReply(const TransportContext& context, IsrCSEncodeMsg* reply);

// Drops every stored buffer: 0.
IsrDefs::ISTAT ResetCommunicationStorage(ReplyStorage* storage = nullptr);
// Drops the buffers idle longer than the time-out: 0, or 6.
IsrDefs::ISTAT AbortOldCommunications(ReplyStorage* storage = nullptr);

} // namespace orvl::indexwire
