// Client API results and job codes turned into direct-print status codes,
// logged under their names.
#pragma once

#include "remoteobj/jobcodes.h"

#include <cstdint>

namespace orvl::directprint {

// A client API result of `call` as a status.
uint32_t MapDsaResult(const char* call, uint32_t result);
// A job code as a status.
uint32_t MapJobCode(uint32_t code);
const char* DeviceTypeName(uint32_t type);

} // namespace orvl::directprint
