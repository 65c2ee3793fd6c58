// The emulated device over the orvl-emulator program's Unix socket: frames
// of {u8 op, u32 big-endian length, payload} each way.
#pragma once

#include "emulator/emulator.h"

#include <memory>
#include <string>

namespace orvl::portapi {

// Connects and opens the device; null when the socket cannot be reached or
// the open is refused. When the connection breaks later, write and read
// answer -1 and the device id is empty.
std::unique_ptr<emulator::Device> connect_emulator_socket(const std::string& path);

} // namespace orvl::portapi
