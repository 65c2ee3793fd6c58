// Client side of the indexing transport: chunked requests and fetches of
// stored replies.
#include "indexwire/isrcssender.h"

#include "osglue/boundary.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "indexfaults/isrerr.h"
#include "indexwire/transportdefs.h"

using namespace orvl::indexwire;

// Joins the carrier's result and the server's: a failed Transmit returns its own status and leaves
// `reply` untouched, otherwise the reply's first word is the result and `reply` stands right
// behind it.
IsrDefs::ISTAT IsrCSSender::transmit_into(const IsrCSEncodeMsg& msg, IsrCSDecodeMsg* reply) {
    const void* bytes = nullptr;
    int32_t length = 0;
    IsrDefs::ISTAT st = Transmit(msg.GetBuffer(), msg.GetUsedDataSize(), &bytes, &length);
    if (st != IsrDefs::OK_STATUS)
        return st;
    reply->Reset(bytes, length);
    return reply->PopStat();
}

IsrDefs::ISTAT IsrCSSender::Send(const IsrCSEncodeMsg* request, IsrCSDecodeMsg* reply) {
    if (!request || !reply)
        return IsrDefs::PARAMETER_ERROR;
    int32_t max = GetMaxTransferSize();
    if (max <= 0)
        return IsrDefs::CS_CONNECTION_FAILURE;
    if (max <= kNoticeSize) {
        // Chunks, fetches and notices need more than 20 bytes; a smaller
        // carrier would make the chunking loop endless.
        char text[96];
        std::snprintf(text, sizeof text, "Maximum transfer size %d is too small (21 or more)", max);
        IsrErr::LogErr(IsrDefs::CS_CONNECTION_FAILURE, text, "isrcssnd");
        return IsrDefs::CS_CONNECTION_FAILURE;
    }
    IsrDefs::ISTAT st;
    // A request of exactly `max` bytes still goes out whole; only a longer one is cut.
    if (request->GetUsedDataSize() <= max)
        st = transmit_into(*request, reply);
    else
        st = send_chunked(request, max, reply);
    if (st != IsrDefs::OK_STATUS)
        return st;
    // Reset has already read the opcode, so a notice is recognised here the same way after a
    // single message and after the last chunk.
    if (reply->opcode == kOpStoredReply)
        return fetch_stored(request->handle, max, reply);
    return IsrDefs::OK_STATUS;
}

// Cuts the finished request, its own opcode and handle included, into pieces behind a 12-byte
// header (opcode, handle, and the total or the token). With max 100, room is 88, and a request of
// 200 bytes goes as 88 (first), 88 (middle) and 24 (last). Send comes here only when total exceeds
// max, so the first chunk never holds everything and a last chunk always follows.
IsrDefs::ISTAT IsrCSSender::send_chunked(const IsrCSEncodeMsg* request, int32_t max,
                                         IsrCSDecodeMsg* reply) {
    const uint8_t* bytes = request->GetBuffer();
    const int32_t total = request->GetUsedDataSize();
    const int32_t room = max - kChunkHeader;

    // The hint gives a buffer of max + 8 bytes, and Reset never shrinks it, so the later chunks
    // reuse it without growing.
    IsrCSEncodeMsg chunk(kOpFirstChunk, request->handle, std::min(max, total));
    int32_t sent = std::min(room, total);
    if (chunk.Push(total) != IsrDefs::OK_STATUS ||
        chunk.PushRawData(bytes, sent) != IsrDefs::OK_STATUS)
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    IsrDefs::ISTAT st = transmit_into(chunk, reply);
    if (st != IsrDefs::OK_STATUS)
        return st;
    // The token ties the later chunks to this request. It is copied out now because the reply's
    // bytes are valid only until the next Transmit.
    uint32_t token = 0;
    if (reply->Pop(&token) != IsrDefs::OK_STATUS)
        return IsrDefs::CS_CORRUPTED_MESSAGE;

    while (sent < total) {
        int32_t left = total - sent;
        int32_t take = left <= room ? left : room;
        // A rest that exactly fills the room counts as the last chunk; sent as a middle one, it
        // would end the loop with the request never closed.
        chunk.Reset(left <= room ? kOpLastChunk : kOpMiddleChunk);
        if (chunk.Push(static_cast<int32_t>(token)) != IsrDefs::OK_STATUS ||
            chunk.PushRawData(bytes + sent, take) != IsrDefs::OK_STATUS)
            return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
        st = transmit_into(chunk, reply);
        if (st != IsrDefs::OK_STATUS)
            return st;
        sent += take;
    }
    // After the last chunk `reply` reads the server's reply to the whole request.
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrCSSender::fetch_stored(uint32_t handle, int32_t max, IsrCSDecodeMsg* reply) {
    uint32_t token = 0;
    int32_t total = 0;
    if (reply->Pop(&token) != IsrDefs::OK_STATUS || reply->Pop(&total) != IsrDefs::OK_STATUS)
        return IsrDefs::CS_CORRUPTED_MESSAGE;
    // The announced total is checked before anything is allocated.
    if (total <= 0 || total > kMaxStoredTotal)
        return IsrDefs::CS_CORRUPTED_MESSAGE;
    // Ends the life of the reply fetched before; a reader still pointing into it must not be used
    // after this.
    reassembly_.clear();
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // Room for the whole reply at once: the pieces never exceed `total` together, so the
            // inserts below do not reallocate.
            reassembly_.reserve(static_cast<size_t>(total));
            // Four words fill the 8 + 8 bytes exactly. The same message asks for every piece and
            // names no offset, so the pieces are appended in the order they arrive.
            IsrCSEncodeMsg fetch(kOpFetchReply, handle, 8);
            fetch.Push(static_cast<int32_t>(token));
            fetch.Push(max);

            while (static_cast<int32_t>(reassembly_.size()) < total) {
                const void* bytes = nullptr;
                int32_t length = 0;
                if (Transmit(fetch.GetBuffer(), fetch.GetUsedDataSize(), &bytes, &length) !=
                    IsrDefs::OK_STATUS)
                    return IsrDefs::INTERNAL_ERROR;
                reply->Reset(bytes, length);
                reply->PopStat();
                const void* rest = nullptr;
                int32_t restLength = 0;
                reply->PopRawRestOfData(&rest, &restLength);
                if (restLength <= 0)
                    return IsrDefs::INTERNAL_ERROR; // failed fetch: nothing behind the status
                int32_t count = 0;
                if (reply->Pop(&count) != IsrDefs::OK_STATUS)
                    return IsrDefs::CS_CORRUPTED_MESSAGE;
                const void* data = nullptr;
                int32_t dataLength = 0;
                reply->PopRawRestOfData(&data, &dataLength);
                // A piece must be as long as its count says and fit what is missing: with 150 of
                // 200 bytes held, a piece of 60 is refused. Refusing empty pieces also keeps the
                // loop moving.
                int32_t missing = total - static_cast<int32_t>(reassembly_.size());
                if (dataLength <= 0 || dataLength > missing || dataLength != count)
                    return IsrDefs::CS_CORRUPTED_MESSAGE;
                const auto* p = static_cast<const uint8_t*>(data);
                reassembly_.insert(reassembly_.end(), p, p + dataLength);
            }
            // The assembled bytes are a complete message with its own opcode, handle and status,
            // so the caller reads them like a direct reply. `reply` points into reassembly_, which
            // must stay unchanged meanwhile.
            reply->Reset(reassembly_.data(), total);
            return reply->PopStat();
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_PROBLEM; });
}
