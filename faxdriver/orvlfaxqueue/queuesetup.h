// Setting up the fax printer queue: its name from [Drivers] FaxDriver, its
// PPD from the shipped one (the colour group only where colour faxing is
// allowed, the default paper by the locale's measurement), and the lpadmin
// call that makes the queue on the orvlfax backend.
#pragma once

#include <string>
#include <vector>

namespace orvl::orvlfaxqueue {

inline constexpr const char* kPolicy = "orvella-fax";

// [Drivers] FaxDriver with each blank (and "/", "#", control characters)
// made "_"; "Orvella_Fax" by default.
std::string queue_name();
// [Common] ColorSendFax exists and does not begin with "0".
bool colour_allowed();
// The queue's PPD text from the shipped one.
std::string queue_ppd(const std::string& shipped, bool colour, bool metric);
// The lpadmin argument vector.
std::vector<std::string> lpadmin_args(const std::string& queue, const std::string& ppd_path,
                                      bool with_policy);

} // namespace orvl::orvlfaxqueue
