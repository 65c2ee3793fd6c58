// ovs: the server main module. It starts the three parts of the document
// server in order (request processing, document routing, indexing monitor)
// and stops the ones it started in reverse order.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum : uint16_t {
    OVS_OK = 0,
    OVS_START_FAILED = 3, // a part did not start; the parts before it were stopped
    OVS_STOP_FAILED = 6,  // a part reported a failure while stopping
};

uint16_t OvsInitialize(void);
uint16_t OvsShutdown(void);

#ifdef __cplusplus
}

namespace orvl::ovs {

// The start and stop functions of the three parts, in start order. The
// server uses the real ones; tests hand in their own to see the order and
// the failures.
struct Parts {
    uint16_t (*start[3])();
    uint16_t (*stop[3])();
};
Parts default_parts();
// Replaces the parts used by OvsInitialize and OvsShutdown (tests).
void set_parts(const Parts& parts);

} // namespace orvl::ovs
#endif
