// Enumerations of an object's children or of attribute keys (opcodes 16
// to 18).
#include "corekit/byteorder.h"
#include "remoteobj/internal.h"
#include "remoteobj/requests.h"

using namespace orvl::remoteobj;
using orvl::corekit::load_le32;

// Walks a server-side enumeration on an open object: begin yields an enumeration number, reads
// hand it back together with the object handle, and end gives it up. Each call builds one request
// and passes it to exchange, whose lambda decodes the reply into locals. The caller's number and
// word outputs are copied from those locals only after OBJ_OK, so a failed call leaves them as
// they were.
extern "C" uint16_t NW_OVObjBeginEnum(OBJ_CONN_HANDLE c, ObjectHandle handle, uint8_t kind,
                                      uint8_t cls, uint16_t key_form, uint32_t attribute,
                                      uint32_t key_value, uint32_t* enumeration) {
    if (!enumeration)
        return OBJERR_BAD_PARAMETER;
    wire::Request rq = req::begin_enum(handle, kind, cls, key_form, attribute, key_value);
    uint32_t e = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        e = load_le32(r.fixed, 16);
        return OBJ_OK;
    });
    if (rc == OBJ_OK)
        *enumeration = e;
    return rc;
}

extern "C" uint16_t NW_OVObjEndEnum(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t enumeration) {
    wire::Request rq = req::end_enum(handle, enumeration);
    return exchange(c, rq);
}

extern "C" uint16_t NW_OVObjReadEnum(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t enumeration,
                                     uint16_t buffer_size, uint16_t* flags, uint16_t* word,
                                     uint16_t* count, uint16_t* entry_size, void* buffer) {
    // With a null buffer the parser is told that no bytes were posted, whatever buffer_size says.
    uint16_t posted = buffer ? buffer_size : 0;
    wire::Request rq = req::read_enum(handle, enumeration, buffer_size, buffer);
    uint16_t f = 0, w = 0, n = 0, s = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        return wire::parse_read_enum(r.fixed.data(), r.data_got, posted, &f, &w, &n, &s);
    });
    // Only the four words are held back until success; the entry bytes travel through the buffer
    // given to the request.
    if (rc != OBJ_OK)
        return rc;
    if (flags)
        *flags = f;
    if (word)
        *word = w;
    if (count)
        *count = n;
    if (entry_size)
        *entry_size = s;
    return OBJ_OK;
}
