// The name of a local account by its uid.
#pragma once

#include <stdint.h>

#include <string>

namespace orvl::peerdir {

// The account's name; empty when the uid has none. Safe from any thread.
std::string account_name(uint32_t uid);

} // namespace orvl::peerdir
