// The object-API calls of the wrapper classes, answered in process by the
// object store: remoteobj's names and constants over the store's connection
// and object handles, inside namespace orvl::vaultwrap. Results are the
// store's status codes.
#pragma once

#include "remoteobj/remoteobj.h"
#include "vaultkeep/vaultkeep.h"

#include <stdint.h>

namespace orvl::vaultwrap {

typedef StoreConn OBJ_CONN_HANDLE; // null: the store's own connection
typedef StoreHandle ObjectHandle;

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
