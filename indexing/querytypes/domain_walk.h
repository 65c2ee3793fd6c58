// The default parent lookup of the document domains' folder walk: the
// parent through the client API, logged in on first use.
#pragma once

#include <cstdint>

namespace orvl::querytypes {

// 0 and *parent set, or non-zero when the parent cannot be had (no login,
// unknown object).
int client_api_parent(int32_t id, int32_t* parent);

// Counts the document domains alive; when the last one goes, the walk's
// login is given up.
void domain_made();
void domain_gone();

} // namespace orvl::querytypes
