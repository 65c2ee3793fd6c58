// Native mode of the printer: after the command-set switch the device takes
// the printer's own language until the switch-back sequence, reports "DW"
// as its command language (after a scripted switch time) and "Orvella"
// again once the job has printed (after a scripted print time). The job's
// bytes are kept as received in <state>/print/nativeNNNN.bin.
#pragma once

#include "emulator/state.h"

#include <span>
#include <string>
#include <vector>

namespace orvl::emulator {

// The switch (0xEE) arrived.
void native_enter(DeviceState& st);
// Takes the bytes the native mode consumes from the front of data; returns
// their count (0 outside native mode).
std::size_t native_write(DeviceState& st, std::span<const std::uint8_t> data);
// A port reset ends native mode.
void native_reset(DeviceState& st);
// The command language the id reports now: "DW" in native mode, else empty
// (the id text's own).
bool native_reports_dw(DeviceState& st);
// The id text with its command language replaced by "DW".
std::string native_id_text(const std::string& id_text);

// `native-switch MS`, `native-print MS`, `comm-status [WORD]`.
std::string native_control(DeviceState& st, const std::vector<std::string>& args);

} // namespace orvl::emulator
