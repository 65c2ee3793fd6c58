// indexwatch: keeps the index database in step with the documents. When
// indexing is configured it logs in to the local server as client type 7,
// registers one collector for every event on objects of class 3, and every
// 2000 ms fetches what came in: each changed or deleted document inside the
// indexing scope is indexed again or erased by the indexing server.
//
//   index_server.h  the indexing server's calls the monitor makes
//   client_api.h    what the monitor asks of the client API, and of events
//   monitor.h       the monitor thread, one pass, and the scope of a document,
//                   over remotewrap's classes on any table of object calls
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results of EDMSInitialize and EDMSShutdown.
enum : uint16_t {
    EDMS_OK = 0,
    EDMS_NO_MEMORY = 1, // no memory or no client
    EDMS_NO_CONNECTION = 2,
    EDMS_LOGIN_FAILED = 3,
    EDMS_START_FAILED = 4, // the stop signals or the thread could not be made
    EDMS_RESET_FAILED = 5, // the communication storage failed to reset
};

// The event written when the index database does not open at the start
// (type warning, one string).
#define EV_EDMS_NO_INDEX_DATABASE 0x80000120u

// 0 also when indexing is not configured or the collector could not be
// registered, or the index database does not open: the server then runs
// without the monitor.
uint16_t EDMSInitialize(void);
uint16_t EDMSShutdown(void);

#ifdef __cplusplus
}
#endif
