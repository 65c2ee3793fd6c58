// Hooks for tests of the client API: the idle poll at a given tick and the
// tick of the last completed request.
#pragma once

#include "dsa/dsa.h"

#include <cstdint>

namespace orvl::dsa::testhooks {

// DsaPollEvents as if GetTime() answered `now`.
DsaResult poll_events_at(uint32_t now);
// GetTime() of the last completed request on the process's connection.
uint32_t last_traffic();
// The direct-read and direct-write switches of [Common] "Direct File Access".
void direct_access(bool* read, bool* write);
// Fetch requests of fired registrations (opcode 19, function 3) so far.
uint32_t fetch_count();
// Files copied into the exchange folder for direct writes so far.
uint32_t exchange_copies();

} // namespace orvl::dsa::testhooks
