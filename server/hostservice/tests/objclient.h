// A client session of the object protocol through remoteobj, for reading
// and writing the daemon's server object.
#pragma once

#include "remoteobj/remoteobj.h"

#include <cstdint>
#include <string>

namespace hosttest {

class ObjSession {
public:
    ObjSession();
    ~ObjSession();
    // Connects to 127.0.0.1:port and registers as an ordinary client.
    bool connect(uint16_t port);
    // A stored user with a network name (2000) and attributes word (2002).
    uint32_t make_user(const std::string& nos_name, uint32_t attributes);
    uint16_t login(uint32_t user);
    ObjectHandle server();
    uint16_t read(uint32_t attribute, void* buffer, uint16_t size, uint8_t* type, uint16_t* length);
    uint16_t write_u16(uint32_t attribute, uint16_t value);
    // A new object of the class below `parent`; its id, 0 on failure.
    uint32_t make_object(uint8_t cls, uint32_t parent);
    // An attribute of a stored object, opened by id for reading.
    uint16_t read_object(uint32_t id, uint32_t attribute, void* buffer, uint16_t size,
                         uint16_t* length);
    // A u32 attribute of a stored object, opened by id for writing.
    uint16_t write_object_u32(uint32_t id, uint32_t attribute, uint32_t value);

private:
    OBJ_CONN_HANDLE conn_ = nullptr;
    ObjectHandle client_ = 0;
    ObjectHandle server_ = 0;
    bool initialised_ = false;
};

} // namespace hosttest
