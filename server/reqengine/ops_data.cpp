// Data contexts of stored objects (opcodes 8 to 11, 23 and 28): page data
// read and written in blocks.
#include "corekit/byteorder.h"
#include "reqengine/handlers.h"
#include "reqengine/objrecord.h"

#include <algorithm>

namespace orvl::reqengine {

// Passes page-data requests to the stored object that a handle names and sends back what the
// object answers. Each handler checks the request's length, finds the record through
// ObjectFromHandle, which has already replied when it returns null, and then calls the record
// through WithRecord. Handlers whose requests carry data compare the claimed length with the
// packet before they look the record up. No state is kept here between requests.
void OpSetDataContext(Call& c) {
    if (!GetRequestOfLength(c, 32))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    SendStatusReply(
        c, WithRecord(*r, [&] { return r->SetDataContext(c.u32(20), c.u32(24), c.u32(28)); }));
}

void OpEndDataContext(Call& c) {
    if (!GetRequestOfLength(c, 20))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    SendStatusReply(c, WithRecord(*r, [&] { return r->EndDataContext(); }));
}

void OpWriteData(Call& c) {
    if (!GetRequestOfLength(c, 22))
        return;
    const uint16_t length = c.u16(20);
    // The data follows a fixed part of 22 bytes, so a length of 100 needs a packet of at least
    // 122. The sum is 32 bits wide: 65530 gives 65552, not a wrapped 16.
    if (uint32_t(22) + length > c.length) {
        SendStatusReply(c, ST_MALFORMED);
        return;
    }
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    SendStatusReply(c, WithRecord(*r, [&] { return r->WriteData(length, c.data + 22); }));
}

void OpReadData(Call& c) {
    if (!GetRequestOfLength(c, 22))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    const uint16_t p = c.port.max_packet_len();
    // With a packet maximum of 1024, a wish for 4096 bytes is cut to 1004. A maximum of 20 or less
    // gives 0, since the subtraction would otherwise wrap.
    const uint16_t maximum = std::min<uint16_t>(c.u16(20), p > 20 ? uint16_t(p - 20) : 0);
    std::vector<uint8_t> reply = BeginReply(uint16_t(20 + maximum));
    uint16_t end = 0, length = 0;
    const uint16_t rc =
        WithRecord(*r, [&] { return r->ReadData(maximum, &end, &length, reply.data() + 20); });
    corekit::store_le16(reply, 16, end);
    corekit::store_le16(reply, 18, length);
    reply.resize(20 + length);
    FinishReply(c, rc, reply);
}

void OpDeleteData(Call& c) {
    if (!GetRequestOfLength(c, 32))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    SendStatusReply(c,
                    WithRecord(*r, [&] { return r->DeleteData(c.u32(20), c.u32(24), c.u32(28)); }));
}

void OpGetDataContext(Call& c) {
    if (!GetRequestOfLength(c, 20))
        return;
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    // The record fills the 28 bytes from offset 18 itself. All 46 bytes go out whatever the
    // status.
    std::vector<uint8_t> reply = BeginReply(46);
    const uint16_t rc = WithRecord(*r, [&] { return r->GetDataContext(reply.data() + 18); });
    FinishReply(c, rc, reply);
}

// Stream data goes to stream jobs (class 15); no other class offers it.
void OpWriteStreamData(Call& c) {
    if (!GetRequestOfLength(c, 26))
        return;
    const uint16_t length = c.u16(20);
    if (uint32_t(26) + length > c.length) {
        SendStatusReply(c, ST_MALFORMED);
        return;
    }
    auto r = ObjectFromHandle(c, c.u32(16));
    if (!r)
        return;
    // Starts at 0 and is sent with every status, so a refused write still tells the client a
    // count.
    uint16_t taken = 0;
    const uint16_t rc =
        WithRecord(*r, [&] { return r->WriteStreamData(length, c.u32(22), c.data + 26, &taken); });
    std::vector<uint8_t> reply = BeginReply(18);
    corekit::store_le16(reply, 16, taken);
    FinishReply(c, rc, reply);
}

} // namespace orvl::reqengine
