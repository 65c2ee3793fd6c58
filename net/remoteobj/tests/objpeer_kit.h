// The independent object-protocol peer (tests/peers/objpeer.py) as a child
// process of a test: started with an argument vector, its "PORT n" line
// read, control lines answered one line each; killed on destruction.
#pragma once

#include "remoteobj/remoteobj.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace objkit {

class ObjPeer {
public:
    explicit ObjPeer(const std::vector<std::string>& options = {});
    ~ObjPeer();
    ObjPeer(const ObjPeer&) = delete;
    ObjPeer& operator=(const ObjPeer&) = delete;

    bool started() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // Server-list entry that points at the peer (127.0.0.1, its port).
    NosServerEntry entry(const char* name = "ORVPEER") const;
    // Sends one control line and returns the answer line ("OK ..." or "ERR ...").
    std::string command(const std::string& line, int timeout_ms = 10000);
    // Sends the control line until it answers `answer` (about 10 s at most):
    // the peer drops a session only once it sees the connection close.
    bool answers_in_time(const std::string& line, const std::string& answer);

private:
    bool read_line(std::string* line, int timeout_ms);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
    std::string buffer_;
};

// Server-list entry for 127.0.0.1 and a port.
NosServerEntry loopback_entry(uint16_t port, const char* name = "ORVPEER");

// Path of the peer script.
std::string objpeer_path();

// Bytes of a hex text (blanks ignored).
std::vector<uint8_t> unhex(const std::string& text);
std::string hex(const uint8_t* p, size_t n);

} // namespace objkit
