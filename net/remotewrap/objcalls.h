// ObjectCalls: the object calls the wrapper classes make, as one table with
// two implementations: the remote one (remoteobj's client, in this library)
// and the server's in-process one over the object store (vaultwrap), which
// the server's modules hand to the classes. The classes and the code above
// them are built once and work with either.
#pragma once

#include "remoteobj/remoteobj.h"

#include <stdint.h>

namespace orvl::remotewrap {

// An implementation's connection and object handle as opaque words: a
// remote connection and handle number, or the store's connection and open
// object.
using CallConn = void*;
using CallHandle = uintptr_t;

class ObjectCalls {
public:
    virtual ~ObjectCalls() = default;
    virtual uint16_t Initialize(uint32_t client_kind) = 0;
    virtual uint16_t Shutdown() = 0;
    virtual uint16_t ConnectServer(CallConn* connection) = 0;
    virtual uint16_t DisconnectServer(CallConn connection) = 0;
    virtual uint16_t OpenObject(CallConn c, CallHandle* handle, uint8_t mode, uint8_t cls,
                                ObjectId id, uint32_t filter, uint8_t access,
                                uint8_t open_flags) = 0;
    virtual uint16_t CloseObject(CallConn c, CallHandle handle) = 0;
    virtual uint16_t WriteAttribute(CallConn c, CallHandle handle, uint8_t operation, uint8_t type,
                                    uint32_t attribute, uint32_t index, uint16_t length,
                                    const void* value) = 0;
    // A string value arrives zero-terminated inside the buffer.
    virtual uint16_t ReadAttribute(CallConn c, CallHandle handle, uint32_t attribute,
                                   uint32_t index, uint16_t buffer_size, uint8_t* type,
                                   uint16_t* length, void* buffer) = 0;
    virtual uint16_t SignalEvent(CallConn c, CallHandle handle, uint32_t event,
                                 uint32_t parameter) = 0;
    virtual uint16_t GetId(CallConn c, CallHandle handle, ObjectId* id) = 0;
    virtual uint16_t DeleteObject(CallConn c, CallHandle handle) = 0;
    virtual uint16_t SetParent(CallConn c, CallHandle handle, ObjectId parent) = 0;
    virtual uint16_t GetParent(CallConn c, CallHandle handle, ObjectId* parent) = 0;
    virtual uint16_t BeginEnum(CallConn c, CallHandle handle, uint8_t kind, uint8_t cls,
                               uint16_t key_form, uint32_t attribute, uint32_t key_value,
                               uint32_t* enumeration) = 0;
    virtual uint16_t EndEnum(CallConn c, CallHandle handle, uint32_t enumeration) = 0;
    virtual uint16_t ReadEnum(CallConn c, CallHandle handle, uint32_t enumeration,
                              uint16_t buffer_size, uint16_t* flags, uint16_t* word,
                              uint16_t* count, uint16_t* entry_size, void* buffer) = 0;
};

// A connection together with the calls that serve it.
struct ObjConn {
    ObjectCalls* calls = nullptr;
    CallConn handle = nullptr;
};

// The calls over remoteobj's client; they live as long as the process.
ObjectCalls& RemoteCalls();

inline ObjConn RemoteConn(OBJ_CONN_HANDLE connection) {
    return {&RemoteCalls(), connection};
}

} // namespace orvl::remotewrap
