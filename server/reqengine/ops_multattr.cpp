// WriteMultAttr and ReadMultAttr (opcodes 21 and 22): several attributes
// of one object in one request, with an open before and a close after.
#include "corekit/byteorder.h"
#include "reqengine/handlers.h"
#include "reqengine/objrecord.h"

#include "remoteobj/objids.h"

#include <algorithm>

namespace orvl::reqengine {

namespace {

// Writes or reads several attributes of one object in a single request. The flags choose how the
// object is reached, by opening it or by a handle the client holds, and whether it is closed at
// the end. Both handlers check the request's layout before handle_of may open anything, then work
// through the items under the record's mutex. They let go of that mutex before CloseObjectHandle,
// which locks it itself.
enum : uint16_t { kOpenFirst = 0x01, kOnHandle = 0x02, kCloseAtEnd = 0x10 };

// The handle the request names (opening it first with bit 0); 0 and the
// status when there is none.
uint16_t handle_of(Call& c, uint32_t* handle, bool* opened) {
    const uint16_t flags = c.u16(16);
    const uint32_t word = c.u32(18);
    *opened = false;
    // Opening wins when both bits are set. The word at 18 is then an object id, from which the
    // class is derived; with the other bit it is the handle.
    if (flags & kOpenFirst) {
        const uint16_t rc =
            OpenObjectRecord(c, 2, ObjIdClass(word), word, 0, c.u8(22), c.u8(23), handle);
        *opened = rc == ST_OK;
        return rc;
    }
    if (flags & kOnHandle) {
        *handle = word;
        // The handle isn't checked here; record_of does that and answers a bad one itself.
        return ST_OK;
    }
    return ST_MALFORMED;
}

std::shared_ptr<ObjectRecord> record_of(Call& c, uint32_t handle) {
    return ObjectFromHandle(c, handle);
}

} // namespace

void OpWriteMultAttr(Call& c) {
    if (!GetRequestOfLength(c, 26))
        return;
    const uint16_t count = c.u16(24);
    // Every item must lie within what arrived before anything is done.
    uint32_t at = 26;
    for (uint16_t i = 0; i < count; ++i) {
        // The 12-byte item head is tested first, so the length at offset 2 is read only when it
        // lies in the packet. Values of 8 and 0 bytes move `at` from 26 to 46 and then 58, the
        // least length such a request may have.
        if (at + 12 > c.length || at + 12 + c.u16(at + 2) > c.length) {
            SendStatusReply(c, ST_MALFORMED);
            return;
        }
        at += 12 + c.u16(at + 2);
    }
    uint32_t handle = 0;
    bool opened = false;
    uint16_t rc = handle_of(c, &handle, &opened);
    if (rc != ST_OK) {
        SendStatusReply(c, rc);
        return;
    }
    auto r = record_of(c, handle);
    if (!r)
        return;
    at = 26;
    {
        std::lock_guard<std::mutex> lock(r->mu);
        // One transaction for the request's writes (those done before a
        // refused one are kept, as each alone would be).
        r->BeginWrites();
        // Stops at the first refused item; the later ones aren't tried.
        for (uint16_t i = 0; i < count && rc == ST_OK; ++i) {
            const uint8_t* p = c.data + at;
            rc = r->closed ? uint16_t(ST_BAD_HANDLE)
                           : r->WriteAttribute(c, p[0], p[1], corekit::load_le32({p, 8}, 4),
                                               corekit::load_le32({p, 12}, 8),
                                               corekit::load_le16({p, 4}, 2), p + 12);
            at += 12 + corekit::load_le16({p, 4}, 2);
        }
        // Runs after a refused write too, to match BeginWrites. Its status counts only if every
        // write succeeded, so the first error isn't hidden.
        const uint16_t stored = r->EndWrites();
        if (rc == ST_OK)
            rc = stored;
    }
    // A failed write closes the handle even without the close bit, and also when the client had
    // opened it earlier. The write's error is reported before that of the close.
    if ((c.u16(16) & kCloseAtEnd) || rc != ST_OK) {
        const uint16_t closed = CloseObjectHandle(c, handle);
        SendStatusReply(c, rc != ST_OK ? rc : closed);
        return;
    }
    std::vector<uint8_t> reply = BeginReply(20);
    corekit::store_le32(reply, 16, handle);
    FinishReply(c, ST_OK, reply);
}

void OpReadMultAttr(Call& c) {
    if (!GetRequestOfLength(c, 26))
        return;
    const uint16_t count = c.u16(24);
    if (uint32_t(26) + uint32_t(count) * 12 > c.length) {
        SendStatusReply(c, ST_MALFORMED);
        return;
    }
    const uint16_t flags = c.u16(16);
    // A packet maximum too small for any reply is refused before an object
    // is opened for the request (it would be left open, its handle unsent).
    const uint16_t p = c.port.max_packet_len();
    if (p < 64) {
        SendStatusReply(c, ST_MALFORMED);
        return;
    }
    uint32_t handle = 0;
    bool opened = false;
    uint16_t rc = handle_of(c, &handle, &opened);
    if (rc != ST_OK) {
        SendStatusReply(c, rc);
        return;
    }
    auto r = record_of(c, handle);
    if (!r)
        return;
    std::vector<uint8_t> reply = BeginReply(p);
    // The largest value that fits behind the 22-byte reply head and one 12-byte item head, so a
    // first item can fill the packet exactly: 22 + 12 + 30 = 64 for the smallest packet.
    std::vector<uint8_t> scratch(p - 34);
    uint32_t off = 22;
    uint16_t returned = 0;
    {
        std::lock_guard<std::mutex> lock(r->mu);
        for (uint16_t i = 0; i < count; ++i) {
            // With a packet of 1024, no new item starts once `off` exceeds 990. An error item,
            // which has no size test of its own, therefore fits.
            if (off + 12 > uint32_t(p) - 22)
                break;
            const uint8_t* item = c.data + 26 + 12 * i;
            const uint32_t id = corekit::load_le32({item, 8}, 4),
                           index = corekit::load_le32({item, 12}, 8);
            uint16_t len = 0;
            uint8_t type = 0;
            const uint16_t st = r->closed ? uint16_t(ST_BAD_HANDLE)
                                          : r->ReadAttribute(c, id, index, uint16_t(scratch.size()),
                                                             &len, &type, scratch.data());
            uint8_t* out = reply.data() + off;
            // A failed read becomes an item with 0 in its first byte and no value, and the loop
            // goes on. The reply's status doesn't show it.
            if (st != ST_OK) {
                out[0] = 0;
                out[1] = 0;
                corekit::store_le16({out, 4}, 2, 0);
                corekit::store_le32({out, 8}, 4, id);
                corekit::store_le32({out, 12}, 8, index);
                off += 12;
                ++returned;
                continue;
            }
            len = std::min<uint16_t>(len, uint16_t(scratch.size()));
            // The value was read but doesn't fit, so it is dropped and not counted.
            if (off + 12 + len > p)
                break;
            out[0] = 0x02;
            out[1] = type;
            corekit::store_le16({out, 4}, 2, len);
            corekit::store_le32({out, 8}, 4, id);
            corekit::store_le32({out, 12}, 8, index);
            std::copy(scratch.begin(), scratch.begin() + len, out + 12);
            off += 12 + len;
            ++returned;
        }
    }
    uint32_t reply_handle = handle;
    // Closed only when every item was answered. Otherwise the open handle goes back, and the
    // client sees from the smaller count where the reply stopped.
    if ((flags & kCloseAtEnd) && returned == count) {
        rc = CloseObjectHandle(c, handle);
        reply_handle = 0;
    }
    corekit::store_le32(reply, 16, reply_handle);
    corekit::store_le16(reply, 20, returned);
    reply.resize(off);
    FinishReply(c, rc, reply);
}

} // namespace orvl::reqengine
