// Element names: validation and the format's ordering (length first, then
// the upper-cased characters), which is also the lookup rule.
#pragma once

#include <string>
#include <string_view>

namespace orvl::compound {

// The format's simple upper-casing of one 16-bit character.
char16_t fold_char(char16_t c);

// Orders names as the format's directory tree does; equal means the same
// element (names are case-insensitive, case-preserving).
struct NameLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const;
};

// True for a name an element may be created with: 1 to 31 characters, none
// of them / \ : ! or a zero.
bool valid_name(std::u16string_view name);

} // namespace orvl::compound
