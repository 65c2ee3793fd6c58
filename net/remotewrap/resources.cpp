// Resource attributes of the root object: each call opens the root by id,
// reads or writes attribute 0xFFFE0000 + the resource id's low 16 bits and
// closes the root again.
#include "remotewrap/remotewrap.h"

#include "corekit/byteorder.h"

#include <string.h>

using orvl::remotewrap::CallHandle;
using orvl::remotewrap::ObjConn;
using orvl::remotewrap::RemoteConn;

namespace {

// Every read and write here goes through this open, which names the root by its id and passes the
// wanted access. The status goes back unchanged and the handle through h. After OBJ_OK the caller
// owns that handle and has to close it; after a failure there is nothing to close.
uint16_t open_root(ObjConn c, uint8_t access, CallHandle* h) {
    return c.calls->OpenObject(c.handle, h, OBJ_OPEN_BY_ID, OBJ_CLASS_ANY, OBJID_ROOT, 0, access,
                               0);
}

// Reads into the buffer and checks the stored type (19 for another).
uint16_t read_resource(ObjConn c, uint32_t resource, uint32_t index, uint8_t type, uint16_t size,
                       uint16_t* length, void* buffer) {
    CallHandle h = 0;
    uint16_t rc = open_root(c, OBJ_ACCESS_READ, &h);
    if (rc != OBJ_OK)
        return rc;
    uint8_t stored = 0;
    uint16_t len = 0;
    // Type and length land in locals first, so the caller's length is set only on full success.
    // The buffer is handed straight to the call, so it may already hold data when the type check
    // below fails.
    rc = c.calls->ReadAttribute(c.handle, h, OvResourceAttr(resource), index, size, &stored, &len,
                                buffer);
    // The type is compared only after a good read, so that a failing status such as a missing
    // attribute is not hidden by the type error.
    if (rc == OBJ_OK && stored != type)
        rc = OBJERR_RSC_WRONG_TYPE;
    if (rc == OBJ_OK && length)
        *length = len;
    // Also reached after a failed read or a wrong type, so the handle is not left open. The
    // close's status is dropped: the read's result decides.
    c.calls->CloseObject(c.handle, h);
    return rc;
}

uint16_t write_resource(ObjConn c, uint32_t resource, uint32_t index, uint8_t type, uint16_t length,
                        const void* value) {
    CallHandle h = 0;
    uint16_t rc = open_root(c, OBJ_ACCESS_WRITE, &h);
    if (rc != OBJ_OK)
        return rc;
    // The status is kept instead of returned at once, because the root must be closed after a
    // failed write too.
    uint16_t written = c.calls->WriteAttribute(c.handle, h, OBJ_ATTR_WRITE, type,
                                               OvResourceAttr(resource), index, length, value);
    uint16_t closed = c.calls->CloseObject(c.handle, h);
    // The write's error wins. If the write succeeded, a failing close is still reported to the
    // caller.
    return written != OBJ_OK ? written : closed;
}

} // namespace

uint16_t NW_ObjReadRscDword(ObjConn c, uint32_t resource, uint32_t index, uint32_t* value) {
    uint8_t b[4];
    uint16_t rc = read_resource(c, resource, index, OV_TYPE_DWORD, sizeof b, nullptr, b);
    // The stored bytes are little-endian: 0d 0c 0b 0a gives 0x0A0B0C0D. On an error the caller's
    // value stays untouched, and a null value still gets the type checked.
    if (rc == OBJ_OK && value)
        *value = orvl::corekit::load_le32(b);
    return rc;
}

uint16_t NW_ObjReadRscString(ObjConn c, uint32_t resource, uint32_t index, uint16_t size,
                             char* buffer) {
    return read_resource(c, resource, index, OV_TYPE_STRING, size, nullptr, buffer);
}

uint16_t NW_ObjReadRscStruct(ObjConn c, uint32_t resource, uint32_t index, uint16_t size,
                             uint16_t* length, void* buffer) {
    return read_resource(c, resource, index, OV_TYPE_STRUCT, size, length, buffer);
}

uint16_t NW_ObjWriteRscDword(ObjConn c, uint32_t resource, uint32_t index, uint32_t value) {
    // Shifting fixes the order as low byte first whatever the host's own order is, matching
    // load_le32 in the read.
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                    uint8_t(value >> 24)};
    return write_resource(c, resource, index, OV_TYPE_DWORD, sizeof b, b);
}

uint16_t NW_ObjWriteRscString(ObjConn c, uint32_t resource, uint32_t index, const char* text) {
    if (!text)
        return OBJERR_BAD_PARAMETER;
    // The terminating zero is stored with the text: "Vantor Ltd" has 10 characters and goes out as
    // 11 bytes.
    size_t length = strlen(text) + 1;
    // The length travels as 16 bits, so the longest text is 65534 characters plus its zero.
    // Without this check 65536 bytes would wrap to a length of 0.
    if (length > 0xFFFF)
        return OBJERR_BAD_PARAMETER;
    return write_resource(c, resource, index, OV_TYPE_STRING, uint16_t(length), text);
}

uint16_t NW_ObjWriteRscStruct(ObjConn c, uint32_t resource, uint32_t index, uint16_t size,
                              const void* data) {
    return write_resource(c, resource, index, OV_TYPE_STRUCT, size, data);
}

// The C entry points share their names with the C++ functions above. Wrapping the handle in
// RemoteConn makes the call pick the ObjConn overload instead of calling itself.
extern "C" uint16_t NW_ObjReadRscDword(OBJ_CONN_HANDLE c, uint32_t resource, uint32_t index,
                                       uint32_t* value) {
    return NW_ObjReadRscDword(RemoteConn(c), resource, index, value);
}

extern "C" uint16_t NW_ObjReadRscString(OBJ_CONN_HANDLE c, uint32_t resource, uint32_t index,
                                        uint16_t size, char* buffer) {
    return NW_ObjReadRscString(RemoteConn(c), resource, index, size, buffer);
}

extern "C" uint16_t NW_ObjReadRscStruct(OBJ_CONN_HANDLE c, uint32_t resource, uint32_t index,
                                        uint16_t size, uint16_t* length, void* buffer) {
    return NW_ObjReadRscStruct(RemoteConn(c), resource, index, size, length, buffer);
}

extern "C" uint16_t NW_ObjWriteRscDword(OBJ_CONN_HANDLE c, uint32_t resource, uint32_t index,
                                        uint32_t value) {
    return NW_ObjWriteRscDword(RemoteConn(c), resource, index, value);
}

extern "C" uint16_t NW_ObjWriteRscString(OBJ_CONN_HANDLE c, uint32_t resource, uint32_t index,
                                         const char* text) {
    return NW_ObjWriteRscString(RemoteConn(c), resource, index, text);
}

extern "C" uint16_t NW_ObjWriteRscStruct(OBJ_CONN_HANDLE c, uint32_t resource, uint32_t index,
                                         uint16_t size, const void* data) {
    return NW_ObjWriteRscStruct(RemoteConn(c), resource, index, size, data);
}
