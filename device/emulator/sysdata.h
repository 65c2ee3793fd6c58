// The device's system data: texts of two-letter commands separated by CR LF,
// a final text ending with FF EOT. Written values are kept (the user
// switches, levels and numbers merged position by position, the entries of
// distinctive rings, speed dials and groups by entry); the read command "SD"
// answers the settings with the country number "ST".
#pragma once

#include "emulator/state.h"

#include <span>
#include <string>
#include <vector>

namespace orvl::emulator {

// Takes host text (possibly in pieces); returns the reply text of any read
// command it completed (empty when none).
std::vector<std::uint8_t> sysdata_receive(SystemData& sd, std::span<const std::uint8_t> bytes);

// The reply to one read command ("SD"); unknown commands get an empty reply
// ended by FF EOT.
std::vector<std::uint8_t> sysdata_reply(const SystemData& sd, const std::string& command);

// Replaces the values of "UK" and "DP" lines in a system-data text by "*",
// so a copy of the text kept for inspection holds no secret.
void mask_secrets(std::vector<std::uint8_t>& text);

// The two digits "ST" reports for a country code of the destination table.
std::string country_digits(int country);

// The settings file of the state folder: one "KEY=value" line per setting;
// the secrets are never written.
void sysdata_load(SystemData& sd, const std::string& path);
bool sysdata_save(const SystemData& sd, const std::string& path);

} // namespace orvl::emulator
