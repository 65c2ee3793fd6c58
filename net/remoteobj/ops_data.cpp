// Bulk data of an object: data contexts, block reads and writes, stream
// writes, deleting data and copying pages (opcodes 8 to 11, 23, 25, 28, 33).
#include "corekit/byteorder.h"
#include "remoteobj/internal.h"
#include "remoteobj/requests.h"

#include <string.h>

using namespace orvl::remoteobj;
using orvl::corekit::load_le16;

// Each call builds one request on its stack and hands it to exchange, which sends it and waits for
// the reply. The returned code is either a client-side error or the non-zero status from the reply
// header. Where the reply carries values, a decoder picks them out while the connection's lock is
// held, and the caller's optional outputs are filled only after exchange has succeeded. No state
// is kept here between calls.
extern "C" uint16_t NW_OVObjSetDataContext(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t kind,
                                           uint32_t item, uint32_t access) {
    wire::Request rq = req::set_data_context(handle, kind, item, access);
    return exchange(c, rq);
}

extern "C" uint16_t NW_OVObjEndDataContext(OBJ_CONN_HANDLE c, ObjectHandle handle) {
    wire::Request rq = req::end_data_context(handle);
    return exchange(c, rq);
}

extern "C" uint16_t NW_OVObjDeleteData(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t kind,
                                       uint32_t item, uint32_t selector) {
    wire::Request rq = req::delete_data(handle, kind, item, selector);
    return exchange(c, rq);
}

extern "C" uint16_t NW_OVObjWriteData(OBJ_CONN_HANDLE c, ObjectHandle handle, uint16_t length,
                                      const void* data) {
    // An empty write is refused before a request is built, so nothing reaches the connection; the
    // stream write below has no such check.
    if (length == 0)
        return OBJERR_BAD_PARAMETER;
    wire::Request rq = req::write_data(handle, length, data);
    return exchange(c, rq);
}

extern "C" uint16_t NW_OVObjReadData(OBJ_CONN_HANDLE c, ObjectHandle handle, uint16_t largest,
                                     void* buffer, uint16_t* length, uint16_t* flags) {
    wire::Request rq = req::read_data(handle, largest, buffer);
    uint16_t len = 0;
    uint16_t fl = 0;
    // Runs only for a reply with status 0; a code other than OBJ_OK from the parser becomes the
    // result of the exchange.
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        return wire::parse_read_data(r.fixed.data(), r.data_got, largest, &fl, &len);
    });
    if (rc != OBJ_OK)
        return rc;
    if (length)
        *length = len;
    if (flags)
        *flags = fl;
    return OBJ_OK;
}

extern "C" uint16_t NW_OVObjWriteStreamData(OBJ_CONN_HANDLE c, ObjectHandle handle, uint16_t length,
                                            const void* data, uint16_t* taken,
                                            uint32_t last_block) {
    wire::Request rq = req::write_stream_data(handle, length, data, last_block);
    uint16_t took = 0;
    uint16_t rc = exchange(c, rq, [&](const Reply& r) {
        // The count is a little-endian word at offset 16 of the fixed reply. With length 512, an
        // answer of 300 is accepted as a partial write, while 600 gives OBJERR_BAD_REPLY and
        // leaves *taken unchanged.
        took = load_le16(r.fixed, 16);
        return took > length ? OBJERR_BAD_REPLY : OBJ_OK;
    });
    if (rc == OBJ_OK && taken)
        *taken = took;
    return rc;
}

extern "C" uint16_t NW_OVObjGetDataContext(OBJ_CONN_HANDLE c, ObjectHandle handle, void* record) {
    if (!record)
        return OBJERR_BAD_PARAMETER;
    // The reply goes through a local record, so a failed exchange leaves the caller's record as it
    // was.
    uint8_t tmp[OBJ_DATA_CONTEXT_RECORD_SIZE];
    wire::Request rq = req::get_data_context(handle, tmp);
    uint16_t rc = exchange(c, rq);
    if (rc == OBJ_OK)
        memcpy(record, tmp, sizeof tmp);
    return rc;
}

extern "C" uint16_t OVObjInitCopyData(OBJ_CONN_HANDLE c, ObjectHandle source, uint32_t kind,
                                      uint32_t page_count, uint32_t first_page,
                                      ObjectHandle destination, uint32_t position) {
    wire::Request rq =
        req::init_copy_data(source, kind, page_count, first_page, destination, position);
    return exchange(c, rq);
}
