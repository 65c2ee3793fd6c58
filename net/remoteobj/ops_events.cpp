// Event registrations and the extended function (opcodes 19 and 20).
#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "remoteobj/internal.h"
#include "remoteobj/requests.h"

#include <new>
#include <span>
#include <vector>

using namespace orvl::remoteobj;
using orvl::corekit::load_le16;
using orvl::corekit::load_le32;
using orvl::corekit::store_le16;
using orvl::corekit::store_le32;

namespace {

// Registers, ends or queries event registrations in one exchange, and sends the extended function.
// event_func turns the caller's array into little-endian bytes, lets the reply's handles arrive in
// a byte vector and decodes them into the caller's array once the reply was accepted. Its exported
// wrapper turns a failed allocation into a result code. The extended function needs no staging:
// the caller's own data and reply buffers go into the request.
uint16_t event_func(OBJ_CONN_HANDLE c, uint16_t function, uint16_t count, const void* entries,
                    uint16_t* returned, uint32_t* handles) {
    if (count == 0 || function < OBJ_EVENT_REGISTER || function > OBJ_EVENT_QUERY)
        return OBJERR_BAD_PARAMETER;
    const bool sends = function != OBJ_EVENT_QUERY;
    const bool receives = function != OBJ_EVENT_UNREGISTER;
    // Register needs both arrays, unregister only entries, and query only handles; the unused
    // pointer may be null.
    if ((sends && !entries) || (receives && !handles))
        return OBJERR_BAD_PARAMETER;
    // Keys and handles go out field by field; handles come back as bytes. A
    // short unregister is packed on the stack and sent from the request
    // itself, so that ending registrations needs no memory.
    std::vector<uint8_t> out;
    std::vector<uint8_t> in;
    uint8_t few[wire::kInlineData];
    std::span<const uint8_t> sent;
    // Widening count before the multiplication keeps the byte size exact; 16 handles take 64
    // bytes. Whatever does not fit in few goes through the vector below.
    if (function == OBJ_EVENT_UNREGISTER && size_t(count) * 4 <= sizeof few) {
        const auto* regs = static_cast<const uint32_t*>(entries);
        for (uint16_t i = 0; i < count; ++i)
            store_le32(few, i * 4u, regs[i]);
        sent = {few, size_t(count) * 4};
    } else {
        if (function == OBJ_EVENT_REGISTER) {
            const auto* keys = static_cast<const OVObjEventKey*>(entries);
            out.resize(size_t(count) * 10);
            for (uint16_t i = 0; i < count; ++i) {
                // Key i fills bytes 10i to 10i + 9, so key 1 has its kind at 10, object at 12 and
                // cls at 16. The struct cannot be copied whole, because alignment normally pads it
                // after kind.
                store_le16(out, i * 10u, keys[i].kind);
                store_le32(out, i * 10u + 2, keys[i].object);
                store_le32(out, i * 10u + 6, keys[i].cls);
            }
        } else if (function == OBJ_EVENT_UNREGISTER) {
            const auto* regs = static_cast<const uint32_t*>(entries);
            out.resize(size_t(count) * 4);
            for (uint16_t i = 0; i < count; ++i)
                store_le32(out, i * 4u, regs[i]);
        }
        if (receives)
            in.resize(size_t(count) * 4);
        sent = out;
    }
    // A query sends an empty span and an unregister posts an empty reply vector, so their sizes
    // are 0 here.
    wire::Request rq = req::event_func(function, count, sent.data(), uint32_t(sent.size()),
                                       in.data(), uint32_t(in.size()));
    uint16_t n = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        return wire::parse_event_reply(r.fixed.data(), r.data_got, count, function, &n);
    });
    if (rc != OBJ_OK)
        return rc;
    // The vector holds count handles, so this loop depends on n not exceeding count;
    // parse_event_reply is given count for that reason.
    if (receives) {
        for (uint16_t i = 0; i < n; ++i)
            handles[i] = load_le32(in, i * 4u);
    }
    if (returned)
        *returned = n;
    return OBJ_OK;
}

} // namespace

// Out of memory anywhere in the call answers OBJERR_NO_MEMORY.
extern "C" uint16_t NW_OVObjEventFunc(OBJ_CONN_HANDLE c, uint16_t function, uint16_t count,
                                      const void* entries, uint16_t* returned, uint32_t* handles) {
    // The vectors in event_func can throw, and an exception must not leave a function with a C
    // interface; the second lambda supplies the code returned instead.
    return orvl::osglue::guarded(
        [&] { return event_func(c, function, count, entries, returned, handles); },
        [] { return uint16_t(OBJERR_NO_MEMORY); });
}

extern "C" uint16_t NW_OVObjExtendedFunc(OBJ_CONN_HANDLE c, uint16_t function, uint16_t argument,
                                         uint16_t length, const void* data, uint16_t reply_size,
                                         uint16_t* result, void* reply) {
    // The data block is required, while a caller that expects no reply bytes may pass reply_size 0
    // and a null reply.
    if (length == 0 || !data || (reply_size && !reply))
        return OBJERR_BAD_PARAMETER;
    wire::Request rq = req::extended_func(function, argument, length, data, reply_size, reply);
    uint16_t word = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        // The result word is the first field behind the 16-byte header; any further reply bytes go
        // to the caller's reply buffer.
        word = load_le16(r.fixed, 16);
        return OBJ_OK;
    });
    if (rc == OBJ_OK && result)
        *result = word;
    return rc;
}
