// Reads the server mode from the process's attribute store.
#include "routedesk/server_mode.h"

#include "attrstash/attrstash.h"
#include "reqengine/reqengine.h"

#include <stdint.h>

namespace orvl::routedesk {

// Reads the mode attribute afresh on each call and closes the object before judging the result; a
// missing object, a failed read or an empty value counts as stand-alone.
bool ServerIsStandalone() {
    ASHandle h = nullptr;
    if (ASOpenObject("Server", &h) != AS_OK)
        return true;
    uint8_t b[4] = {};
    uint8_t type = 0;
    uint16_t length = 0;
    uint16_t rc =
        ASReadAttribute(h, reqengine::kServerModeAttribute, 0, sizeof b, &type, &length, b);
    ASCloseObject(h);
    if (rc != AS_OK || length == 0)
        return true;
    uint32_t mode = 0;
    // Low byte first: bytes 2, 0 give mode 2, which is not stand-alone.
    for (uint16_t i = 0; i < length && i < sizeof b; ++i)
        mode |= uint32_t(b[i]) << (8 * i);
    return mode == 0 || mode == 1;
}

} // namespace orvl::routedesk
