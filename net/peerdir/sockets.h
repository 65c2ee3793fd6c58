// The socket function table of the process, chosen by server mode: the
// system's TCP/UDP sockets, or localsock's Unix-domain sockets in mode 0.
#pragma once

#include "localsock/sockapi.h"

#include <stdint.h>

extern "C" {

// The system's IPv4 sockets (never null).
const SockApi* NosSystemSockApi(void);

// localsock's table for mode 0, the system's for any other mode.
const SockApi* NosSocketApi(uint16_t server_mode);

} // extern "C"
