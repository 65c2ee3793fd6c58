// The emulated fax line: calls the host starts (recipient block, pages in
// send memory drained at the line rate, the outbox TIFF of each fax sent,
// scripted faults), faxes dropped into the inbox folder received into
// document memory, and the fax control commands.
#pragma once

#include "emulator/command.h"

#include <string>
#include <vector>

namespace orvl::emulator {

// Moves the line on to the present (process clock): drains send memory,
// finishes calls, takes in the inbox. Runs before every command.
void advance_fax_line(DeviceState& st);

// Replaces the fax paths of page attributes, image data, the memory
// inquiry and the upload (registered after the command groups).
void register_faxline_commands(Dispatcher& d);

// A call from the host (SendFromHost): the recipient block of `record`
// bytes. Fails with a sense while the line is in use.
Outcome start_fax_call(DeviceState& st, Activity& a, std::span<const std::uint8_t> record);

// The send status word of GetSendInfo: 2 dialing, 4 sending, 8 the last
// page in memory, 0x100 sent, 0x101 failed.
std::uint16_t fax_send_status(const Activity& a);

// The 416-byte activity information record.
void fax_activity_record(const Activity& a, std::vector<std::uint8_t>& out);

// The recipient block's password bytes masked in a copy kept for history.
void mask_fax_password(std::uint8_t opcode, std::vector<std::uint8_t>& following);

// The time text of an activity: "YYMMDDhhmm", local time.
std::string fax_time_text();

// `fax ...` control commands; `line` is the whole command line.
std::string control_fax(DeviceState& st, const std::vector<std::string>& args,
                        const std::string& line);

} // namespace orvl::emulator
