// The rules of unique child names, apart from the store: splitting a name
// into base and number, choosing a free number and composing the result.
#pragma once

#include <stdint.h>

#include <set>
#include <string>

namespace orvl::vaultkeep {

struct NameParts {
    std::string base;
    uint32_t number = 0; // 0: the bare base
};

// Style 1: "Report (2)" gives Report and 2 (the blank before "(" goes);
// style 0: "Folder12" gives Folder and 12. Trailing blanks of the base are
// removed. A number that does not fit 16 bits stays part of the base.
NameParts split_name(const std::string& name, uint16_t style);

// Base names compare without regard to case.
bool same_base(const std::string& a, const std::string& b);

enum class NameChoice { Keep, Bare, Number, Taken, Exhausted };

// What becomes of the wanted name given the numbers its base already has
// among the siblings (`has_base` false when no sibling has the base);
// `number` receives the number for NameChoice::Number.
NameChoice choose_number(const NameParts& wanted, bool has_base, const std::set<uint32_t>& taken,
                         bool prefer_bare, bool rename, uint32_t* number);

// "base (n)" (style 1) or "basen" (style 0), or the bare base for 0; the
// base is shortened at a character boundary so that the whole fits into
// `size` bytes with its terminator.
std::string compose_name(const std::string& base, uint32_t number, uint16_t style, size_t size);

} // namespace orvl::vaultkeep
