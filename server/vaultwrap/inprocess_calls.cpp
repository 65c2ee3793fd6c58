// The object-API calls of the wrapper classes, answered by the store.
#include "vaultwrap/inprocess_calls.h"

namespace orvl::vaultwrap {

// Hands the wrapper classes' object calls to the store's SM_ functions and returns status codes,
// keeping no state here. Connection and handle types are the store's own under other names, so
// they pass without a cast. Only the open, the attribute read and the signal add work: refusing
// some requests, ending strings, testing a handle. A caller starts the store first, opens an
// object on a connection or on null, closes the handle when done and balances each start with a
// shutdown.
uint16_t NW_OVObjInitialize(uint32_t /*client_kind*/) {
    return SM_OVObjInitialize(2);
}

uint16_t NW_OVObjShutdown() {
    return SM_OVObjShutdown();
}

uint16_t NW_OVObjConnectServer(OBJ_CONN_HANDLE* connection) {
    return SM_OVObjConnectServer(connection);
}

uint16_t NW_OVObjDisconnectServer(OBJ_CONN_HANDLE connection) {
    return SM_OVObjDisconnectServer(connection);
}

uint16_t NW_OVObjOpenObject(OBJ_CONN_HANDLE c, ObjectHandle* handle, uint8_t mode, uint8_t cls,
                            ObjectId id, uint32_t /*filter*/, uint8_t access, uint8_t open_flags) {
    if (!handle)
        return OBJERR_BAD_PARAMETER;
    *handle = nullptr;
    // The caller's handle is already null at this point, so a refused open leaves no stale value
    // in it.
    if (mode == OBJ_OPEN_BY_FILTER)
        return OBJERR_BAD_PARAMETER;
    // A new object has only the class asked for, while an existing one carries its class in its
    // id; `cls` therefore plays no part in this test when opening by id.
    uint8_t target = mode == OBJ_OPEN_NEW ? cls : ObjIdClass(id);
    if (target == OBJ_CLASS_CLIENT || target == OBJ_CLASS_SERVER || target == OBJ_CLASS_STREAM_JOB)
        return OBJERR_BAD_PARAMETER;
    // The mode number passes unchanged, so OBJ_OPEN_NEW has to stay equal to SM_OPEN_NEW. The
    // filter is dropped and 0 fills the reserved argument.
    return SM_OVObjOpenObject(c, handle, mode, cls, id, 0, access, open_flags);
}

uint16_t NW_OVObjCloseObject(OBJ_CONN_HANDLE c, ObjectHandle handle) {
    return SM_OVObjCloseObject(c, handle);
}

uint16_t NW_OVObjWriteAttribute(OBJ_CONN_HANDLE c, ObjectHandle handle, uint8_t operation,
                                uint8_t type, uint32_t attribute, uint32_t index, uint16_t length,
                                const void* value) {
    return SM_OVObjWriteAttribute(c, handle, operation, type, attribute, index, length, value);
}

uint16_t NW_OVObjReadAttribute(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t attribute,
                               uint32_t index, uint16_t buffer_size, uint8_t* type,
                               uint16_t* length, void* buffer) {
    uint8_t t = 0;
    uint16_t len = 0;
    uint16_t rc = SM_OVObjReadAttribute(c, handle, attribute, index, buffer_size, &t, &len, buffer);
    if (rc != SM_OK)
        return rc;
    if (t == OV_TYPE_STRING && buffer && buffer_size > 0) {
        auto* text = static_cast<char*>(buffer);
        // Length 7 in an 8-byte buffer puts the zero at index 7; in a 4-byte buffer it overwrites
        // index 3, while `length` still gets the store's count.
        text[len < buffer_size ? len : buffer_size - 1] = '\0';
    }
    if (type)
        *type = t;
    if (length)
        *length = len;
    return SM_OK;
}

uint16_t NW_OVObjSignalEvent(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t /*event*/,
                             uint32_t /*parameter*/) {
    // Needed only as a target for the handle test; the id is dropped, and event and parameter have
    // no effect.
    ObjectId id = 0;
    return SM_OVObjGetId(c, handle, &id);
}

uint16_t NW_OVObjGetId(OBJ_CONN_HANDLE c, ObjectHandle handle, ObjectId* id) {
    return SM_OVObjGetId(c, handle, id);
}

uint16_t NW_OVObjDeleteObject(OBJ_CONN_HANDLE c, ObjectHandle handle) {
    return SM_OVObjDeleteObject(c, handle);
}

uint16_t NW_OVObjSetParent(OBJ_CONN_HANDLE c, ObjectHandle handle, ObjectId parent) {
    return SM_OVObjSetParent(c, handle, parent);
}

uint16_t NW_OVObjGetParent(OBJ_CONN_HANDLE c, ObjectHandle handle, ObjectId* parent) {
    return SM_OVObjGetParent(c, handle, parent);
}

uint16_t NW_OVObjBeginEnum(OBJ_CONN_HANDLE c, ObjectHandle handle, uint8_t kind, uint8_t cls,
                           uint16_t key_form, uint32_t attribute, uint32_t key_value,
                           uint32_t* enumeration) {
    return SM_OVObjBeginEnum(c, handle, kind, cls, key_form, attribute, key_value, enumeration);
}

uint16_t NW_OVObjEndEnum(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t enumeration) {
    return SM_OVObjEndEnum(c, handle, enumeration);
}

uint16_t NW_OVObjReadEnum(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t enumeration,
                          uint16_t buffer_size, uint16_t* flags, uint16_t* word, uint16_t* count,
                          uint16_t* entry_size, void* buffer) {
    return SM_OVObjReadEnum(c, handle, enumeration, buffer_size, flags, word, count, entry_size,
                            buffer);
}

} // namespace orvl::vaultwrap
