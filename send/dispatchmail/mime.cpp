// The MIME message of a silent send: header values without CR or LF,
// non-ASCII words encoded (RFC 2047), file names after RFC 2231, text and
// attachments in base64.
#include "internal.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace orvl::dispatchmail {

namespace {

// Builds a complete multipart message as one string. BuildMime writes the headers, then the text
// as the first part and each attachment as a further one. Values from the caller pass through
// clean() before they enter a header, and are then quoted, encoded or stripped according to the
// field. Bodies go through base64, which leaves only ASCII lines that can not collide with the
// boundary. Non-ASCII input is labelled UTF-8 without being converted, so callers must supply
// UTF-8.
std::string base64(const std::string& in, bool wrap) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t line = 0;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::uint32_t b0 = std::uint8_t(in[i]);
        // Missing bytes of the last group count as 0 and their digits become '=' below: "M" gives
        // "TQ==", "Ma" gives "TWE=".
        const std::uint32_t b1 = i + 1 < in.size() ? std::uint8_t(in[i + 1]) : 0;
        const std::uint32_t b2 = i + 2 < in.size() ? std::uint8_t(in[i + 2]) : 0;
        const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? t[v & 63] : '=';
        line += 4;
        // 19 groups of 4 digits fill a line, so 57 input bytes make one line of 76.
        if (wrap && line >= 76) {
            out += '\n';
            line = 0;
        }
    }
    // Ends a partly filled last line. After exactly 57 bytes the loop has already written the line
    // end, and no empty line follows.
    if (wrap && line)
        out += '\n';
    return out;
}

// CR and LF (and other controls) removed: a value can not add a header.
std::string clean(const std::string& s) {
    // Bytes from 0x80 up pass, so UTF-8 stays whole; a tab becomes a space. "A\r\nBcc: x" comes
    // out as "ABcc: x".
    std::string out;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            out += c;
        else if (c == '\t')
            out += ' ';
    return out;
}

bool ascii(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Encoded words of at most 45 bytes of text each, cut at character
// boundaries, joined by folding white space.
std::string encode_words(const std::string& s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        // 45 bytes make 60 base64 digits, and with the 12 characters around them a word of 72,
        // under the RFC 2047 limit of 75.
        std::size_t n = std::min<std::size_t>(45, s.size() - i);
        while (i + n < s.size() && n > 0 && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80)
            --n;
        if (!out.empty())
            out += "\n ";
        out += "=?UTF-8?B?" + base64(s.substr(i, n), false) + "?=";
        i += n;
    }
    return out;
}

std::string header_text(const std::string& value) {
    // Cleaned before the test for ASCII, so both results are free of line breaks except the folds
    // encode_words puts in.
    const std::string v = clean(value);
    return ascii(v) ? v : encode_words(v);
}

std::string display_name(const std::string& name) {
    const std::string v = clean(name);
    // An encoded word must stand outside quotes, or mail readers would show it undecoded.
    if (!ascii(v))
        return encode_words(v);
    std::string q = "\"";
    for (char c : v) {
        // Quote and backslash are escaped so that they can not end the quoted string early.
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string address(const std::string& a) {
    std::string out;
    for (char c : clean(a))
        if (c != '<' && c != '>' && c != ',' && c != ' ' && c != '"')
            out += c;
    return out;
}

std::string filename_param(const std::string& name) {
    const std::string v = clean(name);
    // Plain names go in quotes; one with a quote, a backslash or a non-ASCII byte takes the
    // percent form instead.
    if (ascii(v) && v.find_first_of("\"\\") == std::string::npos)
        return "filename=\"" + v + "\"";
    std::string enc = "filename*=UTF-8''";
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : v) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
            enc += char(c);
        else {
            // Each UTF-8 byte is written by itself: "ü" (C3 BC) becomes "%C3%BC", a space "%20".
            enc += '%';
            enc += hex[c >> 4];
            enc += hex[c & 15];
        }
    }
    return enc;
}

const char* content_type(const std::string& name) {
    const auto dot = name.rfind('.');
    // The extension keeps its dot and is compared by case, so ".TIF" gets the general type.
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (ext == ".tif")
        return "image/tiff";
    if (ext == ".jpg")
        return "image/jpeg";
    if (ext == ".bmp")
        return "image/bmp";
    if (ext == ".pcx")
        return "image/x-pcx";
    return "application/octet-stream";
}

std::string boundary() {
    std::random_device rd;
    std::ostringstream s;
    // base64 output has no '_', so this string can not turn up in a body.
    s << "=_orvella_" << std::hex << rd() << rd();
    return s.str();
}

} // namespace

std::string BuildMime(const MailMessage& m) {
    const std::string b = boundary();
    std::string out;
    out += "To: " + display_name(m.to_name) + " <" + address(m.to_address) + ">\n";
    out += "Subject: " + header_text(m.subject) + "\n";
    out += "MIME-Version: 1.0\n";
    out += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n";
    out += "--" + b + "\n";
    out += "Content-Type: text/plain; charset=UTF-8\n";
    out += "Content-Transfer-Encoding: base64\n\n";
    // A body that is not empty ends in a line end, and an empty one follows the blank line, so the
    // next boundary starts its own line either way.
    out += base64(m.text, true);
    for (const auto& a : m.attachments) {
        std::ifstream in(a.path, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), {});
        out += "--" + b + "\n";
        out += std::string("Content-Type: ") + content_type(a.file_name) + "\n";
        out += "Content-Transfer-Encoding: base64\n";
        out += "Content-Disposition: attachment; " + filename_param(a.file_name) + "\n\n";
        out += base64(data, true);
    }
    // The two trailing dashes mark the end of the last part.
    out += "--" + b + "--\n";
    return out;
}

} // namespace orvl::dispatchmail
