// BeginEnum, EndEnum and ReadEnum (opcodes 16 to 18). The enumeration's
// state stays on the server: the client holds a handle of the session that
// began it, bound to the object it was begun on.
#include "corekit/byteorder.h"
#include "reqengine/handlers.h"
#include "reqengine/handletab.h"
#include "reqengine/objrecord.h"

#include <algorithm>

namespace orvl::reqengine {

namespace {

// The enumeration of a handle pair, or an answer of 0x8007.
std::optional<HandleEntry> enumeration_of(Call& c, const std::shared_ptr<ObjectRecord>& r,
                                          uint32_t handle, bool take) {
    // The lookup asks for the kind and the session too, so another session's handle isn't found.
    // The record must also be the very one behind the object handle: an enumeration begun on one
    // object can't be used through another.
    std::optional<HandleEntry> e = handles().get(handle, HandleKind::Enumeration, c.client);
    if (!e || e->record != r) {
        SendStatusReply(c, uint16_t(ST_BAD_HANDLE));
        return std::nullopt;
    }
    // Taken only after the record has matched, so a request with the wrong object handle leaves
    // the enumeration in place.
    if (take)
        handles().take(handle, HandleKind::Enumeration, c.client);
    return e;
}

} // namespace

void OpBeginEnum(Call& c) {
    if (!GetRequestOfLength(c, 32))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    uintptr_t token = 0;
    uint16_t rc;
    {
        // Held from the test of `closed` to the undo below, because closing sets `closed` under
        // the same mutex. The record can't be closed between BeginEnum and EndEnum here.
        std::lock_guard<std::mutex> lock(r->mu);
        rc = r->closed
                 ? uint16_t(ST_BAD_HANDLE)
                 : r->BeginEnum(c, c.u8(20), c.u8(21), c.u16(22), c.u32(24), c.u32(28), &token);
        if (rc == ST_OK) {
            HandleEntry e;
            e.kind = HandleKind::Enumeration;
            e.owner = c.client;
            e.record = r;
            e.value = token;
            const uint32_t h = handles().add(e);
            // Without a handle the client could never end the enumeration, so it is ended at once,
            // and the reply carries handle 0.
            if (h == 0) {
                r->EndEnum(token);
                rc = ST_NO_HANDLE;
            }
            // Up to here this was the record's own value, which now lives in the table entry. The
            // client gets the handle in its place.
            token = h;
        }
    }
    std::vector<uint8_t> reply = BeginReply(20);
    corekit::store_le32(reply, 16, uint32_t(token));
    FinishReply(c, rc, reply);
}

void OpEndEnum(Call& c) {
    if (!GetRequestOfLength(c, 24))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    // The handle is gone from here on, even if the record turns out closed or EndEnum fails.
    std::optional<HandleEntry> e = enumeration_of(c, r, c.u32(20), true);
    if (!e)
        return;
    std::lock_guard<std::mutex> lock(r->mu);
    SendStatusReply(c, r->closed ? uint16_t(ST_BAD_HANDLE) : r->EndEnum(e->value));
}

void OpReadEnum(Call& c) {
    if (!GetRequestOfLength(c, 26))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    std::optional<HandleEntry> e = enumeration_of(c, r, c.u32(20), false);
    if (!e)
        return;
    const uint16_t packet = c.port.max_packet_len(); // asked once: it looks the connection up
    const uint16_t room = packet > 24 ? uint16_t(packet - 24) : 0;
    // The entries follow a 24-byte header: with a packet of 1024, a wish for 2000 bytes becomes
    // 1000.
    const uint16_t maximum = std::min(c.u16(24), room);
    std::vector<uint8_t> reply = BeginReply(uint16_t(24 + maximum));
    uint16_t flags = 0, word = 0, count = 0, size = 0;
    uint16_t rc;
    {
        std::lock_guard<std::mutex> lock(r->mu);
        rc = r->closed
                 ? uint16_t(ST_BAD_HANDLE)
                 : r->ReadEnum(e->value, maximum, &flags, &word, &count, &size, reply.data() + 24);
    }
    // Multiplied in 32 bits: 300 entries of 300 bytes make 90000, where 16 bits would give 24464
    // and could pass the test below. A total above the buffer turns the answer into a failure.
    const uint32_t bytes = uint32_t(count) * size;
    if (rc == ST_OK && bytes > maximum)
        rc = ST_SERVER_FAILURE;
    corekit::store_le16(reply, 16, flags);
    corekit::store_le16(reply, 18, word);
    corekit::store_le16(reply, 20, count);
    corekit::store_le16(reply, 22, size);
    // A failing read sends the 24-byte header alone, with no entry bytes.
    reply.resize(24 + (rc == ST_OK ? bytes : 0));
    FinishReply(c, rc, reply);
}

} // namespace orvl::reqengine
