// A fax device mode as the CUPS job options of the fax queue (paper,
// quality, orientation) and back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvl::tcpanel {

// "PageSize=<Letter|Legal|A4> Resolution=<200x100dpi|200x200dpi>
// orientation-requested=<3|4>"; PageSize is left out for another paper.
std::string CupsOptionsFromDevMode(std::span<const uint8_t> devmode);
// The default device mode of `device_name` with what the options ask for;
// unknown values keep the defaults.
std::vector<uint8_t> DevModeFromCupsOptions(const std::string& options,
                                            const std::string& device_name);

} // namespace orvl::tcpanel
