// The dial string the device dials: prefix and number normalised by the
// device's country.
#include "unitrelix/names.h"

#include <cctype>
#include <cstring>

namespace orvl::unitrelix {

// Joins prefix and number, converts them to the PC's code page and filters the result byte by
// byte, so that "9" and "555-1234" give "9p5551234". Which letters and dots survive depends on the
// country code, with 0, 1 to 2 and above 2 treated differently. The answer is nullopt when nothing
// is left or more than 39 bytes are.
std::optional<std::string> BuildDialString(MfdDeviceRecord* device, const char* prefix,
                                           const char* number) {
    const uint32_t country = DeviceCountryCode(device);
    const bool extended = country > 2;

    std::string pre = prefix ? std::string(prefix, strnlen(prefix, 15)) : std::string();
    if (!pre.empty()) {
        char last = pre.back();
        if (last != 'M' && last != 'E' && last != 'R' && last != 'P')
            pre.push_back(',');
    }
    const std::string text = Utf8ToCodePage(pre + (number ? number : ""), AnsiCodePage());

    std::string out;
    bool seen_t = false, seen_e = false, seen_m = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = uint8_t(text[i]);
        const bool last = i + 1 == text.size();
        if (country <= 2 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC))) {
            out += "..";
            ++i;
            continue;
        }
        if (c == ' ')
            continue;
        if (c == ',' || c == 'p') {
            // A pause needs something dialled before it and more text after it.
            if (!out.empty() && !last)
                out.push_back('p');
            continue;
        }
        if (c == '.') {
            if (country == 0 || (extended && country != 25 && country != 26))
                out.push_back(char(0xA5));
            continue;
        }
        // Kept only when nothing but 'P' follows to the end: "12PP" keeps both, "1P2" loses it.
        if (c == 'P') {
            bool only_p = true;
            for (size_t j = i + 1; j < text.size(); ++j)
                only_p &= text[j] == 'P';
            if (only_p)
                out.push_back('P');
            continue;
        }
        if (c == 'T') {
            if (!seen_t)
                out.push_back('T');
            seen_t = true;
            continue;
        }
        if (c == '#' || c == '*' || c == '+' || std::isdigit(c)) {
            out.push_back(char(c));
            continue;
        }
        if (extended) {
            if (c == 'E' && !seen_e) {
                seen_e = true;
                out.push_back('E');
            } else if (c == 'M' && !seen_m) {
                seen_m = true;
                // Like 'E' and 'T', only the first 'M' is kept.
                out.push_back('M');
            } else if (c == 'R' && out.empty()) {
                out.push_back('R');
            }
        }
    }
    // Pauses can still end the string when the characters after them were dropped, as in "12,-",
    // which becomes "12".
    while (!out.empty() && out.back() == 'p')
        out.pop_back();
    if (out.empty() || out.size() > 39)
        return std::nullopt;
    return out;
}

} // namespace orvl::unitrelix
