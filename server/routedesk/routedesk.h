// routedesk: files the documents the device side produced or handled
// (received faxes, scans, sent faxes). It is a client of the local server
// with its own connection, logged in as client type 5: a routing thread asks
// for the next job ready for the router, names it, gives it its times, finds
// the user it belongs to, moves it into that user's folder of the right type
// (the system In Box when nobody takes it) and hands it back.
//
//   router.h        routing of one job and the routing thread, over remotewrap's
//                   classes on any table of object calls
//   server_mode.h   stand-alone or network server (attribute store "Server")
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results of DRInitialize.
enum : uint16_t {
    DR_OK = 0,
    DR_NO_MEMORY = 2,    // no memory for the client
    DR_START_FAILED = 3, // the stop signals or the thread could not be made
    DR_NO_CONNECTION = 4,
    DR_LOGIN_FAILED = 5,
};

// Connects to the local server, logs in as client type 5 and starts the
// routing thread.
uint16_t DRInitialize(void);
// Stops the routing thread (waiting up to 30000 ms), logs out and closes
// the connection; always 0.
uint16_t DRShutdown(void);

#ifdef __cplusplus
}
#endif
