// OpenObject, CloseObject, attributes, SignalEvent and GetId (opcodes 3 to
// 7 and 12), and the object handles behind them.
#include "corekit/byteorder.h"
#include "reqengine/handlers.h"
#include "reqengine/handletab.h"
#include "reqengine/objrecord.h"
#include "reqengine/serverstate.h"

#include "remoteobj/objids.h"

#include <algorithm>

namespace orvl::reqengine {

namespace {

// The session of an object handle ended: the record is dropped.
void drop_object_handle(uint32_t handle) {
    // Taking the entry comes first: only one of this function and CloseObjectHandle gets it.
    std::optional<HandleEntry> e = handles().take_any(handle);
    if (!e || !e->record)
        return;
    // The enumerations go with their object; otherwise their handles would stay in the table and
    // keep the record alive.
    for (auto& [h, en] : handles().take_enumerations(e->record.get()))
        (void)h;
    std::lock_guard<std::mutex> lock(e->record->mu);
    // Tested and set under the mutex, so Drop doesn't follow a close that came first.
    if (!e->record->closed) {
        e->record->closed = true;
        e->record->Drop();
    }
}

} // namespace

// Makes a record of the fitting kind, then a handle for it. `*handle` is written only on success,
// so callers set it to 0 beforehand.
uint16_t OpenObjectRecord(Call& c, uint8_t mode, uint8_t cls, uint32_t id, uint32_t parameter,
                          uint8_t access, uint8_t deny, uint32_t* handle) {
    if (cls == OBJ_CLASS_ANY)
        cls = ObjIdClass(id);
    std::shared_ptr<ObjectRecord> r;
    uint16_t rc = ST_OK;
    // Only mode 1 with no id and no parameter is accepted for this class.
    if (cls == OBJ_CLASS_CLIENT) {
        if (mode != 1 || id != 0 || parameter != 0)
            return ST_MALFORMED;
        r = NewRegistrationRecord(c, access, deny);
    } else if (cls == OBJ_CLASS_SERVER) {
        if (parameter != 0 || access == 0 || (mode != 1 && mode != 2))
            return ST_MALFORMED;
        // Mode 1 stands for the server's fixed id and ignores the one given; mode 2 uses the
        // caller's.
        rc = NewServerRecord(c, mode == 1 ? kServerObjectId : id, &r);
    } else if (cls == OBJ_CLASS_STREAM_JOB) {
        rc = NewStreamRecord(c, mode, id, parameter, &r);
    } else {
        rc = NewStoreRecord(c, mode, cls, id, parameter, access, deny, &r);
    }
    if (rc != ST_OK)
        return rc;
    HandleEntry e;
    e.kind = HandleKind::Object;
    e.owner = c.client;
    e.record = r;
    const uint32_t h = handles().add(e);
    // A handle is usable only when it is both in the table and attached to the port, which calls
    // drop_object_handle at the session's end. If either fails, the record is closed here, as no
    // handle would be left to close it by.
    if (h == 0 || c.port.attach(h, drop_object_handle) != 0) {
        if (h)
            handles().take_any(h);
        std::lock_guard<std::mutex> lock(r->mu);
        r->closed = true;
        r->Close(c);
        return ST_NO_HANDLE;
    }
    *handle = h;
    return ST_OK;
}

// Takes the handle first, so a second close of it gets ST_BAD_HANDLE. The caller must not hold the
// record's mutex, which is locked below and isn't recursive.
uint16_t CloseObjectHandle(Call& c, uint32_t handle) {
    std::optional<HandleEntry> e = handles().take(handle, HandleKind::Object, c.client);
    if (!e)
        return ST_BAD_HANDLE;
    // Detached so that the end of the session doesn't come back for this handle.
    c.port.remove(handle);
    for (auto& [h, en] : handles().take_enumerations(e->record.get()))
        (void)h;
    std::lock_guard<std::mutex> lock(e->record->mu);
    if (e->record->closed)
        return ST_BAD_HANDLE;
    e->record->closed = true;
    return e->record->Close(c);
}

std::shared_ptr<ObjectRecord> ObjectFromHandle(Call& c, uint32_t handle) {
    // A record already found for this request is moved out, so it serves one call; a second call
    // goes to the table.
    if (c.found && c.found_handle == handle)
        return std::move(c.found);
    std::optional<HandleEntry> e = handles().get(handle, HandleKind::Object, c.client);
    if (!e || !e->record || e->record->tag != kRecordTag) {
        // The reply is sent here, so a caller that gets null must return without sending another.
        SendStatusReply(c, ST_BAD_HANDLE);
        return nullptr;
    }
    return e->record;
}

void OpOpenObject(Call& c) {
    if (!GetRequestOfLength(c, 28))
        return;
    uint32_t h = 0;
    const uint16_t rc =
        OpenObjectRecord(c, c.u8(16), c.u8(17), c.u32(18), c.u32(22), c.u8(26), c.u8(27), &h);
    // A failed open sends the same 20 bytes, with handle 0.
    std::vector<uint8_t> reply = BeginReply(20);
    corekit::store_le32(reply, 16, h);
    FinishReply(c, rc, reply);
}

void OpCloseObject(Call& c) {
    if (!GetRequestOfLength(c, 20))
        return;
    SendStatusReply(c, CloseObjectHandle(c, c.u32(16)));
}

void OpWriteAttribute(Call& c) {
    if (!GetRequestOfLength(c, 32))
        return;
    const uint16_t length = c.u16(30);
    // The value starts at 32, so 10 bytes of it need a packet of 42.
    if (uint32_t(32) + length > c.length) {
        SendStatusReply(c, ST_MALFORMED);
        return;
    }
    auto r = ObjectFromHandle(c, c.u32(18));
    if (!r)
        return;
    const uint16_t rc = WithRecord(*r, [&] {
        return r->WriteAttribute(c, c.u8(16), c.u8(17), c.u32(22), c.u32(26), length, c.data + 32);
    });
    SendStatusReply(c, rc);
}

// Replies up to this size are made on the stack.
constexpr size_t kSmallReply = 256;

void OpReadAttribute(Call& c) {
    if (!GetRequestOfLength(c, 30))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    const uint32_t id = c.u32(20), index = c.u32(24);
    const uint16_t packet = c.port.max_packet_len(); // asked once: it looks the connection up
    const uint16_t room = packet > 27 ? uint16_t(packet - 27) : 0;
    const uint16_t maximum = std::min(c.u16(28), room);
    // A short reply is made on the stack: no heap memory per read.
    uint8_t small[kSmallReply] = {};
    std::vector<uint8_t> large;
    uint8_t* reply = small;
    // A maximum of 229 makes exactly 256 bytes and stays on the stack; 230 goes to the heap.
    // `reply` then points into `large`, which must not be resized afterwards.
    if (27u + maximum > kSmallReply) {
        large = BeginReply(uint16_t(27 + maximum));
        reply = large.data();
    }
    uint16_t length = 0;
    uint8_t type = 0;
    const uint16_t rc = WithRecord(
        *r, [&] { return r->ReadAttribute(c, id, index, maximum, &length, &type, reply + 27); });
    // Cut to the space offered, so the reply never claims or sends bytes beyond the buffer.
    length = std::min(length, maximum);
    corekit::store_le32({reply + 16, 4}, 0, id);
    corekit::store_le32({reply + 20, 4}, 0, index);
    corekit::store_le16({reply + 24, 2}, 0, length);
    reply[26] = type;
    FinishReply(c, rc, reply, uint16_t(27 + length));
}

void OpSignalEvent(Call& c) {
    if (!GetRequestOfLength(c, 28))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    // The two words at 20 and 24 go to the record as they came; what it returns is the whole
    // answer.
    SendStatusReply(c, WithRecord(*r, [&] { return r->SignalEvent(c, c.u32(20), c.u32(24)); }));
}

void OpGetId(Call& c) {
    if (!GetRequestOfLength(c, 20))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    // Stays 0 if the record sets no id, and is sent with any status.
    uint32_t id = 0;
    const uint16_t rc = WithRecord(*r, [&] { return r->GetId(c, &id); });
    std::vector<uint8_t> reply = BeginReply(20);
    corekit::store_le32(reply, 16, id);
    FinishReply(c, rc, reply);
}

} // namespace orvl::reqengine
