// Evaluates RES_AND, RES_OR, RES_NOT, RES_CONTENT and RES_PROPERTY
// restrictions on an owned row.
#pragma once

#include "mapilayer/props.h"

namespace orvl::mapilayer {

// S_OK with *match set, MAPI_E_TOO_COMPLEX for an unknown kind or one nested
// deeper than kMaxRestrictionDepth, MAPI_E_INVALID_PARAMETER for a missing
// value.
SCODE evaluate(const SRestriction& r, const Row& row, bool* match, int depth = 0);

} // namespace orvl::mapilayer
