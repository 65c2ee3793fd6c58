// Splitting, numbering and composing unique child names.
#include "vaultkeep/uniquename_rules.h"

#include <strings.h>

#include <cstdio>

namespace orvl::vaultkeep {

namespace {

// Splits a child name into base and number, chooses a free number and joins the two again within a
// size limit. Style 1 writes "Scan (3)", other styles "Scan3"; the number 0 means the bare name
// and adds no suffix. Splitting and joining have to agree on these forms, since the numbers split
// from the siblings' names decide which one is free.
void trim_right(std::string* s) {
    while (!s->empty() && s->back() == ' ')
        s->pop_back();
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits as a 16-bit number; false when empty or too large.
bool parse16(const std::string& digits, uint32_t* out) {
    // At most five digits keep v below 100000, so it can't overflow before the range check; 000012
    // is refused for its length.
    if (digits.empty() || digits.size() > 5)
        return false;
    uint32_t v = 0;
    for (char c : digits)
        v = v * 10 + uint32_t(c - '0');
    if (v > 0xFFFF)
        return false;
    *out = v;
    return true;
}

} // namespace

NameParts split_name(const std::string& name, uint16_t style) {
    NameParts p;
    p.base = name;
    if (style == 1) {
        size_t open = name.rfind('(');
        if (!name.empty() && name.back() == ')' && open != std::string::npos) {
            // In "Scan (12)" open is 5 and the size 9, so 9 - 5 - 2 = 2 digits are taken.
            std::string digits = name.substr(open + 1, name.size() - open - 2);
            bool all = true;
            for (char c : digits)
                all = all && is_digit(c);
            uint32_t n = 0;
            if (all && parse16(digits, &n)) {
                p.base = name.substr(0, open);
                if (!p.base.empty() && p.base.back() == ' ')
                    p.base.pop_back();
                p.number = n;
            }
        }
    } else {
        size_t end = name.size();
        while (end > 0 && is_digit(name[end - 1]))
            --end;
        uint32_t n = 0;
        // Scan70000 is out of range, so the whole name stays the base.
        if (end < name.size() && parse16(name.substr(end), &n)) {
            p.base = name.substr(0, end);
            p.number = n;
        }
    }
    trim_right(&p.base);
    return p;
}

bool same_base(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

NameChoice choose_number(const NameParts& wanted, bool has_base, const std::set<uint32_t>& taken,
                         bool prefer_bare, bool rename, uint32_t* number) {
    if (!has_base || !taken.count(wanted.number))
        return NameChoice::Keep;
    if (!rename)
        return NameChoice::Taken;
    if (prefer_bare && !taken.count(0))
        return NameChoice::Bare;
    // The lowest gap wins: with 0, 1 and 3 taken this gives 2.
    for (uint32_t n = 1; n <= 0xFFFF; ++n)
        if (!taken.count(n)) {
            *number = n;
            return NameChoice::Number;
        }
    return NameChoice::Exhausted;
}

std::string compose_name(const std::string& base, uint32_t number, uint16_t style, size_t size) {
    std::string suffix;
    if (number) {
        char buf[16];
        std::snprintf(buf, sizeof buf, style == 1 ? " (%u)" : "%u", unsigned(number));
        suffix = buf;
    }
    std::string b = base;
    // One byte is kept for the terminating null: size 32 and " (12)" leave 32 - 5 - 1 = 26 bytes
    // for the base.
    size_t room = size > suffix.size() + 1 ? size - suffix.size() - 1 : 0;
    if (b.size() > room) {
        size_t n = room;
        // Never cut inside a UTF-8 sequence.
        while (n > 0 && (uint8_t(b[n]) & 0xC0) == 0x80)
            --n;
        b.resize(n);
        // The cut may leave a space at the end, which would double the one in " (2)".
        if (number)
            trim_right(&b);
    }
    return b + suffix;
}

} // namespace orvl::vaultkeep
