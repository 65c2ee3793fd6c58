// The visible text of an HTML body: one pass over the markup, with the
// white space rules of a browser and the line breaks of its blocks.
#include "mail2fax/htmltext.h"

#include <cstdint>

namespace orvl::mail2fax {

namespace {

// Converts HTML to plain text in one forward scan. Converter keeps its position in at_ and sends
// tags to markup() and tag(), ampersands to reference(), and other bytes straight to Lines, which
// decides what spaces and line ends are written. Each of these steps must move at_ forward, or
// run() would not end. A Converter serves one run, because finish() moves the collected text out.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Where needle (lower case) first occurs in s from at on, ignoring case.
size_t find_nocase(std::string_view s, std::string_view needle, size_t at) {
    // Only s is folded, so a capital in needle would never match. A start beyond the end gives
    // npos without reading anything.
    for (size_t i = at; i + needle.size() <= s.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && lower(s[i + k]) == needle[k])
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

void append_utf8(std::string& out, uint32_t cp) {
    // U+20AC takes the three-byte branch and becomes E2 82 AC. Values above 0x10FFFF and
    // surrogates are not checked here; reference() replaces them beforehand.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Numeric references 0x80-0x9F mean the windows-1252 characters there, as
// browsers read them.
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// The letters U+00C0-U+00FF by name (multiplication and division signs
// have names of their own).
constexpr const char* kLatin1Letters[64] = {
    "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig", "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc", "Iuml",
    "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",  "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN", "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig", "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc", "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",  "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn", "yuml"};

// Case matters in the names: "dagger" and "Dagger" are different characters. The accented letters
// are in kLatin1Letters instead, where the position gives the code point.
constexpr struct {
    const char* name;
    uint32_t cp;
} kNamed[] = {
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
    {"apos", '\''},     {"nbsp", 0xA0},     {"iexcl", 0xA1},   {"cent", 0xA2},
    {"pound", 0xA3},    {"curren", 0xA4},   {"yen", 0xA5},     {"brvbar", 0xA6},
    {"sect", 0xA7},     {"uml", 0xA8},      {"copy", 0xA9},    {"ordf", 0xAA},
    {"laquo", 0xAB},    {"not", 0xAC},      {"shy", 0xAD},     {"reg", 0xAE},
    {"macr", 0xAF},     {"deg", 0xB0},      {"plusmn", 0xB1},  {"sup2", 0xB2},
    {"sup3", 0xB3},     {"acute", 0xB4},    {"micro", 0xB5},   {"para", 0xB6},
    {"middot", 0xB7},   {"cedil", 0xB8},    {"sup1", 0xB9},    {"ordm", 0xBA},
    {"raquo", 0xBB},    {"frac14", 0xBC},   {"frac12", 0xBD},  {"frac34", 0xBE},
    {"iquest", 0xBF},   {"OElig", 0x152},   {"oelig", 0x153},  {"Scaron", 0x160},
    {"scaron", 0x161},  {"Yuml", 0x178},    {"fnof", 0x192},   {"circ", 0x2C6},
    {"tilde", 0x2DC},   {"ensp", 0x2002},   {"emsp", 0x2003},  {"thinsp", 0x2009},
    {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},   {"rlm", 0x200F},
    {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"sbquo", 0x201A},  {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"bdquo", 0x201E},
    {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022},  {"hellip", 0x2026},
    {"permil", 0x2030}, {"prime", 0x2032},  {"Prime", 0x2033}, {"lsaquo", 0x2039},
    {"rsaquo", 0x203A}, {"euro", 0x20AC},   {"trade", 0x2122}, {"larr", 0x2190},
    {"uarr", 0x2191},   {"rarr", 0x2192},   {"darr", 0x2193},  {"harr", 0x2194},
    {"minus", 0x2212},  {"infin", 0x221E},  {"ne", 0x2260},    {"le", 0x2264},
    {"ge", 0x2265},
};

// Code point of a named entity; 0 when unknown. Names are case-sensitive.
uint32_t named_entity(std::string_view name) {
    for (const auto& e : kNamed)
        if (name == e.name)
            return e.cp;
    // "eacute" is at index 41, and 0xC0 + 41 is 0xE9.
    for (int i = 0; i < 64; ++i)
        if (name == kLatin1Letters[i])
            return 0xC0 + static_cast<uint32_t>(i);
    return 0;
}

// The text being written: collapsible spaces wait until the next visible
// character and vanish at line ends.
class Lines {
public:
    // Takes one byte of source text. Bytes from 0x80 up pass unchanged, so a UTF-8 sequence
    // arrives whole although its bytes come one at a time.
    void byte(char c, bool pre) {
        if (is_space(c)) {
            // Outside pre, a run of white space only sets the flag, however long it is. Inside
            // pre, a line feed ends the line, a carriage return is dropped so that CRLF makes one
            // break, and a tab becomes one space.
            if (!pre)
                space_ = true;
            else if (c == '\n')
                hard_break();
            else if (c != '\r')
                visible(" ");
            return;
        }
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed,
        // and would be dropped as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return;
        visible(std::string_view(&c, 1));
    }
    void code_point(uint32_t cp) {
        if (cp == 0xAD || (cp >= 0x200C && cp <= 0x200F))
            return; // soft hyphen and invisible marks
        // They are written as ordinary spaces, so trim_spaces still removes them at the end of a
        // line.
        if (cp == 0xA0 || cp == 0x2002 || cp == 0x2003 || cp == 0x2009) {
            visible(" "); // spaces that do not collapse
            return;
        }
        if (cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f') {
            byte(static_cast<char>(cp), false);
            return;
        }
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
            return;
        std::string u;
        append_utf8(u, cp);
        visible(u);
    }
    // Separates table cells: "a</td><td>b" gives "a b", and at the start of a line the space is
    // never written.
    void soft_space() { space_ = true; }
    // Ends the line unless it is already ended; lines >= 2 leaves one
    // empty line between blocks.
    void block_break(int lines) {
        space_ = false;
        trim_spaces();
        // No breaks before the first text, so opening blocks leave no empty lines at the top.
        if (s_.empty())
            return;
        // Counts the breaks already there and adds only those missing: after "a\n" a request for 2
        // adds one, and after "a\n\n" a request for 1 adds none. Nested or adjacent blocks
        // therefore do not pile up empty lines.
        int have = 0;
        for (size_t i = s_.size(); i > 0 && s_[i - 1] == '\n'; --i)
            ++have;
        for (; have < lines; ++have)
            s_ += '\n';
    }
    // Adds a break every time, unlike block_break, so two "br" tags in a row leave an empty line.
    void hard_break() {
        space_ = false;
        trim_spaces();
        s_ += '\n';
    }
    // Gives either an empty string or text ending in exactly one line feed, with empty lines
    // removed at both ends: "\n\nHi\n\n" becomes "Hi\n".
    std::string finish() {
        trim_spaces();
        while (!s_.empty() && s_.back() == '\n') {
            s_.pop_back();
            trim_spaces();
        }
        size_t lead = 0;
        while (lead < s_.size() && s_[lead] == '\n')
            ++lead;
        s_.erase(0, lead);
        if (!s_.empty())
            s_ += '\n';
        // A member is not moved implicitly on return; the explicit move saves a copy and leaves
        // this object spent.
        return std::move(s_);
    }

private:
    void visible(std::string_view bytes) {
        // The waiting space is written only between two visible pieces of the same line, so "a",
        // several blanks and "b" give "a b", and a new line never starts with a collapsed space.
        if (space_ && !s_.empty() && s_.back() != '\n')
            s_ += ' ';
        space_ = false;
        s_.append(bytes);
    }
    void trim_spaces() {
        while (!s_.empty() && s_.back() == ' ')
            s_.pop_back();
    }

    // May end in spaces until the next break or finish() trims them; space_ stands for white space
    // read but not yet written.
    std::string s_;
    bool space_ = false;
};

// Holds only a view of the HTML, which must stay alive until run() returns.
class Converter {
public:
    explicit Converter(std::string_view html) : h_(html) {}

    std::string run() {
        while (at_ < h_.size()) {
            const char c = h_[at_];
            if (c == '<')
                markup();
            else if (c == '&')
                reference();
            else
                out_.byte(h_[at_++], pre_ > 0);
        }
        return out_.finish();
    }

private:
    // Skips past the next '>' from `from`, or to the end.
    void skip_to_close(size_t from) {
        const size_t gt = h_.find('>', from);
        at_ = gt == std::string_view::npos ? h_.size() : gt + 1;
    }

    void markup() {
        const size_t start = at_;
        // Tested before the general "<!" case, because a comment may contain ">" and ends only at
        // "-->". A comment never closed drops the rest of the text.
        if (h_.substr(start, 4) == "<!--") {
            const size_t end = h_.find("-->", start + 4);
            at_ = end == std::string_view::npos ? h_.size() : end + 3;
            return;
        }
        // The null stands in for a missing character, so "<" at the very end falls through to
        // being text.
        const char next = start + 1 < h_.size() ? h_[start + 1] : '\0';
        if (next == '!' || next == '?') {
            skip_to_close(start + 2);
            return;
        }
        const bool closing = next == '/';
        size_t n = start + (closing ? 2 : 1);
        if (n >= h_.size() || !is_alpha(h_[n])) {
            if (closing) {
                skip_to_close(n); // "</" without a name: dropped
                return;
            }
            // Only the "<" is consumed, so what follows is scanned as usual: "a < b" keeps all its
            // characters.
            out_.byte(h_[at_++], pre_ > 0); // a lone "<" is text
            return;
        }
        std::string name;
        while (n < h_.size() && (is_alpha(h_[n]) || is_digit(h_[n]))) {
            // The cap bounds the string while the scan goes on to the name's real end. The longest
            // name that tag() compares has 10 letters, so a cut name cannot match by accident.
            if (name.size() < 16)
                name += lower(h_[n]);
            ++n;
        }
        // The end of the tag; quoted attribute values may hold '>'.
        char last = '\0';
        // A quote opens a value only when the last non-space character was "=". In '<a
        // title="x>y">' the first ">" is skipped, while the apostrophe in "<p don't>" changes
        // nothing. A value never closed takes the rest of the text.
        while (n < h_.size() && h_[n] != '>') {
            const char q = h_[n];
            if ((q == '"' || q == '\'') && last == '=') {
                const size_t end = h_.find(q, n + 1);
                n = end == std::string_view::npos ? h_.size() : end + 1;
                last = q;
                continue;
            }
            if (!is_space(q))
                last = q;
            ++n;
        }
        // Set before tag() is called, since tag() searches for end tags and skips line breaks from
        // this position.
        at_ = n < h_.size() ? n + 1 : h_.size();
        tag(name, closing);
    }

    void tag(const std::string& name, bool closing) {
        // The contents are not parsed as markup, so a "<" in a script does no harm. Everything up
        // to the matching end tag is skipped, or the rest of the text if there is none.
        if (!closing && (name == "script" || name == "style" || name == "title")) {
            const size_t end = find_nocase(h_, "</" + name, at_);
            if (end == std::string_view::npos)
                at_ = h_.size();
            else
                skip_to_close(end + 2 + name.size());
            return;
        }
        if (!closing && name == "head") {
            const size_t end = next_of("</head", head_end_);
            const size_t body = next_of("<body", body_);
            // The head's end counts only if it comes before the body. Otherwise scanning resumes
            // at the "<" of "<body", which is then read as an ordinary tag.
            if (end != std::string_view::npos && (body == std::string_view::npos || end < body))
                skip_to_close(end + 6);
            else if (body != std::string_view::npos)
                at_ = body;
            return; // a head never ended: its text is shown
        }
        // Opening and closing tags both get here, so a block breaks the line on either side. Names
        // not listed write nothing and their text runs on: "<b>a</b>c" gives "ac".
        if (name == "br") {
            out_.hard_break();
        } else if (name == "p" ||
                   (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')) {
            out_.block_break(2);
        } else if (name == "pre") {
            out_.block_break(2);
            if (closing) {
                // A stray closing tag must not take the depth below zero, or the next "pre" would
                // not count as open.
                if (pre_ > 0)
                    --pre_;
            } else {
                ++pre_;
                // A line break right after the opening tag is not shown.
                if (at_ < h_.size() && h_[at_] == '\r')
                    ++at_;
                if (at_ < h_.size() && h_[at_] == '\n')
                    ++at_;
            }
        } else if (name == "div" || name == "li" || name == "tr" || name == "ul" || name == "ol" ||
                   name == "table" || name == "blockquote" || name == "hr" || name == "dt" ||
                   name == "dd" || name == "dl") {
            out_.block_break(1);
        } else if (name == "td" || name == "th") {
            out_.soft_space();
        }
    }

    void reference() {
        const size_t start = at_;
        size_t n = start + 1;
        if (n < h_.size() && h_[n] == '#') {
            ++n;
            const bool hex = n < h_.size() && (h_[n] == 'x' || h_[n] == 'X');
            if (hex)
                ++n;
            uint32_t cp = 0;
            size_t digits = 0;
            while (n < h_.size()) {
                const char d = h_[n];
                int v = -1;
                if (is_digit(d))
                    v = d - '0';
                else if (hex && lower(d) >= 'a' && lower(d) <= 'f')
                    v = lower(d) - 'a' + 10;
                if (v < 0)
                    break;
                // Once past 0x10FFFF the value stays put while further digits are still consumed.
                // The largest result of a step is 0x10FFFF * 16 + 15, which fits in 32 bits, so a
                // long number cannot wrap round to a valid character.
                cp = cp > 0x10FFFF ? cp : cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
                ++digits;
                ++n;
            }
            if (digits == 0) {
                // "&#" or "&#x" without digits: the "&" is written as text and the scan resumes
                // right after it.
                out_.byte(h_[at_++], pre_ > 0);
                return;
            }
            if (n < h_.size() && h_[n] == ';')
                ++n;
            at_ = n;
            // Zero, values out of range and surrogates become the replacement character, which
            // keeps the output encodable. "&#150;" is 0x96, index 22 of the table, and becomes the
            // dash U+2013.
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0xFFFD;
            else if (cp >= 0x80 && cp <= 0x9F)
                cp = kWindows1252[cp - 0x80];
            out_.code_point(cp);
            return;
        }
        // Reads at most 10 characters, so a long word after "&" costs little; the longest name
        // known has 6.
        while (n < h_.size() && n - start <= 10 && (is_alpha(h_[n]) || is_digit(h_[n])))
            ++n;
        const std::string_view name = h_.substr(start + 1, n - start - 1);
        const bool semicolon = n < h_.size() && h_[n] == ';';
        const uint32_t cp = named_entity(name);
        // The oldest five are known without their semicolon too.
        const bool bare_ok =
            name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "nbsp";
        // "&copy;" is replaced, but "&copy 2" stays as written, and so does "&ampx", because the
        // name read there is "ampx".
        if (cp != 0 && (semicolon || bare_ok)) {
            at_ = semicolon ? n + 1 : n;
            out_.code_point(cp);
            return;
        }
        out_.byte(h_[at_++], pre_ > 0); // not a reference: the "&" is text
    }

    // The next occurrence of needle from here on, remembered in *cache so
    // that many heads do not search the rest of the text again and again.
    size_t next_of(std::string_view needle, size_t& cache) {
        // A remembered position holds until at_ passes it, and npos holds for good, since at_ only
        // moves forward.
        if (cache == kUnknown || (cache != std::string_view::npos && cache < at_))
            cache = find_nocase(h_, needle, at_);
        return cache;
    }

    // Differs from npos, which means searched and not found; no real position comes near either
    // value.
    static constexpr size_t kUnknown = std::string_view::npos - 1;
    std::string_view h_;
    size_t at_ = 0;
    size_t head_end_ = kUnknown, body_ = kUnknown;
    // Depth of open "pre" tags; white space is kept while it is above zero.
    int pre_ = 0;
    Lines out_;
};

} // namespace

// Each call builds its own Converter, so calls share no changing state. Input without visible text
// gives an empty string.
std::string html_to_text(std::string_view html) {
    return Converter(html).run();
}

} // namespace orvl::mail2fax
