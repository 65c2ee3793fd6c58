// The tree of stored objects (opcodes 13 to 15, 38 and 41): delete, parent
// links, moving a folder and a unique child name.
#include "corekit/byteorder.h"
#include "reqengine/handlers.h"
#include "reqengine/objrecord.h"
#include "reqengine/security.h"

#include <cstring>

namespace orvl::reqengine {

namespace {

// The store writes names of at most this many bytes, terminator included.
constexpr size_t kNameSize = 48;

} // namespace

// Handlers for an object's place in the store. Each one checks the packet length, turns the handle
// at offset 16 into a record and runs the store operation through WithRecord, whose result becomes
// the reply's status. Linking or moving under a parent first asks ParentAllowed, so a refusal is
// answered before the store is touched.
void OpDeleteObject(Call& c) {
    if (!GetRequestOfLength(c, 20))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    SendStatusReply(c, WithRecord(*r, [&] { return r->DeleteObject(); }));
}

void OpSetParent(Call& c) {
    if (!GetRequestOfLength(c, 24))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    const uint16_t allowed = ParentAllowed(c, c.u32(20));
    if (allowed != ST_OK) {
        SendStatusReply(c, allowed);
        return;
    }
    SendStatusReply(c, WithRecord(*r, [&] { return r->SetParent(c.u32(20)); }));
}

void OpGetParent(Call& c) {
    if (!GetRequestOfLength(c, 20))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    uint32_t parent = 0;
    const uint16_t rc = WithRecord(*r, [&] { return r->GetParent(&parent); });
    std::vector<uint8_t> reply = BeginReply(20);
    corekit::store_le32(reply, 16, parent);
    // On a failed read the status goes out alone and the parent field is dropped, so the zero is
    // never taken for an answer.
    FinishReply(c, rc, reply);
}

void OpMoveFolder(Call& c) {
    if (!GetRequestOfLength(c, 30))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    const uint16_t allowed = ParentAllowed(c, c.u32(24));
    if (allowed != ST_OK) {
        SendStatusReply(c, allowed);
        return;
    }
    SendStatusReply(c,
                    WithRecord(*r, [&] { return r->MoveFolder(c.u32(20), c.u32(24), c.u16(28)); }));
}

void OpAcquireUniqueChildName(Call& c) {
    if (!GetRequestOfLength(c, 28))
        return;
    // The name must end within the packet and fit the store's name field.
    const size_t room = c.length - 28;
    const char* text = reinterpret_cast<const char*>(c.data + 28);
    const size_t len = strnlen(text, room);
    // strnlen returns room when no terminator lies in the packet; an exactly 28-byte request has
    // room 0 and is refused here too.
    if (len == room || len >= kNameSize) {
        SendStatusReply(c, ST_MALFORMED);
        return;
    }
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    // The longest accepted name is 47 bytes, and the zero fill terminates the copy.
    char name[kNameSize + 1] = {};
    std::memcpy(name, text, len);
    const uint16_t rc = WithRecord(*r, [&] {
        return r->AcquireUniqueChildName(name, c.u16(24), c.u16(20), c.u16(22), c.u16(26));
    });
    // Bounds the strlen below whatever the store wrote into the buffer.
    name[kNameSize - 1] = 0;
    const size_t out = strlen(name);
    // 18 bytes precede the name and one terminator follows: a 5-byte name makes 24 bytes, with the
    // name at 18 to 22 and the zero at 23.
    std::vector<uint8_t> reply = BeginReply(uint16_t(19 + out));
    std::memcpy(reply.data() + 18, name, out + 1);
    FinishReply(c, rc, reply);
}

} // namespace orvl::reqengine
