// The text of one ini file held in memory, read and edited line by line.
//
// Rules (those of the Windows private-profile functions):
// - "[name]" starts a section; section and key names (the caller's too) lose
//   surrounding blanks and compare without regard to
//   ASCII case; the first matching section and, inside it, the first matching
//   key win.
// - Lines whose first non-blank character is ";" are comments; blank lines are
//   kept. Lines before the first section belong to no section.
// - "key=value": blanks around key and value are dropped, and a value wholly
//   inside a pair of double or single quotes loses the quotes. A line without
//   "=" inside a section is a key with an empty value.
// - Edits change only the lines they concern; every other byte (comments,
//   "\r\n" line ends, spacing) stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvl::inifile {

class IniText {
public:
    IniText() = default;
    explicit IniText(std::string_view text);

    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    bool has_section(std::string_view section) const;
    // Key names of the first matching section, in file order.
    std::vector<std::string> keys(std::string_view section) const;
    // Section names in file order (each spelling once per occurrence).
    std::vector<std::string> sections() const;

    // Replaces the value of the first matching key (keeping its spelling), or
    // adds the key at the end of the section, or adds the section at the end.
    void set(std::string_view section, std::string_view key, std::string_view value);
    // Removes the first matching key line; false when there was none.
    bool erase_key(std::string_view section, std::string_view key);
    // Removes the first matching section with all its lines.
    bool erase_section(std::string_view section);

    std::string text() const;

    // Names and values that the file format can hold: no line breaks or NUL,
    // no "]" in a section name, no "=" in a key name and no key that would
    // read back as a comment or a section.
    static bool valid_section(std::string_view section);
    static bool valid_key(std::string_view key);
    static bool valid_value(std::string_view value);

private:
    struct Line {
        std::string raw; // without its line end
        std::string end; // "\n", "\r\n" or "" for a last line without one
    };
    enum class Kind { Other, Section, Key };
    struct Parsed {
        Kind kind = Kind::Other;
        std::string name;  // section or key name, trimmed
        std::string value; // key value, trimmed and unquoted
    };
    static Parsed parse(const std::string& raw);
    // Index of the first matching section header, or npos.
    size_t find_section(std::string_view section) const;
    // One past the last line of the section that starts at `header`.
    size_t section_end(size_t header) const;
    size_t find_key(size_t header, std::string_view key) const;
    std::string newline() const;

    std::vector<Line> lines_;
};

} // namespace orvl::inifile
