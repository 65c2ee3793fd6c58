// RemoteCalls: the object calls of the wrapper classes over remoteobj's
// client (a connection to a server).
#include "remotewrap/objcalls.h"

namespace orvl::remotewrap {

namespace {

// Forwards each object call to the matching client function and hands its result code back
// unchanged. The wrapper classes hold connections and handles as opaque words; the two helpers
// turn these back into the client's own types on the way in, while ConnectServer and OpenObject
// widen new ones on the way out. The table has no state of its own, so one shared instance from
// RemoteCalls serves all connections.
OBJ_CONN_HANDLE conn(CallConn c) {
    return static_cast<OBJ_CONN_HANDLE>(c);
}

// Narrows the opaque word to the client's handle type. Nothing is lost for handles that came from
// OpenObject below, because they were widened from that same type.
ObjectHandle handle(CallHandle h) {
    return ObjectHandle(h);
}

class Remote final : public ObjectCalls {
public:
    uint16_t Initialize(uint32_t client_kind) override { return NW_OVObjInitialize(client_kind); }
    uint16_t Shutdown() override { return NW_OVObjShutdown(); }
    uint16_t ConnectServer(CallConn* connection) override {
        // The client stores through a pointer to its own handle type, which a CallConn* is not, so
        // a local takes the value and is then converted. It is copied out on failure too, so
        // callers must go by the code; the NW_ObjObject constructor resets its handle to null in
        // that case.
        OBJ_CONN_HANDLE c = nullptr;
        uint16_t rc = NW_OVObjConnectServer(&c);
        *connection = c;
        return rc;
    }
    uint16_t DisconnectServer(CallConn c) override { return NW_OVObjDisconnectServer(conn(c)); }
    uint16_t OpenObject(CallConn c, CallHandle* h, uint8_t mode, uint8_t cls, ObjectId id,
                        uint32_t filter, uint8_t access, uint8_t open_flags) override {
        // A local again, since ObjectHandle and the pointer-sized CallHandle may differ in width,
        // and storing through a cast pointer could then fill only part of the word. The handle is
        // written whatever the code says; open_common ignores it unless the code is OBJ_OK.
        ObjectHandle opened = 0;
        uint16_t rc =
            NW_OVObjOpenObject(conn(c), &opened, mode, cls, id, filter, access, open_flags);
        *h = opened;
        return rc;
    }
    uint16_t CloseObject(CallConn c, CallHandle h) override {
        return NW_OVObjCloseObject(conn(c), handle(h));
    }
    uint16_t WriteAttribute(CallConn c, CallHandle h, uint8_t operation, uint8_t type,
                            uint32_t attribute, uint32_t index, uint16_t length,
                            const void* value) override {
        return NW_OVObjWriteAttribute(conn(c), handle(h), operation, type, attribute, index, length,
                                      value);
    }
    // `buffer_size`, `type` and `length` pass through untouched; comparing the stored type and
    // length with what was asked for is left to read_typed.
    uint16_t ReadAttribute(CallConn c, CallHandle h, uint32_t attribute, uint32_t index,
                           uint16_t buffer_size, uint8_t* type, uint16_t* length,
                           void* buffer) override {
        return NW_OVObjReadAttribute(conn(c), handle(h), attribute, index, buffer_size, type,
                                     length, buffer);
    }
    uint16_t SignalEvent(CallConn c, CallHandle h, uint32_t event, uint32_t parameter) override {
        return NW_OVObjSignalEvent(conn(c), handle(h), event, parameter);
    }
    uint16_t GetId(CallConn c, CallHandle h, ObjectId* id) override {
        return NW_OVObjGetId(conn(c), handle(h), id);
    }
    uint16_t DeleteObject(CallConn c, CallHandle h) override {
        return NW_OVObjDeleteObject(conn(c), handle(h));
    }
    uint16_t SetParent(CallConn c, CallHandle h, ObjectId parent) override {
        return NW_OVObjSetParent(conn(c), handle(h), parent);
    }
    uint16_t GetParent(CallConn c, CallHandle h, ObjectId* parent) override {
        return NW_OVObjGetParent(conn(c), handle(h), parent);
    }
    uint16_t BeginEnum(CallConn c, CallHandle h, uint8_t kind, uint8_t cls, uint16_t key_form,
                       uint32_t attribute, uint32_t key_value, uint32_t* enumeration) override {
        return NW_OVObjBeginEnum(conn(c), handle(h), kind, cls, key_form, attribute, key_value,
                                 enumeration);
    }
    uint16_t EndEnum(CallConn c, CallHandle h, uint32_t enumeration) override {
        return NW_OVObjEndEnum(conn(c), handle(h), enumeration);
    }
    uint16_t ReadEnum(CallConn c, CallHandle h, uint32_t enumeration, uint16_t buffer_size,
                      uint16_t* flags, uint16_t* word, uint16_t* count, uint16_t* entry_size,
                      void* buffer) override {
        return NW_OVObjReadEnum(conn(c), handle(h), enumeration, buffer_size, flags, word, count,
                                entry_size, buffer);
    }
};

} // namespace

ObjectCalls& RemoteCalls() {
    // Built on the first call, which C++ makes safe even when several threads arrive together, so
    // constructors of other static objects can already use it. Callers keep its address in
    // ObjConn, so it must stay a single long-lived object.
    static Remote calls;
    return calls;
}

} // namespace orvl::remotewrap
