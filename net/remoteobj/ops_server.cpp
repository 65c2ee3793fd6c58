// Requests about the server rather than one object: its server list, user
// names and types, indexing messages, the packet length (opcodes 24, 26,
// 27, 29 to 31 and 42).
#include "corekit/byteorder.h"
#include "remoteobj/internal.h"
#include "remoteobj/requests.h"

#include <algorithm>

using namespace orvl::remoteobj;
using orvl::corekit::load_le16;
using orvl::corekit::load_le32;

// Asks the server about itself and its users, and settles the packet length of a connection. Each
// function checks its pointers, builds one request and decodes fixed reply offsets inside the
// exchange lambda, mostly into locals that reach the caller after success. Two walks keep their
// position with the caller: the user enumeration replaces its resume value on each call, while the
// user name calls share the context that the first one returns.
extern "C" uint16_t NW_OVObjGetServerByIndex(OBJ_CONN_HANDLE c, uint16_t index,
                                             NosServerEntry* entry) {
    if (!entry)
        return OBJERR_BAD_PARAMETER;
    wire::Request rq = req::get_server_by_index(index);
    NosServerEntry e{};
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        wire::decode_server_entry(r.fixed.data() + 16, &e);
        return OBJ_OK;
    });
    // The server's status 0x8013, which is 0x8000 + 19, becomes a client code that ends a loop
    // over rising indexes. Other statuses pass through unchanged.
    if (rc == 0x8013)
        return OBJERR_NO_MORE_SERVERS;
    if (rc == OBJ_OK)
        *entry = e;
    return rc;
}

extern "C" uint16_t OVObjGetUserAttr(OBJ_CONN_HANDLE c, const char* server, const char* user,
                                     NosUserRecord* record) {
    if (!record)
        return OBJERR_BAD_PARAMETER;
    wire::Request rq = req::get_user_attr(server, user);
    uint8_t type = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        type = r.fixed[20];
        return OBJ_OK;
    });
    if (rc == OBJ_OK)
        record->user_type = type;
    return rc;
}

extern "C" uint16_t NW_OVObjEdmsRequest(OBJ_CONN_HANDLE c, const void* request,
                                        uint16_t request_length, void* reply, uint16_t reply_size,
                                        uint16_t* reply_length) {
    // The request bytes are required; a null reply is accepted only with reply_size 0.
    if (request_length == 0 || !request || (reply_size && !reply))
        return OBJERR_BAD_PARAMETER;
    wire::Request rq = req::edms_request(request, request_length, reply, reply_size);
    uint16_t len = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        return wire::parse_length_reply(r.fixed.data(), r.data_got, &len);
    });
    if (rc == OBJ_OK && reply_length)
        *reply_length = len;
    return rc;
}

extern "C" uint16_t NW_OVObjNetUserEnum(OBJ_CONN_HANDLE c, uint32_t word1, uint32_t word2,
                                        uint32_t* resume, void* buffer, uint32_t buffer_size,
                                        uint32_t* out1, uint32_t* out2) {
    // resume is both input and output: its value goes into the request and is replaced by the one
    // to pass next time.
    if (!resume || (buffer_size && !buffer))
        return OBJERR_BAD_PARAMETER;
    // One frame carries at most 64 KiB: post no more than fits behind the reply.
    uint32_t posted = std::min<uint32_t>(buffer_size, 0xFFFFu - 32u);
    // A caller's buffer of 100000 bytes is posted as 65503; smaller buffers up to that size are
    // posted whole.
    wire::Request rq = req::net_user_enum(word1, word2, *resume, buffer, posted);
    uint32_t a = 0, b = 0, next = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        a = load_le32(r.fixed, 16);
        b = load_le32(r.fixed, 20);
        next = load_le32(r.fixed, 24);
        return OBJ_OK;
    });
    // Returning here leaves *resume as it was, so the same step can be asked for again.
    if (rc != OBJ_OK)
        return rc;
    *resume = next;
    if (out1)
        *out1 = a;
    if (out2)
        *out2 = b;
    return OBJ_OK;
}

extern "C" uint16_t OVObjGetFirstUserName(OBJ_CONN_HANDLE c, const char* server, char* name,
                                          uint16_t size, uint32_t* context) {
    if (!name || size == 0 || !context)
        return OBJERR_BAD_PARAMETER;
    wire::Request rq = req::get_first_user_name(server);
    uint32_t ctx = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        ctx = load_le32(r.fixed, 20);
        // The name field takes 64 bytes from offset 28, behind the context at 20. It is copied
        // straight into the caller's buffer, whereas the context waits for the result of the
        // exchange.
        wire::copy_name(name, size, r.fixed.data() + 28, 64);
        return OBJ_OK;
    });
    if (rc == OBJ_OK)
        *context = ctx;
    return rc;
}

// The context comes by value and no new one is returned, so the same number serves for each
// following name.
extern "C" uint16_t OVObjGetNextUserName(OBJ_CONN_HANDLE c, uint32_t context, char* name,
                                         uint16_t size) {
    if (!name || size == 0)
        return OBJERR_BAD_PARAMETER;
    wire::Request rq = req::get_next_user_name(context);
    return exchange(c, rq, [&](const Reply& r) {
        // This reply has its name field at offset 24, not at 28 as in the reply to the first call.
        wire::copy_name(name, size, r.fixed.data() + 24, 64);
        return OBJ_OK;
    });
}

extern "C" uint16_t OVObjNegoPacketLen(OBJ_CONN_HANDLE c) {
    ObjConnection* rec = acquire(c);
    if (!rec)
        return OBJERR_BAD_HANDLE;
    // Only the transport pointer is needed from the record, which is released before the exchange
    // on the same handle.
    NetConnection* net = rec->net;
    release(rec);
    uint16_t proposed = NetGetMaxPacketLen(net);
    // Zero means there is no length to propose, so nothing is sent.
    if (proposed == 0)
        return OBJERR_BAD_PARAMETER;
    wire::Request rq = req::nego_packet_len(proposed);
    uint16_t agreed = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        agreed = load_le16(r.fixed, 16);
        return OBJ_OK;
    });
    if (rc != OBJ_OK)
        return rc;
    // A length of 0 is unusable and is refused before it reaches the transport. Otherwise the
    // smaller value is set: with 4096 proposed, an answer of 1024 sets 1024 and an answer of 8192
    // sets 4096.
    if (agreed == 0)
        return OBJERR_TRANSPORT;
    // The server may only lower what was proposed.
    return NetSetMaxPacketLen(net, std::min(agreed, proposed));
}
