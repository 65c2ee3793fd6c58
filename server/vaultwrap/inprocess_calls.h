// The object-API calls remotewrap's classes make, answered in process by
// the object store: the same names, types and constants the classes use
// from remoteobj, inside namespace orvl::vaultwrap. Results are the store's
// status codes.
#pragma once

#include "vaultkeep/vaultkeep.h"

#include <stdint.h>

namespace orvl::vaultwrap {

typedef StoreConn OBJ_CONN_HANDLE; // null: the store's own connection
typedef StoreHandle ObjectHandle;

enum : uint16_t {
    OBJ_OK = 0,
    OBJERR_BAD_PARAMETER = 2,
    OBJERR_NO_MEMORY = 5,
    OBJERR_BAD_REPLY = 15,
};

enum : uint32_t {
    OBJ_CLIENT_KIND_API = 1,
    OBJ_CLIENT_KIND_WRAPPER = 2,
};

enum : uint8_t {
    OBJ_OPEN_NEW = 1,
    OBJ_OPEN_BY_ID = 2,
    OBJ_OPEN_BY_FILTER = 3,
    OBJ_ACCESS_READ = 1,
    OBJ_ACCESS_WRITE = 2,
    OBJ_ACCESS_ALL = 255,
    OBJ_OPEN_FLAGS_DEFAULT = 14,
};

enum : uint8_t { OBJ_ATTR_WRITE = 1, OBJ_ATTR_DELETE = 3 };
enum : uint8_t { OBJ_ENUM_CHILDREN = 1, OBJ_ENUM_BY_KEY = 2 };
enum : uint16_t { OBJ_ENUM_END = 0x0001 };

// Entry of an enumeration by attribute key.
struct OVENUM_ATTR_KEY {
    uint32_t object;
    uint32_t attribute;
    uint32_t index;
};

// Starts (counted) and stops the store.
uint16_t NW_OVObjInitialize(uint32_t client_kind);
uint16_t NW_OVObjShutdown();
uint16_t NW_OVObjConnectServer(OBJ_CONN_HANDLE* connection);
uint16_t NW_OVObjDisconnectServer(OBJ_CONN_HANDLE connection);

// Modes 1 and 2 with the open flags as deny flags. Mode 3 (the scheduler's
// next job) and the session and server objects (classes 1, 2 and 15) belong
// to request processing, not to the store: 2.
uint16_t NW_OVObjOpenObject(OBJ_CONN_HANDLE c, ObjectHandle* handle, uint8_t mode, uint8_t cls,
                            ObjectId id, uint32_t filter, uint8_t access, uint8_t open_flags);
uint16_t NW_OVObjCloseObject(OBJ_CONN_HANDLE c, ObjectHandle handle);
uint16_t NW_OVObjWriteAttribute(OBJ_CONN_HANDLE c, ObjectHandle handle, uint8_t operation,
                                uint8_t type, uint32_t attribute, uint32_t index, uint16_t length,
                                const void* value);
// A string value is always zero-terminated inside the buffer.
uint16_t NW_OVObjReadAttribute(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t attribute,
                               uint32_t index, uint16_t buffer_size, uint8_t* type,
                               uint16_t* length, void* buffer);
// As the server does for stored objects: no call of the store, answers 0
// for a valid handle.
uint16_t NW_OVObjSignalEvent(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t event,
                             uint32_t parameter);
uint16_t NW_OVObjGetId(OBJ_CONN_HANDLE c, ObjectHandle handle, ObjectId* id);
uint16_t NW_OVObjDeleteObject(OBJ_CONN_HANDLE c, ObjectHandle handle);
uint16_t NW_OVObjSetParent(OBJ_CONN_HANDLE c, ObjectHandle handle, ObjectId parent);
uint16_t NW_OVObjGetParent(OBJ_CONN_HANDLE c, ObjectHandle handle, ObjectId* parent);
uint16_t NW_OVObjBeginEnum(OBJ_CONN_HANDLE c, ObjectHandle handle, uint8_t kind, uint8_t cls,
                           uint16_t key_form, uint32_t attribute, uint32_t key_value,
                           uint32_t* enumeration);
uint16_t NW_OVObjEndEnum(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t enumeration);
uint16_t NW_OVObjReadEnum(OBJ_CONN_HANDLE c, ObjectHandle handle, uint32_t enumeration,
                          uint16_t buffer_size, uint16_t* flags, uint16_t* word, uint16_t* count,
                          uint16_t* entry_size, void* buffer);

} // namespace orvl::vaultwrap
