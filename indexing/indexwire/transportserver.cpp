// Server side of the indexing transport: chunk reassembly, fetches of stored
// replies and parking of long replies.
#include "indexwire/transportserver.h"

#include "indexwire/transportdefs.h"

namespace orvl::indexwire {

namespace {

// The chunk, fetch and parking steps all choose their storage here, so a token made by one call is
// found by the next as long as both contexts name the same storage or both leave it null.
ReplyStorage& storage_of(const TransportContext& c) {
    return c.storage ? *c.storage : process_reply_storage();
}

// Reads the leading word and the rest of a chunk.
IsrDefs::ISTAT read_chunk(IsrCSDecodeMsg* request, int32_t* word, const void** part,
                          int32_t* length) {
    // The leading word is the total in a first chunk and the token in later ones. A failed pop of
    // either part becomes CS_CORRUPTED_MESSAGE, whatever status the decoder gave.
    if (request->Pop(word) != IsrDefs::OK_STATUS)
        return IsrDefs::CS_CORRUPTED_MESSAGE;
    if (request->PopRawRestOfData(part, length) != IsrDefs::OK_STATUS)
        return IsrDefs::CS_CORRUPTED_MESSAGE;
    return IsrDefs::OK_STATUS;
}

} // namespace

void HandleFirstChunk(const TransportContext& c, IsrCSDecodeMsg* request, IsrCSEncodeMsg* reply) {
    ReplyStorage& storage = storage_of(c);
    int32_t total = 0;
    const void* part = nullptr;
    int32_t length = 0;
    IsrDefs::ISTAT st = read_chunk(request, &total, &part, &length);
    uint32_t token = 0;
    // Idle buffers are dropped before a new one is created. If that fails, no buffer is made and
    // the client gets the failure status.
    if (st == IsrDefs::OK_STATUS)
        st = storage.Expire();
    if (st == IsrDefs::OK_STATUS)
        st = storage.Create(c.session, total, &token);
    // A first chunk may carry no data; it then just creates the buffer and returns the token. When
    // the append fails the buffer is removed at once, because the client never learns its token.
    if (st == IsrDefs::OK_STATUS && length > 0) {
        st = storage.Append(c.session, token, part, length);
        if (st != IsrDefs::OK_STATUS)
            storage.Remove(c.session, token);
    }
    reply->Push(st);
    if (st == IsrDefs::OK_STATUS)
        reply->Push(static_cast<int32_t>(token));
}

void HandleMiddleChunk(const TransportContext& c, IsrCSDecodeMsg* request, IsrCSEncodeMsg* reply) {
    int32_t token = 0;
    const void* part = nullptr;
    int32_t length = 0;
    IsrDefs::ISTAT st = read_chunk(request, &token, &part, &length);
    // Chunks carry no offset, so the parts join in the order in which they arrive and the client
    // must send them in sequence.
    if (st == IsrDefs::OK_STATUS)
        st = storage_of(c).Append(c.session, static_cast<uint32_t>(token), part, length);
    reply->Push(st);
}

IsrDefs::ISTAT HandleLastChunk(const TransportContext& c, IsrCSDecodeMsg* request,
                               IsrCSEncodeMsg* reply, std::vector<uint8_t>* whole) {
    ReplyStorage& storage = storage_of(c);
    int32_t token = 0;
    const void* part = nullptr;
    int32_t length = 0;
    IsrDefs::ISTAT st = read_chunk(request, &token, &part, &length);
    if (st == IsrDefs::OK_STATUS)
        st = storage.Append(c.session, static_cast<uint32_t>(token), part, length);
    // The buffer is taken only after the last part has been appended, so a failed append never
    // hands on a request without its end.
    if (st == IsrDefs::OK_STATUS)
        st = storage.Take(c.session, static_cast<uint32_t>(token), whole);
    // Success pushes nothing, because the reply then belongs to the answer of the reassembled
    // request.
    if (st != IsrDefs::OK_STATUS)
        reply->Push(st);
    return st;
}

void HandleFetch(const TransportContext& c, IsrCSDecodeMsg* request, IsrCSEncodeMsg* reply) {
    int32_t token = 0, max = 0;
    IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
    if (request->Pop(&token) != IsrDefs::OK_STATUS || request->Pop(&max) != IsrDefs::OK_STATUS)
        st = IsrDefs::CS_CORRUPTED_MESSAGE;
    std::vector<uint8_t> piece;
    if (st == IsrDefs::OK_STATUS) {
        // Room behind opcode, handle, status and count: M - 16 for a fresh reply.
        int64_t used = (static_cast<int64_t>(reply->GetUsedDataSize()) + 3) & ~int64_t{3};
        // The 8 covers the status and count still to be pushed. With 8 bytes used and a maximum of
        // 1024, 1008 bytes are left for data; a maximum of 16 leaves 0 and is refused. The 64-bit
        // arithmetic keeps a very negative maximum from wrapping round to a large room.
        int64_t room = static_cast<int64_t>(max) - 8 - used;
        if (room <= 0)
            st = IsrDefs::PARAMETER_ERROR;
        else
            st = storage_of(c).Read(c.session, static_cast<uint32_t>(token),
                                    static_cast<int32_t>(room), &piece);
    }
    reply->Push(st);
    if (st == IsrDefs::OK_STATUS) {
        reply->Push(static_cast<int32_t>(piece.size()));
        reply->PushRawData(piece.data(), static_cast<int32_t>(piece.size()));
    }
}

void ParkLongReply(const TransportContext& c, IsrCSEncodeMsg* reply) {
    // The length is saved before the reset below, since the notice must report the size of the
    // parked reply and not its own.
    int32_t length = reply->GetUsedDataSize();
    if (c.replyLimit <= 0 || length <= c.replyLimit)
        return;
    ReplyStorage& storage = storage_of(c);
    uint32_t token = 0;
    IsrDefs::ISTAT st = storage.Create(c.session, length, &token);
    if (st == IsrDefs::OK_STATUS) {
        // The bytes must be copied into the storage before Reset turns the same message into the
        // notice.
        st = storage.Append(c.session, token, reply->GetBuffer(), length);
        if (st != IsrDefs::OK_STATUS)
            storage.Remove(c.session, token);
    }
    reply->Reset(kOpStoredReply, 12);
    // If parking failed, the notice carries the error status alone and the original answer is not
    // sent.
    reply->Push(st);
    if (st == IsrDefs::OK_STATUS) {
        reply->Push(static_cast<int32_t>(token));
        reply->Push(length);
    }
}

void TransportRespond(const TransportContext& c, IsrCSDecodeMsg* request, IsrCSEncodeMsg* reply,
                      const RequestAnswer& answer) {
    // ParkLongReply resets the reply without setting the handle again, so it relies on the one set
    // here.
    reply->handle = c.handle;
    reply->Reset(request->opcode);
    switch (request->opcode) {
    case kOpFirstChunk:
        HandleFirstChunk(c, request, reply);
        break;
    case kOpMiddleChunk:
        HandleMiddleChunk(c, request, reply);
        break;
    case kOpLastChunk: {
        // The bytes stay alive until the inner request has been answered, because the decoder is
        // built over them.
        std::vector<uint8_t> whole;
        if (HandleLastChunk(c, request, reply, &whole) == IsrDefs::OK_STATUS) {
            IsrCSDecodeMsg inner(whole.data(), static_cast<int32_t>(whole.size()));
            // The reassembled request is answered as if it had come whole;
            // it is never itself a transport message that would recurse.
            if (inner.opcode >= kOpFirstChunk && inner.opcode <= kOpStoredReply) {
                reply->handle = c.handle;
                reply->Reset(inner.opcode);
            } else {
                TransportRespond(c, &inner, reply, answer);
            }
        }
        break;
    }
    case kOpFetchReply:
        HandleFetch(c, request, reply);
        break;
    case kOpStoredReply:
        break; // not a request: opcode and handle only
    default:
        if (answer)
            answer(request, reply);
        break;
    }
    // A reassembled request passes here twice, first in the inner call. A notice made there is 20
    // bytes long, so the limit must be at least 20 or the notice would itself be parked.
    ParkLongReply(c, reply);
}

// No session is taken: half-collected requests and parked replies of all sessions go, and their
// tokens stop working.
IsrDefs::ISTAT ResetCommunicationStorage(ReplyStorage* storage) {
    (storage ? *storage : process_reply_storage()).Clear();
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT AbortOldCommunications(ReplyStorage* storage) {
    return (storage ? *storage : process_reply_storage()).Expire();
}

} // namespace orvl::indexwire
