// localsock: the sockets of server mode 0, where the PC has no network.
//
// The same calls as the system's sockets (sockapi.h), over Unix-domain
// sockets in the instance's run/ folder. An address names a port only: every
// host name resolves to 0.0.0.0, and port p is the file "kvln-<p>.stream"
// (stream sockets) or "kvln-<p>.dgram" (datagram sockets) in run/. The
// server learns the user id of the process at the other end of a stream.
#pragma once

#include "localsock/sockapi.h"

#include <string>

extern "C" {

// The function table of the local sockets (never null).
const SockApi* LocalSockApi(void);

} // extern "C"

namespace localsock {

// Path of the socket file that stands for `port` of the given kind
// (SOCK_STREAM or SOCK_DGRAM); empty when the run folder is not available.
std::string socket_path(uint16_t port, int kind);

// Host name reported when the computer has none.
inline constexpr const char* kDefaultHostName = "KVLN_ORVELLA";

} // namespace localsock
