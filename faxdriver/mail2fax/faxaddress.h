// Recipients of the pipe: "number@fax" (the domain a setting) and
// "[FAX:number]" are one-off fax addresses; any other name is looked up in
// the address book.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvl::mail2fax {

struct FaxRecipient {
    enum class Kind { OneOff, ByName, Invalid };
    Kind kind = Kind::Invalid;
    std::string display; // the display name (UTF-8), or the number for a bare address
    std::string number;  // one-off: the fax number
    std::string written; // the address as written, for messages to the sender
};

// The default fax domain.
inline constexpr const char* kDefaultFaxDomain = "fax";

// Splits an address header value (or a command-line argument) into its
// recipients; groups give their members. The domain compares without case.
std::vector<FaxRecipient> parse_recipients(std::string_view value, std::string_view fax_domain);

// A fax number as a one-off address carries it: digits, "+", "*", "#", ",",
// spaces, "-", "(", ")", "." and "/" between at least one digit.
bool is_fax_number(std::string_view s);

} // namespace orvl::mail2fax
