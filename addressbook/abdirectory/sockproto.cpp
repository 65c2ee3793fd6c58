// slapd's back-sock protocol: requests in, LDIF entries and results out.
#include "abdirectory/abdirectory.h"

#include <cstdio>

namespace orvl::abdirectory {

namespace {

// Reads the text requests that slapd sends and builds the LDIF entries and result lines that go
// back. Incoming text passes through parse_request into a verb and its fields. Outgoing attributes
// pass through one helper, which writes plain text where LDIF allows it and base64 where it does
// not. The functions keep no state between calls.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time; one or two left over are padded with =, so "An" gives QW4=. The
// uint8_t casts keep bytes above 0x7F from being sign-extended into the other bits.
std::string base64(const std::string& in) {
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v =
            uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        for (int k = 3; k >= 0; --k)
            out.push_back(kB64[(v >> (6 * k)) & 63]);
    }
    if (i < in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (i + 1 < in.size())
            v |= uint32_t(uint8_t(in[i + 1])) << 8;
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        out.push_back(i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// A value LDIF may carry as plain text.
bool safe(const std::string& v) {
    if (v.empty())
        return true;
    // After the separator LDIF reads a colon as the mark of base64 and < as that of a URL, so a
    // value cannot start with either.
    if (v[0] == ' ' || v[0] == ':' || v[0] == '<' || v.back() == ' ')
        return false;
    for (unsigned char c : v)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

void line(std::string& out, const std::string& name, const std::string& value) {
    if (safe(value))
        out += name + ": " + value + "\n";
    else
        out += name + ":: " + base64(value) + "\n";
}

} // namespace

// False for text without a first line and for a field line without a colon; out may then already
// hold the verb and earlier fields.
bool parse_request(const std::string& text, SockRequest* out) {
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        const std::string l = text.substr(at, nl - at);
        at = nl + 1;
        if (l.empty())
            break;
        if (first) {
            out->verb = l;
            first = false;
            continue;
        }
        const size_t colon = l.find(':');
        if (colon == std::string::npos)
            return false;
        size_t v = colon + 1;
        if (v < l.size() && l[v] == ' ')
            ++v;
        out->fields.emplace(l.substr(0, colon), l.substr(v));
    }
    return !first;
}

std::string to_ldif(const LdapEntry& e) {
    std::string out;
    line(out, "dn", e.dn);
    for (const auto& [n, v] : e.attrs)
        line(out, n, v);
    out += "\n";
    return out;
}

std::string result_text(int code, const std::string& info) {
    std::string out = "RESULT\ncode: " + std::to_string(code) + "\n";
    if (!info.empty())
        out += "info: " + info + "\n";
    return out;
}

// Eight hex digits, zero-filled: id 42 in Personal gives uid=0000002a,ou=Personal,o=Orvella.
std::string entry_dn(const std::string& ou, uint32_t id) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", id);
    return std::string("uid=") + hex + ",ou=" + ou + ",o=Orvella";
}

} // namespace orvl::abdirectory
