// A Device that talks to the orvl-emulator program over its Unix socket, so
// the host reaches the in-process and the served device through one
// interface.
#pragma once

#include "emulator/emulator.h"

#include <memory>
#include <string>

namespace orvl::emulator {

// Connects and opens the device; null when the socket cannot be reached or
// the open is refused.
std::unique_ptr<Device> connect_socket(const std::string& path);

} // namespace orvl::emulator
