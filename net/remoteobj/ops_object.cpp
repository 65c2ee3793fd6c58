// Operations on one object: open, close, attributes, events, id, delete and
// parent (opcodes 3 to 7 and 12 to 15).
#include "corekit/byteorder.h"
#include "remoteobj/internal.h"
#include "remoteobj/requests.h"

using namespace orvl::remoteobj;
using orvl::corekit::load_le32;

namespace {

// Runs a request whose reply carries one u32 at offset 16.
uint16_t exchange_u32(OBJ_CONN_HANDLE c, wire::Request rq, uint32_t* out) {
    uint32_t value = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        value = load_le32(r.fixed, 16);
        return OBJ_OK;
    });
    // The local keeps the caller's output unchanged when the exchange fails. The pointer itself is
    // not checked here, so every caller must refuse null first.
    if (rc == OBJ_OK)
        *out = value;
    return rc;
}

} // namespace

extern "C" uint16_t NW_OVObjOpenObject(OBJ_CONN_HANDLE c, ObjectHandle* handle, uint8_t mode,
                                       uint8_t cls, ObjectId id, uint32_t filter, uint8_t access,
                                       uint8_t open_flags) {
    if (!handle)
        return OBJERR_BAD_PARAMETER;
    // The new handle is the single u32 of the reply. Whoever receives it is responsible for
    // closing it with NW_OVObjCloseObject.
    return exchange_u32(c, req::open_object(mode, cls, id, filter, access, open_flags), handle);
}

// Also called by NW_OVObjReadMultAttr, to give up an object whose required attribute is missing.
extern "C" uint16_t NW_OVObjCloseObject(OBJ_CONN_HANDLE c, ObjectHandle handle) {
    wire::Request rq = req::close_object(handle);
    return exchange(c, rq);
}

extern "C" uint16_t NW_OVObjWriteAttribute(OBJ_CONN_HANDLE c, ObjectHandle handle,
                                           uint8_t operation, uint8_t type, uint32_t attribute,
                                           uint32_t index, uint16_t length, const void* value) {
    // Operations 1 and 2 need value bytes; others, such as OBJ_ATTR_DELETE (3), may come with
    // length 0.
    if (length == 0 && (operation == 1 || operation == 2))
        return OBJERR_BAD_PARAMETER;
    wire::Request rq =
        req::write_attribute(handle, operation, type, attribute, index, length, value);
    return exchange(c, rq);
}

extern "C" uint16_t NW_OVObjReadAttribute(OBJ_CONN_HANDLE c, ObjectHandle handle,
                                          uint32_t attribute, uint32_t index, uint16_t buffer_size,
                                          uint8_t* type, uint16_t* length, void* buffer) {
    // The value goes through the caller's buffer, while type and length are decoded into locals
    // and handed out only on success.
    wire::Request rq = req::read_attribute(handle, attribute, index, buffer_size, buffer);
    uint8_t t = 0;
    uint16_t len = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        uint16_t code =
            wire::parse_read_attribute(r.fixed.data(), r.data_got, buffer_size, &t, &len);
        // This has to follow the parse, which sets t and len. Values of other types get no
        // terminator, so the length output is what tells the caller where they end.
        if (code == OBJ_OK && t == OV_TYPE_STRING)
            wire::terminate_text(static_cast<char*>(buffer), buffer_size, len);
        return code;
    });
    if (rc != OBJ_OK)
        return rc;
    if (type)
        *type = t;
    if (length)
        *length = len;
    return OBJ_OK;
}

extern "C" uint16_t NW_OVObjSignalEvent(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t event,
                                        uint32_t parameter) {
    wire::Request rq = req::signal_event(handle, event, parameter);
    return exchange(c, rq);
}

extern "C" uint16_t NW_OVObjGetId(OBJ_CONN_HANDLE c, ObjectHandle handle, ObjectId* id) {
    if (!id)
        return OBJERR_BAD_PARAMETER;
    // An id reply has the same shape as an open reply, one u32 behind the header, so the helper is
    // shared.
    return exchange_u32(c, req::get_id(handle), id);
}

extern "C" uint16_t NW_OVObjDeleteObject(OBJ_CONN_HANDLE c, ObjectHandle handle) {
    wire::Request rq = req::delete_object(handle);
    return exchange(c, rq);
}

// handle names an open object while parent is an object id. Both are 32-bit numbers, so the
// compiler does not notice when they are mixed up.
extern "C" uint16_t NW_OVObjSetParent(OBJ_CONN_HANDLE c, ObjectHandle handle, ObjectId parent) {
    wire::Request rq = req::set_parent(handle, parent);
    return exchange(c, rq);
}

extern "C" uint16_t NW_OVObjGetParent(OBJ_CONN_HANDLE c, ObjectHandle handle, ObjectId* parent) {
    if (!parent)
        return OBJERR_BAD_PARAMETER;
    // The result is an id, not a handle; to work on the parent, open it first with
    // NW_OVObjOpenObject and OBJ_OPEN_BY_ID.
    return exchange_u32(c, req::get_parent(handle), parent);
}
