// vaultwrap: the object store's in-process answers to the object calls of
// remotewrap's wrapper classes, for the server's own modules. StoreCalls()
// is the table the classes take (store_calls.cpp); NW_ObjObject,
// NW_ObjClient and the resource functions of namespace orvl::vaultwrap are
// remotewrap's, made over that table, where a connection is a store
// connection (null: the store's own) and a handle a store handle.
#pragma once

#include "remotewrap/remotewrap.h"
#include "vaultkeep/vaultkeep.h"

namespace orvl::vaultwrap {

// The object calls answered by the store; they live as long as the process.
remotewrap::ObjectCalls& StoreCalls();

inline remotewrap::ObjConn InProcess(StoreConn connection = nullptr) {
    return {&StoreCalls(), connection};
}

class NW_ObjObject : public ::NW_ObjObject {
public:
    // With a result pointer: its own store connection.
    explicit NW_ObjObject(uint16_t* result) : ::NW_ObjObject(StoreCalls(), result) {}
    explicit NW_ObjObject(StoreConn connection) : ::NW_ObjObject(InProcess(connection)) {}
    StoreConn GetConnection() const { return static_cast<StoreConn>(GetConn().handle); }
    StoreHandle GetHandle() const { return reinterpret_cast<StoreHandle>(GetCallHandle()); }
};

class NW_ObjClient : public ::NW_ObjClient {
public:
    explicit NW_ObjClient(uint16_t* result) : ::NW_ObjClient(StoreCalls(), result) {}
    explicit NW_ObjClient(StoreConn connection) : ::NW_ObjClient(InProcess(connection)) {}
    StoreConn GetConnection() const { return static_cast<StoreConn>(GetConn().handle); }
    StoreHandle GetHandle() const { return reinterpret_cast<StoreHandle>(GetCallHandle()); }
};

inline uint16_t NW_ObjReadRscDword(StoreConn c, uint32_t resource, uint32_t index,
                                   uint32_t* value) {
    return ::NW_ObjReadRscDword(InProcess(c), resource, index, value);
}
inline uint16_t NW_ObjReadRscString(StoreConn c, uint32_t resource, uint32_t index, uint16_t size,
                                    char* buffer) {
    return ::NW_ObjReadRscString(InProcess(c), resource, index, size, buffer);
}
inline uint16_t NW_ObjReadRscStruct(StoreConn c, uint32_t resource, uint32_t index, uint16_t size,
                                    uint16_t* length, void* buffer) {
    return ::NW_ObjReadRscStruct(InProcess(c), resource, index, size, length, buffer);
}
inline uint16_t NW_ObjWriteRscDword(StoreConn c, uint32_t resource, uint32_t index,
                                    uint32_t value) {
    return ::NW_ObjWriteRscDword(InProcess(c), resource, index, value);
}
inline uint16_t NW_ObjWriteRscString(StoreConn c, uint32_t resource, uint32_t index,
                                     const char* text) {
    return ::NW_ObjWriteRscString(InProcess(c), resource, index, text);
}
inline uint16_t NW_ObjWriteRscStruct(StoreConn c, uint32_t resource, uint32_t index, uint16_t size,
                                     const void* data) {
    return ::NW_ObjWriteRscStruct(InProcess(c), resource, index, size, data);
}

} // namespace orvl::vaultwrap
