// Parsing and editing the lines of an ini file.
#include "inifile/initext.h"

#include <strings.h>

namespace orvl::inifile {
namespace {

// The largest size_t, so no index into lines_ can equal it; the finders return it when nothing
// matches.
constexpr size_t npos = static_cast<size_t>(-1);

// '\n' is left out because the constructor has already split the text there. '\r' is in, so one
// that stays inside raw, as in "a\r\r\n", does not become part of a name or value.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Names from the file are trimmed; so are the caller's before comparing.
bool same(std::string_view stored, std::string_view wanted) {
    wanted = trim(wanted);
    // The sizes are compared first: a string_view need not end in a NUL, and strncasecmp must not
    // read past the shorter name.
    return stored.size() == wanted.size() &&
           strncasecmp(stored.data(), wanted.data(), wanted.size()) == 0;
}

} // namespace

// Each line keeps its own end, so text() can join the lines back to the same bytes. "a\r\nb"
// becomes {"a", "\r\n"} and {"b", ""}; empty text gives no lines.
IniText::IniText(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        Line l;
        // Without a '\n' the rest is the last line, and a '\r' at its end stays in raw.
        if (nl == std::string_view::npos) {
            l.raw = std::string(text.substr(pos));
            pos = text.size();
        } else {
            std::string_view body = text.substr(pos, nl - pos);
            if (!body.empty() && body.back() == '\r') {
                body.remove_suffix(1);
                l.end = "\r\n";
            } else {
                l.end = "\n";
            }
            l.raw = std::string(body);
            pos = nl + 1;
        }
        lines_.push_back(std::move(l));
    }
}

// Works from the raw line at each call and stores nothing, so an edit of raw leaves no stale copy
// behind. Blank lines and comments come back as Kind::Other.
IniText::Parsed IniText::parse(const std::string& raw) {
    Parsed p;
    std::string_view s = trim(raw);
    if (s.empty() || s.front() == ';')
        return p;
    if (s.front() == '[') {
        s.remove_prefix(1);
        size_t close = s.find(']');
        // Text after the "]" is ignored, and without a "]" the rest of the line is the name: "[A]
        // x" and "[A" both name section "A".
        if (close != std::string_view::npos)
            s = s.substr(0, close);
        p.kind = Kind::Section;
        p.name = std::string(trim(s));
        return p;
    }
    p.kind = Kind::Key;
    // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c".
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) {
        p.name = std::string(s);
        return p;
    }
    p.name = std::string(trim(s.substr(0, eq)));
    std::string_view v = trim(s.substr(eq + 1));
    // The size check keeps a lone quote from counting as both ends. One pair is removed, and
    // blanks inside it stay.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    p.value = std::string(v);
    return p;
}

size_t IniText::find_section(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        Parsed p = parse(lines_[i].raw);
        if (p.kind == Kind::Section && same(p.name, section))
            return i;
    }
    return npos;
}

// Starts below the header, which would otherwise stop the loop at once. An empty section gives
// header + 1, the last section lines_.size().
size_t IniText::section_end(size_t header) const {
    size_t i = header + 1;
    while (i < lines_.size() && parse(lines_[i].raw).kind != Kind::Section)
        ++i;
    return i;
}

// Needs the index of a real header: npos + 1 wraps to 0, which would search the lines before the
// first section.
size_t IniText::find_key(size_t header, std::string_view key) const {
    size_t end = section_end(header);
    for (size_t i = header + 1; i < end; ++i) {
        Parsed p = parse(lines_[i].raw);
        if (p.kind == Kind::Key && same(p.name, key))
            return i;
    }
    return npos;
}

// No value means that the section or the key is missing; a key without "=" gives an empty string
// instead.
std::optional<std::string> IniText::get(std::string_view section, std::string_view key) const {
    size_t h = find_section(section);
    if (h == npos)
        return std::nullopt;
    size_t k = find_key(h, key);
    if (k == npos)
        return std::nullopt;
    return parse(lines_[k].raw).value;
}

bool IniText::has_section(std::string_view section) const {
    return find_section(section) != npos;
}

// A repeated key is listed each time it occurs, though get() reads the first one.
std::vector<std::string> IniText::keys(std::string_view section) const {
    std::vector<std::string> out;
    size_t h = find_section(section);
    if (h == npos)
        return out;
    size_t end = section_end(h);
    for (size_t i = h + 1; i < end; ++i) {
        Parsed p = parse(lines_[i].raw);
        if (p.kind == Kind::Key)
            out.push_back(std::move(p.name));
    }
    return out;
}

std::vector<std::string> IniText::sections() const {
    std::vector<std::string> out;
    for (const auto& l : lines_) {
        Parsed p = parse(l.raw);
        if (p.kind == Kind::Section)
            out.push_back(std::move(p.name));
    }
    return out;
}

std::string IniText::newline() const {
    for (const auto& l : lines_)
        if (!l.end.empty())
            return l.end;
    return "\n";
}

// Expects names and a value that pass the valid_ checks, as nothing is checked here. A line break
// in the value would sit in one Line now but split into several at the next parse.
void IniText::set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string nl = newline();
    size_t h = find_section(section);
    if (h == npos) {
        // Without an end on the old last line, the new header would run on from it, as in
        // "y=2[C]".
        if (!lines_.empty() && lines_.back().end.empty())
            lines_.back().end = nl;
        if (!lines_.empty() && !trim(lines_.back().raw).empty())
            lines_.push_back({"", nl});
        lines_.push_back({"[" + std::string(trim(section)) + "]", nl});
        lines_.push_back({std::string(trim(key)) + "=" + std::string(value), nl});
        return;
    }
    size_t k = find_key(h, key);
    if (k != npos) {
        Line& l = lines_[k];
        // The line is rebuilt from its trimmed name, so "x = 1" becomes "x=new"; its line end is
        // kept.
        l.raw = parse(l.raw).name + "=" + std::string(value);
        return;
    }
    // After the section's last key (or its header), before trailing blank
    // lines and comments that introduce the next section.
    size_t end = section_end(h);
    // Stays at h + 1 when the section has no key, so at - 1 below is the header or a key line.
    size_t at = h + 1;
    for (size_t i = h + 1; i < end; ++i)
        if (parse(lines_[i].raw).kind == Kind::Key)
            at = i + 1;
    if (lines_[at - 1].end.empty())
        lines_[at - 1].end = nl;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                  Line{std::string(trim(key)) + "=" + std::string(value), nl});
}

// Removes one line, so a later duplicate of the key becomes the one that get() finds.
bool IniText::erase_key(std::string_view section, std::string_view key) {
    size_t h = find_section(section);
    if (h == npos)
        return false;
    size_t k = find_key(h, key);
    if (k == npos)
        return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(k));
    return true;
}

bool IniText::erase_section(std::string_view section) {
    size_t h = find_section(section);
    if (h == npos)
        return false;
    size_t end = section_end(h);
    // Comments and blank lines above the next header belong to this range and go too.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(h),
                 lines_.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

std::string IniText::text() const {
    std::string out;
    for (const auto& l : lines_) {
        out += l.raw;
        out += l.end;
    }
    return out;
}

bool IniText::valid_section(std::string_view section) {
    // The length is given because the set contains a NUL, at which a plain literal would end.
    return section.find_first_of(std::string_view("\n\r]\0", 4)) == std::string_view::npos;
}

bool IniText::valid_key(std::string_view key) {
    if (key.find_first_of(std::string_view("\n\r=\0", 4)) != std::string_view::npos)
        return false;
    // Checked after trimming because parse() trims too: " ;k" would read back as a comment, and
    // blanks alone as no key.
    std::string_view t = trim(key);
    return !t.empty() && t.front() != ';' && t.front() != '[';
}

bool IniText::valid_value(std::string_view value) {
    return value.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

} // namespace orvl::inifile
