// remotewrap: small classes over the object-protocol client for code that
// works with one server object at a time.
//
//   NW_ObjObject  one open object (and optionally its own connection), with
//                 typed attribute access, parent, events and enumerations
//   NW_ObjClient  the client-session object a program logs in with
//   NW_ObjReadRsc* / NW_ObjWriteRsc*  the root object's resource attributes
//
// Results are the u16 codes of remoteobj, plus 31 (the stored value has
// another AttributeValueType than asked for) and 32 (its length differs)
// for the typed reads; the resource reads answer 19 for another type.
// Values travel little-endian and are converted field by field.
//
// The classes reach their objects through a table of object calls
// (objcalls.h): remoteobj's client unless another table is handed in, as
// the server's modules do with the object store's in-process calls.
#pragma once

#include "remotewrap/objcalls.h"

#include <stdint.h>

enum : uint16_t {
    OBJERR_WRONG_TYPE = 31,   // typed read: another value type is stored
    OBJERR_WRONG_LENGTH = 32, // typed read: another length is stored
    OBJERR_RSC_WRONG_TYPE = 19,
};

class NW_ObjObject {
public:
    // With a result pointer: makes its own connection (client kind 2) and
    // stores each code through the pointer. With a null pointer: none.
    explicit NW_ObjObject(uint16_t* result)
        : NW_ObjObject(orvl::remotewrap::RemoteCalls(), result) {}
    NW_ObjObject(orvl::remotewrap::ObjectCalls& calls, uint16_t* result);
    // Works on the caller's connection, which it never closes.
    explicit NW_ObjObject(OBJ_CONN_HANDLE connection)
        : NW_ObjObject(orvl::remotewrap::RemoteConn(connection)) {}
    explicit NW_ObjObject(orvl::remotewrap::ObjConn connection) : conn_(connection) {}
    // Closes an open object; an own connection is closed and the client shut down.
    ~NW_ObjObject();
    NW_ObjObject(const NW_ObjObject&) = delete;
    NW_ObjObject& operator=(const NW_ObjObject&) = delete;

    // The connection and handle as the remote calls know them.
    OBJ_CONN_HANDLE GetConnection() const { return static_cast<OBJ_CONN_HANDLE>(conn_.handle); }
    ObjectHandle GetHandle() const { return ObjectHandle(handle_); }
    // The connection with its calls, and the handle, whichever calls serve them.
    orvl::remotewrap::ObjConn GetConn() const { return conn_; }
    orvl::remotewrap::CallHandle GetCallHandle() const { return handle_; }
    bool IsOpen() const { return handle_ != 0; }
    // The object id; asked from the server once when not known; 0 on failure.
    ObjectId GetId();

    // Opens by id (class hint 4, filter 0); an object still open is closed first.
    uint16_t Open(ObjectId id, uint8_t access, uint8_t open_flags = OBJ_OPEN_FLAGS_DEFAULT);
    // Creates an object of the class.
    uint16_t OpenNew(uint8_t cls, uint8_t access, uint8_t open_flags = OBJ_OPEN_FLAGS_DEFAULT);
    // Opens the object of the class that the server matches to the filter (access 255).
    uint16_t OpenByFilter(uint8_t cls, uint32_t filter,
                          uint8_t open_flags = OBJ_OPEN_FLAGS_DEFAULT);
    // Ends an enumeration, closes the object; handle and id become 0.
    uint16_t Close();

    uint16_t ReadAttrWord(uint32_t attribute, uint32_t index, uint16_t* value);
    uint16_t WriteAttrWord(uint32_t attribute, uint32_t index, uint16_t value);
    uint16_t ReadAttrDword(uint32_t attribute, uint32_t index, uint32_t* value);
    uint16_t WriteAttrDword(uint32_t attribute, uint32_t index, uint32_t value);
    // The text arrives zero-terminated inside the buffer; its length is not checked.
    uint16_t ReadAttrStr(uint32_t attribute, uint32_t index, uint16_t size, char* buffer);
    // Sends the text with its terminating zero.
    uint16_t WriteAttrStr(uint32_t attribute, uint32_t index, const char* text);
    uint16_t ReadAttrStruct(uint32_t attribute, uint32_t index, uint16_t size, void* buffer);
    uint16_t WriteAttrStruct(uint32_t attribute, uint32_t index, uint16_t size, const void* data);

    // Deletes the object, then closes it; returns the delete's code.
    uint16_t Delete();
    uint16_t Signal(uint32_t event = 0, uint32_t parameter = 0);
    uint16_t SetParent(ObjectId parent);
    // The parent's id, 0 on any failure.
    ObjectId GetParent();

    // Children of a class (kind 1).
    uint16_t BeginEnum(uint8_t cls);
    // By attribute key (kind 2): key form, attribute, key value.
    uint16_t BeginEnum(uint8_t key_form, uint32_t attribute, uint32_t key_value);
    uint16_t EndEnum();
    // Up to `count` ids (or keys); flags (bit 0: end), the reply's word and
    // the number returned go to the outputs, each of which may be null.
    uint16_t ReadEnum(uint16_t count, uint16_t* flags, uint16_t* word, uint16_t* returned,
                      uint32_t* ids);
    uint16_t ReadEnum(uint16_t count, uint16_t* flags, uint16_t* word, uint16_t* returned,
                      OVENUM_ATTR_KEY* keys);

protected:
    uint16_t open_common(uint8_t mode, uint8_t cls, ObjectId id, uint32_t filter, uint8_t access,
                         uint8_t open_flags);
    uint16_t read_typed(uint32_t attribute, uint32_t index, uint8_t type, uint16_t size,
                        void* buffer, bool check_length);
    uint16_t read_enum_entries(uint16_t count, uint16_t entry_size, uint16_t* flags, uint16_t* word,
                               uint16_t* returned, void* out);

    orvl::remotewrap::ObjectCalls& calls() { return *conn_.calls; }

    uint16_t own_connection_ = 0;
    orvl::remotewrap::ObjConn conn_;
    ObjectId id_ = 0;
    orvl::remotewrap::CallHandle handle_ = 0;
    uint32_t enumeration_ = 0;
};

class NW_ObjClient : public NW_ObjObject {
public:
    explicit NW_ObjClient(uint16_t* result) : NW_ObjObject(result) {}
    NW_ObjClient(orvl::remotewrap::ObjectCalls& calls, uint16_t* result)
        : NW_ObjObject(calls, result) {}
    explicit NW_ObjClient(OBJ_CONN_HANDLE connection) : NW_ObjObject(connection) {}
    explicit NW_ObjClient(orvl::remotewrap::ObjConn connection) : NW_ObjObject(connection) {}
    // Logs out when logged in.
    ~NW_ObjClient();

    // Creates the client-session object (class 1, access 3, flags 14) and
    // writes the client type into attribute 100.
    uint16_t Login(uint32_t client_type);
    uint16_t Logout();
    bool LoggedIn() const { return logged_in_ != 0; }

private:
    uint16_t logged_in_ = 0;
};

// Resource attributes of the root object: attribute 0xFFFE0000 + the low
// 16 bits of the resource id. Each call opens the root for itself; the
// C calls go to a remote connection, the overloads below through any calls.
extern "C" {
uint16_t NW_ObjReadRscDword(OBJ_CONN_HANDLE c, uint32_t resource, uint32_t index, uint32_t* value);
uint16_t NW_ObjReadRscString(OBJ_CONN_HANDLE c, uint32_t resource, uint32_t index, uint16_t size,
                             char* buffer);
uint16_t NW_ObjReadRscStruct(OBJ_CONN_HANDLE c, uint32_t resource, uint32_t index, uint16_t size,
                             uint16_t* length, void* buffer);
uint16_t NW_ObjWriteRscDword(OBJ_CONN_HANDLE c, uint32_t resource, uint32_t index, uint32_t value);
uint16_t NW_ObjWriteRscString(OBJ_CONN_HANDLE c, uint32_t resource, uint32_t index,
                              const char* text);
uint16_t NW_ObjWriteRscStruct(OBJ_CONN_HANDLE c, uint32_t resource, uint32_t index, uint16_t size,
                              const void* data);
}

uint16_t NW_ObjReadRscDword(orvl::remotewrap::ObjConn c, uint32_t resource, uint32_t index,
                            uint32_t* value);
uint16_t NW_ObjReadRscString(orvl::remotewrap::ObjConn c, uint32_t resource, uint32_t index,
                             uint16_t size, char* buffer);
uint16_t NW_ObjReadRscStruct(orvl::remotewrap::ObjConn c, uint32_t resource, uint32_t index,
                             uint16_t size, uint16_t* length, void* buffer);
uint16_t NW_ObjWriteRscDword(orvl::remotewrap::ObjConn c, uint32_t resource, uint32_t index,
                             uint32_t value);
uint16_t NW_ObjWriteRscString(orvl::remotewrap::ObjConn c, uint32_t resource, uint32_t index,
                              const char* text);
uint16_t NW_ObjWriteRscStruct(orvl::remotewrap::ObjConn c, uint32_t resource, uint32_t index,
                              uint16_t size, const void* data);
