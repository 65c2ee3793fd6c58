/*
 * Wraps one client connection to the object protocol for tests. The constructor initialises the
 * library, connect() opens the connection and a client object, and the destructor undoes both. The
 * other calls need a successful connect() first, since they pass on conn_ unchecked. Calls on the
 * server object share one handle kept for the session, while those on other objects open a handle,
 * use it and close it before returning.
 */
#include "objclient.h"

#include "osglue/profile.h"
#include "peerdir/peerdir.h"

#include <cstring>

namespace hosttest {

ObjSession::ObjSession() {
    WrtProfileInt("Object API", "Timeout", 20);
    initialised_ = NW_OVObjInitialize(OBJ_CLIENT_KIND_WRAPPER) == OBJ_OK;
}

// The connection goes before the library is shut down. conn_ is tested by itself because connect()
// can return false with the connection already made, when a later step fails.
ObjSession::~ObjSession() {
    if (conn_)
        NW_OVObjDisconnectServer(conn_);
    if (initialised_)
        NW_OVObjShutdown();
}

bool ObjSession::connect(uint16_t port) {
    if (!initialised_)
        return false;
    NosServerEntry e{};
    std::strcpy(e.name, "hostservice");
    e.address_length = 16;
    NosEncodeSockAddr(0x7F000001u, port, e.address);
    if (NW_OVObjConnectNamedServer(&conn_, &e) != OBJ_OK)
        return false;
    const uint32_t kind = 2;
    return NW_OVObjOpenObject(conn_, &client_, 1, OBJ_CLASS_CLIENT, 0, 0, 3, 0) == OBJ_OK &&
           NW_OVObjWriteAttribute(conn_, client_, 1, OV_TYPE_DWORD, 100, 0, 4, &kind) == OBJ_OK;
}

uint32_t ObjSession::make_user(const std::string& nos_name, uint32_t attributes) {
    ObjectHandle h = 0;
    if (NW_OVObjOpenObject(conn_, &h, 1, OBJ_CLASS_USER, 0, 0, 15, 0) != OBJ_OK)
        return 0;
    ObjectId id = 0;
    NW_OVObjGetId(conn_, h, &id);
    // Split low byte first, so the bytes sent don't depend on the host's order: 1 becomes 01 00 00
    // 00.
    const uint8_t a[4] = {uint8_t(attributes), uint8_t(attributes >> 8), uint8_t(attributes >> 16),
                          uint8_t(attributes >> 24)};
    // The length counts the terminating zero, so "Administrator" with 13 characters is sent as 14
    // bytes.
    const bool ok =
        NW_OVObjWriteAttribute(conn_, h, 1, OV_TYPE_STRING, 2000, 0, uint16_t(nos_name.size() + 1),
                               nos_name.c_str()) == OBJ_OK &&
        NW_OVObjWriteAttribute(conn_, h, 1, OV_TYPE_DWORD, 2002, 0, 4, a) == OBJ_OK;
    NW_OVObjCloseObject(conn_, h);
    return ok ? id : 0;
}

// The user id travels as the attribute's index, and the value is just four zero bytes. It is
// written to client_, so the login belongs to this session's client object.
uint16_t ObjSession::login(uint32_t user) {
    const uint8_t zero[4] = {};
    return NW_OVObjWriteAttribute(conn_, client_, 1, OV_TYPE_DWORD, 6004, user, 4, zero);
}

// Opened on first use and then reused; while server_ is 0, each call tries the open again.
ObjectHandle ObjSession::server() {
    if (!server_)
        NW_OVObjOpenObject(conn_, &server_, 1, OBJ_CLASS_SERVER, 0, 0, 3, 0);
    return server_;
}

uint16_t ObjSession::read(uint32_t attribute, void* buffer, uint16_t size, uint8_t* type,
                          uint16_t* length) {
    return NW_OVObjReadAttribute(conn_, server(), attribute, 0, size, type, length, buffer);
}

uint16_t ObjSession::write_u16(uint32_t attribute, uint16_t value) {
    const uint8_t v[2] = {uint8_t(value), uint8_t(value >> 8)};
    return NW_OVObjWriteAttribute(conn_, server(), 1, OV_TYPE_WORD, attribute, 0, 2, v);
}

uint32_t ObjSession::make_object(uint8_t cls, uint32_t parent) {
    ObjectHandle h = 0;
    if (NW_OVObjOpenObject(conn_, &h, 1, cls, 0, 0, 15, 0) != OBJ_OK)
        return 0;
    ObjectId id = 0;
    // The parent is set only once the id has been read.
    const bool ok =
        NW_OVObjGetId(conn_, h, &id) == OBJ_OK && NW_OVObjSetParent(conn_, h, parent) == OBJ_OK;
    NW_OVObjCloseObject(conn_, h);
    return ok ? id : 0;
}

uint16_t ObjSession::read_object(uint32_t id, uint32_t attribute, void* buffer, uint16_t size,
                                 uint16_t* length) {
    ObjectHandle h = 0;
    uint16_t rc = NW_OVObjOpenObject(conn_, &h, 2, OBJ_CLASS_ANY, id, 0, 1, 0);
    if (rc != OBJ_OK)
        return rc;
    uint8_t type = 0;
    // The caller gets the length but not the type, which is dropped here.
    rc = NW_OVObjReadAttribute(conn_, h, attribute, 0, size, &type, length, buffer);
    NW_OVObjCloseObject(conn_, h);
    return rc;
}

uint16_t ObjSession::write_object_u32(uint32_t id, uint32_t attribute, uint32_t value) {
    ObjectHandle h = 0;
    uint16_t rc = NW_OVObjOpenObject(conn_, &h, 2, OBJ_CLASS_ANY, id, 0, 3, 0);
    if (rc != OBJ_OK)
        return rc;
    const uint8_t v[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    rc = NW_OVObjWriteAttribute(conn_, h, 1, OV_TYPE_DWORD, attribute, 0, 4, v);
    // The close's own result is ignored, so the caller sees that of the write.
    NW_OVObjCloseObject(conn_, h);
    return rc;
}

} // namespace hosttest
