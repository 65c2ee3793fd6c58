// The device's side of the status channel: commands the host writes to
// queue 0x40 ("OprStatus=Enable;", queries such as "OprPrinterJam=?;") and
// the text records the device puts into queue 0x41, produced from panel and
// engine events that the control command `event` scripts.
#pragma once

#include "emulator/state.h"

#include <span>
#include <string>
#include <vector>

namespace orvl::emulator {

// Host commands from queue 0x40 (possibly in pieces; each ends with ";").
void mfl_receive(DeviceState& st, std::span<const std::uint8_t> bytes);

// Puts one record into queue 0x41 when the model has the channel and the
// host enabled it; false when it was not queued (or the queue was full).
bool mfl_emit(DeviceState& st, const std::string& record);

// One scripted event: args[0] is "event", args[1] its name; `raw` is the
// text after "event raw ". Answers "OK n" with the records queued, or "ERR ...".
std::string mfl_event(DeviceState& st, const std::vector<std::string>& args,
                      const std::string& raw);

// Index of a destination name (compared without regard to case), -1 when
// the table has none.
int destination_index(const std::string& name);

// A received fax file of `pages` pages of `bytes` bytes in document memory.
File& add_received_file(DeviceState& st, std::uint16_t id, std::uint8_t doc_type,
                        std::uint16_t pages, std::uint32_t bytes, std::uint16_t activity);

} // namespace orvl::emulator
