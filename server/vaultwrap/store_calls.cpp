// StoreCalls: the wrapper classes' object calls answered in process by the
// object store. Results are the store's status codes.
#include "vaultwrap/vaultwrap.h"

namespace orvl::vaultwrap {

namespace {

using remotewrap::CallConn;
using remotewrap::CallHandle;

// Implements the ObjectCalls interface over the store, so that wrapper objects given this table
// work in process instead of through a remote client. Each override turns the interface's neutral
// connection and handle into the store's types with the two helpers here, calls the matching SM_
// function and returns its status. Open and connect also convert the result back for the caller.
// The store must be started before objects are opened, and each start needs its own shutdown.
StoreConn conn(CallConn c) {
    return static_cast<StoreConn>(c);
}

StoreHandle handle(CallHandle h) {
    return reinterpret_cast<StoreHandle>(h);
}

// Has no data members: connections, handles and enumerations live in the store, which is why one
// instance can serve every wrapper object.
class Store final : public remotewrap::ObjectCalls {
public:
    // Starts (counted) and stops the store.
    uint16_t Initialize(uint32_t /*client_kind*/) override { return SM_OVObjInitialize(2); }
    uint16_t Shutdown() override { return SM_OVObjShutdown(); }
    uint16_t ConnectServer(CallConn* connection) override {
        // A local is needed because the store writes a StoreConn and the caller's variable is a
        // CallConn. It starts as null and is copied out whatever the status, so `connection` must
        // not be null.
        StoreConn c = nullptr;
        uint16_t rc = SM_OVObjConnectServer(&c);
        *connection = c;
        return rc;
    }
    uint16_t DisconnectServer(CallConn c) override { return SM_OVObjDisconnectServer(conn(c)); }

    // Modes 1 and 2 with the open flags as deny flags. Mode 3 (the
    // scheduler's next job) and the session and server objects (classes 1,
    // 2 and 15) belong to request processing, not to the store: 2.
    uint16_t OpenObject(CallConn c, CallHandle* h, uint8_t mode, uint8_t cls, ObjectId id,
                        uint32_t /*filter*/, uint8_t access, uint8_t open_flags) override {
        if (!h)
            return OBJERR_BAD_PARAMETER;
        *h = 0;
        if (mode == OBJ_OPEN_BY_FILTER)
            return OBJERR_BAD_PARAMETER;
        // By id, the class comes from the id and not from `cls`: an id of class OBJ_CLASS_SERVER
        // is refused even if `cls` names a document.
        uint8_t target = mode == OBJ_OPEN_NEW ? cls : ObjIdClass(id);
        if (target == OBJ_CLASS_CLIENT || target == OBJ_CLASS_SERVER ||
            target == OBJ_CLASS_STREAM_JOB)
            return OBJERR_BAD_PARAMETER;
        // Converted back after the call even when the open fails; the caller then gets 0 unless
        // the store itself has set the handle.
        StoreHandle opened = nullptr;
        uint16_t rc = SM_OVObjOpenObject(conn(c), &opened, mode, cls, id, 0, access, open_flags);
        *h = reinterpret_cast<CallHandle>(opened);
        return rc;
    }
    uint16_t CloseObject(CallConn c, CallHandle h) override {
        return SM_OVObjCloseObject(conn(c), handle(h));
    }
    uint16_t WriteAttribute(CallConn c, CallHandle h, uint8_t operation, uint8_t type,
                            uint32_t attribute, uint32_t index, uint16_t length,
                            const void* value) override {
        return SM_OVObjWriteAttribute(conn(c), handle(h), operation, type, attribute, index, length,
                                      value);
    }
    // A string value is always zero-terminated inside the buffer.
    uint16_t ReadAttribute(CallConn c, CallHandle h, uint32_t attribute, uint32_t index,
                           uint16_t buffer_size, uint8_t* type, uint16_t* length,
                           void* buffer) override {
        // Locals, because the caller may pass null for type or length, yet both are needed below
        // to place the string's terminator.
        uint8_t t = 0;
        uint16_t len = 0;
        uint16_t rc = SM_OVObjReadAttribute(conn(c), handle(h), attribute, index, buffer_size, &t,
                                            &len, buffer);
        // On failure the caller's type and length stay as they were, so they mean something only
        // after SM_OK.
        if (rc != SM_OK)
            return rc;
        // Size 0 has to be kept out, since the index below would become -1. Values of other types
        // are left untouched, as a zero byte would damage binary data.
        if (t == OV_TYPE_STRING && buffer && buffer_size > 0) {
            auto* text = static_cast<char*>(buffer);
            text[len < buffer_size ? len : buffer_size - 1] = '\0';
        }
        if (type)
            *type = t;
        if (length)
            *length = len;
        return SM_OK;
    }
    // As the server does for stored objects: no call of the store, answers
    // 0 for a valid handle.
    uint16_t SignalEvent(CallConn c, CallHandle h, uint32_t /*event*/,
                         uint32_t /*parameter*/) override {
        // The id is thrown away; asking for it is just the way to learn whether the handle is
        // valid.
        ObjectId id = 0;
        return SM_OVObjGetId(conn(c), handle(h), &id);
    }
    uint16_t GetId(CallConn c, CallHandle h, ObjectId* id) override {
        return SM_OVObjGetId(conn(c), handle(h), id);
    }
    uint16_t DeleteObject(CallConn c, CallHandle h) override {
        return SM_OVObjDeleteObject(conn(c), handle(h));
    }
    uint16_t SetParent(CallConn c, CallHandle h, ObjectId parent) override {
        return SM_OVObjSetParent(conn(c), handle(h), parent);
    }
    uint16_t GetParent(CallConn c, CallHandle h, ObjectId* parent) override {
        return SM_OVObjGetParent(conn(c), handle(h), parent);
    }
    // The number put into `enumeration` is what ReadEnum and EndEnum take, together with the same
    // handle.
    uint16_t BeginEnum(CallConn c, CallHandle h, uint8_t kind, uint8_t cls, uint16_t key_form,
                       uint32_t attribute, uint32_t key_value, uint32_t* enumeration) override {
        return SM_OVObjBeginEnum(conn(c), handle(h), kind, cls, key_form, attribute, key_value,
                                 enumeration);
    }
    uint16_t EndEnum(CallConn c, CallHandle h, uint32_t enumeration) override {
        return SM_OVObjEndEnum(conn(c), handle(h), enumeration);
    }
    uint16_t ReadEnum(CallConn c, CallHandle h, uint32_t enumeration, uint16_t buffer_size,
                      uint16_t* flags, uint16_t* word, uint16_t* count, uint16_t* entry_size,
                      void* buffer) override {
        return SM_OVObjReadEnum(conn(c), handle(h), enumeration, buffer_size, flags, word, count,
                                entry_size, buffer);
    }
};

} // namespace

// The table is built on the first call and lives until the program ends. Each call returns the
// same address, so comparing a connection's `calls` pointer with it tells whether an object works
// on the store.
remotewrap::ObjectCalls& StoreCalls() {
    static Store calls;
    return calls;
}

} // namespace orvl::vaultwrap
