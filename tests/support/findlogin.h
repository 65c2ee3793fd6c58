// Test step: a first login that waits until the server is found. On a busy
// machine the server's answer to the probe can come after the probe's wait;
// the list is built again and the login tried again, for up to 30 s.
#pragma once

#include "dsa/dsa.h"
#include "peerdir/peerdir.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace orvltest {

inline DsaResult login_when_found(const char* server, const char* user, uint32_t* user_id,
                                  uint32_t local = 0) {
    DsaResult rc = DSAERR_CANNOT_CONNECT;
    for (int tries = 0; tries < 120; ++tries) {
        rc = DsaLoginHYL(server, user, user_id, 0, local);
        if (rc != DSAERR_CANNOT_CONNECT)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        NosRefreshServerList();
    }
    return rc;
}

} // namespace orvltest
