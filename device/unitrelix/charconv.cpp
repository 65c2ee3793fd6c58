// Texts to and from the device: UTF-8 on the PC side, the PC's ANSI code page
// through iconv, then the device's byte rules by its country code.
#include "unitrelix/names.h"

#include "keystore/keystore.h"

#include <errno.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>

namespace orvl::unitrelix {

namespace {

using Table = uint8_t[96];

// Device bytes for code page bytes 0xA0 to 0xFF, indexed by byte minus 0xA0; 0x2E, a dot, fills
// the places without a counterpart. TextFromDevice searches the same table backwards and takes the
// first match, so a device byte entered twice turns back into the lower code page byte.
const Table kCp1250 = {
    0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,
    0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,
    0x2E, 0xE2, 0xE5, 0x2E, 0xE1, 0x2E, 0x2E, 0xFB, 0x2E, 0xE7, 0x2E, 0xE6, 0x2E, 0xEB, 0xED, 0x2E,
    0x1B, 0x2E, 0x2E, 0xF0, 0xF3, 0x2E, 0xEF, 0x2E, 0x2E, 0x2E, 0xF5, 0x2E, 0xF4, 0xF8, 0x2E, 0x2E,
    0x2E, 0x82, 0x85, 0x2E, 0x81, 0x2E, 0x2E, 0x9B, 0x2E, 0x87, 0x2E, 0x86, 0x2E, 0x8B, 0x8D, 0x2E,
    0x2E, 0x2E, 0x2E, 0x90, 0x93, 0x2E, 0x8F, 0x2E, 0x2E, 0x2E, 0x95, 0x2E, 0x94, 0x98, 0x2E, 0x2E,
};
const Table kCp1251 = {
    0x2E, 0x2E, 0x2E, 0x4A, 0x2E, 0x2E, 0x2E, 0x2E, 0xE6, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0xEA,
    0x2E, 0x2E, 0x49, 0x69, 0x2E, 0x2E, 0x2E, 0x2E, 0x86, 0x2E, 0x2E, 0x2E, 0x6A, 0x53, 0x73, 0x8A,
    0x41, 0x2E, 0x42, 0x2E, 0x2E, 0x45, 0x2E, 0x2E, 0x2E, 0x2E, 0x4B, 0x2E, 0x4D, 0x48, 0x4F, 0x2E,
    0x50, 0x43, 0x54, 0x2E, 0x2E, 0x58, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,
    0x61, 0x2E, 0x2E, 0x2E, 0x2E, 0x65, 0x2E, 0x2E, 0x75, 0x2E, 0x6B, 0x2E, 0x2E, 0x2E, 0x6F, 0x6E,
    0x70, 0x63, 0x6D, 0x79, 0x2E, 0x78, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,
};
const Table kCpOther = {
    0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,
    0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,
    0xE3, 0xE2, 0xE5, 0xE4, 0xE1, 0xE0, 0xFA, 0xFB, 0xE8, 0xE7, 0xE9, 0xE6, 0xEC, 0xEB, 0xED, 0xEA,
    0x1B, 0xEE, 0xF1, 0xF0, 0xF3, 0xF2, 0xEF, 0x2E, 0xF9, 0xF6, 0xF5, 0xF7, 0xF4, 0xF8, 0xFE, 0x2E,
    0x83, 0x82, 0x85, 0x84, 0x81, 0x80, 0x9A, 0x9B, 0x88, 0x87, 0x89, 0x86, 0x8C, 0x8B, 0x8D, 0x8A,
    0x1C, 0x8E, 0x91, 0x90, 0x93, 0x92, 0x8F, 0x2E, 0x99, 0x96, 0x95, 0x97, 0x94, 0x98, 0x9E, 0x2E,
};

// Every code page but 1250 and 1251 gets kCpOther, including the 1252 that AnsiCodePage falls back
// to.
const uint8_t* table_for(int code_page) {
    return code_page == 1250 ? kCp1250 : code_page == 1251 ? kCp1251 : kCpOther;
}

// Bytes that pass unchanged for every country: 0x20 to 0x7D without the backslash, so '~' is
// already outside.
bool plain(uint8_t b) {
    return b >= 0x20 && b <= 0x7D && b != '\\';
}
// The ranges of the first byte of a two-byte character in code page 932.
bool lead_byte(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

std::string charset_name(int code_page) {
    return "CP" + std::to_string(code_page);
}

// Converts with iconv; an input sequence the target lacks, or a malformed
// one, becomes one '.' and the input goes on after it. `step` tells how many
// input bytes to skip at a bad sequence.
std::string convert(const std::string& in, const char* to, const char* from, bool from_utf8) {
    iconv_t cd = iconv_open(to, from);
    // An unknown charset gives an empty text, which callers cannot tell from an empty input.
    if (cd == iconv_t(-1))
        return {};
    std::string out;
    out.reserve(in.size() * (from_utf8 ? 1 : 3) + 4);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[256];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        // On an error too, iconv has already moved src past what it converted, so the output so
        // far must be kept.
        out.append(buf, size_t(dst - buf));
        if (r != size_t(-1))
            break;
        // Only the buffer was full. src and left point at the rest, and the next round continues
        // with an empty buffer.
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: skip one character of input.
        size_t skip = 1;
        if (from_utf8) {
            uint8_t b = uint8_t(*src);
            size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            skip = 1;
            // Skips the lead byte and the continuation bytes that really follow, so one character
            // becomes one dot. Lead 0xE2 allows 3 bytes, but if only one continuation byte
            // follows, 2 are skipped and the next character survives.
            while (skip < n && skip < left && (uint8_t(src[skip]) & 0xC0) == 0x80)
                ++skip;
        }
        out.push_back('.');
        src += skip;
        left -= skip;
        // Puts the converter back into its initial state, so the bad sequence does not affect what
        // follows.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

} // namespace

// Falls back to 1252 when the value is missing, is not a number from 1 to 65535, or names a page
// iconv cannot convert to. The setting is read afresh on each call.
int AnsiCodePage() {
    keystore::Value v;
    if (keystore::get_value(keystore::Part::Machine,
                            "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP",
                            &v) != keystore::Status::Ok)
        return 1252;
    long cp = v.type == keystore::Type::Number ? long(v.number)
                                               : std::strtol(v.data.c_str(), nullptr, 10);
    if (cp <= 0 || cp > 65535)
        return 1252;
    // A trial open, because convert would return an empty text for a page iconv does not know.
    iconv_t cd = iconv_open(charset_name(int(cp)).c_str(), "UTF-8");
    if (cd == iconv_t(-1))
        return 1252;
    iconv_close(cd);
    return int(cp);
}

std::string Utf8ToCodePage(const std::string& utf8, int code_page) {
    return convert(utf8, charset_name(code_page).c_str(), "UTF-8", true);
}

std::string CodePageToUtf8(const std::string& bytes, int code_page) {
    return convert(bytes, "UTF-8", charset_name(code_page).c_str(), false);
}

std::string TextForDevice(const std::string& utf8, uint32_t country, int code_page) {
    const std::string pc = Utf8ToCodePage(utf8, code_page);
    std::string out;
    if (country == 0) {
        for (size_t i = 0; i < pc.size(); ++i) {
            uint8_t b = uint8_t(pc[i]);
            if (plain(b) || (b >= 0xA0 && b <= 0xDF)) {
                out.push_back(char(b));
            } else if (lead_byte(b)) {
                // Two dots for a two-byte character keep the length. The second byte is skipped
                // because on its own it could pass as a plain character.
                out += "..";
                ++i;
            } else {
                out.push_back('.');
            }
        }
    } else if (country <= 2) {
        for (char c : pc)
            out.push_back(plain(uint8_t(c)) ? c : '.');
    } else {
        const uint8_t* table = table_for(code_page);
        // Only this branch limits the result, to 30 bytes; the rest of the text is dropped.
        for (size_t i = 0; i < pc.size() && out.size() < 30; ++i) {
            uint8_t b = uint8_t(pc[i]);
            if (plain(b))
                out.push_back(char(b));
            else if (b >= 0xA0)
                out.push_back(char(table[b - 0xA0]));
            else
                out.push_back('.');
        }
    }
    return out;
}

std::string TextFromDevice(const std::string& bytes, uint32_t country, int code_page) {
    std::string pc;
    if (country <= 2) {
        pc = bytes;
    } else {
        const uint8_t* table = table_for(code_page);
        for (char c : bytes) {
            uint8_t b = uint8_t(c);
            // Only these device bytes are looked up. Dots stay out of the search, since 0x2E would
            // match a filler entry, and a character that was sent as a plain letter comes back as
            // that letter.
            if (b == 0x1B || b == 0x1C || (b >= 0x80 && b <= 0x9F) || b >= 0xE0) {
                const void* hit = std::memchr(table, b, 96);
                // The position found gives the code page byte: index 33 becomes 0xA0 + 33 = 0xC1.
                pc.push_back(hit ? char(0xA0 + (static_cast<const uint8_t*>(hit) - table)) : '.');
            } else {
                pc.push_back(char(b));
            }
        }
    }
    return CodePageToUtf8(pc, code_page);
}

// Rewrites the text in place. A result that fills all length bytes gets no terminator, so such a
// field has to be read by its length.
void ConvertTextForDevice(MfdDeviceRecord* device, char* text, size_t length) {
    if (!text || length == 0)
        return;
    const size_t n = strnlen(text, length);
    const std::string out =
        TextForDevice(std::string(text, n), DeviceCountryCode(device), AnsiCodePage());
    // The device text is never longer than its UTF-8 source.
    const size_t m = out.size() < n ? out.size() : n;
    std::memcpy(text, out.data(), m);
    if (m < length)
        text[m] = 0;
}

void ConvertTextFromDevice(MfdDeviceRecord* device, char* out, size_t out_size, const char* in,
                           size_t length) {
    if (!out || out_size == 0)
        return;
    // Leaves an empty string for a null input. Because it is cleared before in is read, out must
    // not be the same buffer as in.
    out[0] = 0;
    if (!in)
        return;
    const std::string t = TextFromDevice(std::string(in, strnlen(in, length)),
                                         DeviceCountryCode(device), AnsiCodePage());
    // Cut at a character boundary.
    size_t m = t.size() < out_size - 1 ? t.size() : out_size - 1;
    // If the first byte cut off is a continuation byte, the cut moves back to the start of that
    // character. With out_size 4, "ab" plus a two-byte character gives m = 3, then 2, and the
    // result is "ab".
    while (m > 0 && m < t.size() && (uint8_t(t[m]) & 0xC0) == 0x80)
        --m;
    std::memcpy(out, t.data(), m);
    out[m] = 0;
}

} // namespace orvl::unitrelix
