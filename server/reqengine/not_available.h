// What this server does not offer yet, in one place: the indexing relay,
// whose service is not part of the engine yet.
#pragma once

#include "reqengine/call.h"

namespace orvl::reqengine {

// The indexing relay (opcode 27): the indexing service is not reachable.
inline constexpr uint16_t kIndexingUnavailable = ST_SERVER_FAILURE;

} // namespace orvl::reqengine
