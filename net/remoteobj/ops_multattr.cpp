// Reading and writing several attributes in one request, spread over as
// many packets as the connection's largest payload needs (opcodes 21, 22).
#include "corekit/byteorder.h"
#include "remoteobj/internal.h"
#include "remoteobj/requests.h"

#include "osglue/boundary.h"

#include <new>
#include <vector>

using namespace orvl::remoteobj;
using orvl::corekit::load_le16;
using orvl::corekit::load_le32;

namespace {

// Spreads a list of attribute items over as many requests as the connection's payload limit
// demands. Both functions check the mode, obtain the limit and size their buffers, then loop: pack
// items from first onward, exchange, and take the object handle from the reply. Later packets
// address the object by that handle, in the mode follow_mode derives. If a later packet fails, the
// loop stops and the work of earlier packets is not undone. The constant is the part of the
// payload that items cannot use.
constexpr uint16_t kMultFixed = 26;

// The mode of every packet after the first: on the handle the first
// returned.
uint16_t follow_mode(uint16_t mode) {
    // For example 0x11 (open by id, close) becomes 0x12 (on handle, close); the close bit
    // survives.
    return uint16_t((mode & ~OBJ_MULT_OPEN_BY_ID) | OBJ_MULT_ON_HANDLE);
}

// Largest payload of a known connection: 1 for an unknown handle, 7 when
// no packet length is known or it leaves no room for an item.
uint16_t payload_of(OBJ_CONN_HANDLE c, uint16_t* max) {
    // The record is acquired only to tell an unknown handle from a missing packet length, and is
    // released before max_payload is given the handle.
    ObjConnection* rec = acquire(c);
    if (!rec)
        return OBJERR_BAD_HANDLE;
    release(rec);
    *max = max_payload(c);
    // This bound also keeps the callers' subtractions of 26 and 22 from wrapping below zero.
    if (*max < kMultFixed + wire::kItemHeaderSize)
        return OBJERR_LOCK;
    return OBJ_OK;
}

// Sizes a staging buffer; false when out of memory.
bool sized(std::vector<uint8_t>* buffer, size_t size) {
    // A failed resize throws, which must not escape the exported functions, so it becomes false
    // here.
    return orvl::osglue::guarded(
        [&]() -> bool {
            buffer->resize(size);
            return true;
        },
        [] { return false; });
}

} // namespace

extern "C" uint16_t NW_OVObjWriteMultAttr(OBJ_CONN_HANDLE c, uint16_t mode, uint32_t object,
                                          uint8_t access, uint8_t open_flags, ObjectHandle* handle,
                                          const OVObjWriteItem* items) {
    if (!(mode & (OBJ_MULT_OPEN_BY_ID | OBJ_MULT_ON_HANDLE)))
        return OBJERR_BAD_PARAMETER;
    uint16_t max = 0;
    if (uint16_t rc = payload_of(c, &max))
        return rc;
    // A maximum payload of 1024 leaves 998 bytes for packed items.
    const size_t room = max - kMultFixed;
    const size_t count = wire::count_write_items(items);
    // The whole list is checked before the first packet, so a bad item near the end cannot leave
    // earlier ones already written. Each item must fit a packet by itself, header included, or the
    // loop could not get past it.
    for (size_t i = 0; i < count; ++i) {
        if (size_t(items[i].length) + wire::kItemHeaderSize > room)
            return OBJERR_BAD_PARAMETER;
        if (items[i].length && !items[i].value && items[i].operation != OBJ_ATTR_DELETE)
            return OBJERR_BAD_PARAMETER;
    }
    std::vector<uint8_t> staging;
    if (!sized(&staging, room))
        return OBJERR_NO_MEMORY;

    size_t first = 0;
    uint16_t packet_mode = mode;
    uint16_t rc = OBJ_OK;
    // An empty list still sends one packet, so the open or close that the mode asks for takes
    // place.
    do {
        size_t used = 0;
        uint16_t packed = 0;
        size_t next =
            wire::pack_write_items(items, count, first, staging.data(), room, &used, &packed);
        // The close bit waits for the last packet, since the ones before it need the object open.
        // Mode 0x11 over two packets is sent as 0x01, then 0x12.
        uint16_t m = packet_mode;
        if (next < count)
            m &= uint16_t(~OBJ_MULT_CLOSE);
        wire::Request rq = req::mult_attr(OBJOP_WRITE_MULT_ATTR, m, object, access, open_flags,
                                          packed, staging.data(), uint32_t(used), nullptr, 0);
        rq.set_min_reply(wire::kHeaderSize); // a closed object answers the status only
        uint32_t h = 0;
        rc = exchange(c, rq, [&](const Reply& r) {
            // The handle occupies bytes 16 to 19; a shorter reply has none and counts as 0.
            h = r.got >= 20 ? load_le32(r.fixed, 16) : 0;
            return OBJ_OK;
        });
        if (rc != OBJ_OK)
            break;
        // Stored after each packet, so if a later one fails the caller still has the last handle
        // returned.
        if (handle)
            *handle = h;
        object = h;
        packet_mode = follow_mode(mode);
        first = next;
        if (first < count && h == 0) {
            rc = OBJERR_BAD_REPLY; // items remain but the object was not kept open
            break;
        }
    } while (first < count);
    return rc;
}

extern "C" uint16_t NW_OVObjReadMultAttr(OBJ_CONN_HANDLE c, uint16_t mode, uint32_t object,
                                         uint8_t access, uint8_t open_flags, ObjectHandle* handle,
                                         const OVObjReadItem* items) {
    if (!(mode & (OBJ_MULT_OPEN_BY_ID | OBJ_MULT_ON_HANDLE)))
        return OBJERR_BAD_PARAMETER;
    uint16_t max = 0;
    if (uint16_t rc = payload_of(c, &max))
        return rc;
    const size_t room = max - kMultFixed;
    // The reply's fixed part is the 16-byte header, the u32 handle and the u16 item count, 22
    // bytes in all.
    const size_t reply_room = max - 22u;
    std::vector<uint8_t> staging, reply;
    if (!sized(&staging, room) || !sized(&reply, reply_room))
        return OBJERR_NO_MEMORY;
    const size_t count = wire::count_read_items(items);

    size_t first = 0;
    uint16_t packet_mode = mode;
    uint16_t rc = OBJ_OK;
    do {
        size_t used = 0;
        uint16_t packed = 0;
        wire::pack_read_items(items, count, first, staging.data(), room, &used, &packed);
        wire::Request rq =
            req::mult_attr(OBJOP_READ_MULT_ATTR, packet_mode, object, access, open_flags, packed,
                           staging.data(), uint32_t(used), reply.data(), uint32_t(reply_room));
        uint32_t h = 0;
        wire::ReadDelivery delivered;
        rc = exchange(c, rq, [&](const Reply& r) {
            h = load_le32(r.fixed, 16);
            uint16_t returned = load_le16(r.fixed, 20);
            return wire::deliver_read_items(reply.data(), r.data_got, returned, items, first,
                                            packed, &delivered);
        });
        if (rc != OBJ_OK)
            break;
        // The object is closed here when a handle came back, and the result of that close is
        // ignored so that the caller sees OBJERR_REQUIRED_MISSING.
        if (delivered.required_missing) {
            if (h)
                NW_OVObjCloseObject(c, h);
            rc = OBJERR_REQUIRED_MISSING;
            break;
        }
        if (handle)
            *handle = h;
        object = h;
        packet_mode = follow_mode(mode);
        // Progress follows the items answered, not those packed: if 10 were packed and 6 answered,
        // the next packet starts at the seventh.
        first += delivered.answered;
        if (first < count && (delivered.answered == 0 || h == 0)) {
            rc = OBJERR_BAD_REPLY; // no progress, or the object is gone with items left
            break;
        }
    } while (first < count);
    return rc;
}
