// Hex text and number parsing for the control commands.
#include "emulator/wire.h"

#include <cctype>
#include <charconv>

namespace orvl::emulator {

std::string to_hex(std::span<const std::uint8_t> b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    // The high nibble goes first, so 0xD6 becomes "d6".
    for (auto c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whitespace may separate bytes but not split one: "d6 a0" gives two bytes, "d 6" fails. Empty
// text succeeds with no bytes. On failure, out keeps the bytes decoded so far.
bool from_hex(const std::string& text, std::vector<std::uint8_t>& out) {
    out.clear();
    // The first digit of an unfinished byte, or -1 between bytes.
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (high >= 0)
                return false;
            continue;
        }
        int d = hex_digit(c);
        if (d < 0)
            return false;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    // A digit still pending means an odd count, as in "d6a".
    return high < 0;
}

bool parse_number(const std::string& text, std::uint64_t& out) {
    const char* first = text.data();
    const char* last = first + text.size();
    int base = 10;
    // A bare "0x" stays decimal and fails below, because parsing stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        first += 2;
        base = 16;
    }
    if (first == last)
        return false;
    auto [ptr, ec] = std::from_chars(first, last, out, base);
    // Rejects overflow and trailing characters such as "12k".
    return ec == std::errc() && ptr == last;
}

} // namespace orvl::emulator
