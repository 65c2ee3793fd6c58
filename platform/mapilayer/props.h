// Owned property values: what table data, property bags and rows hold
// inside a provider, converted to and from the MAPI-shaped SPropValue.
#pragma once

#include "mapilayer/memory.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvl::mapilayer {

// One value: numbers (PT_LONG, PT_BOOLEAN, PT_I8, PT_ERROR) in num, texts
// (without their NUL), binaries and GUIDs in bytes.
struct Prop {
    ULONG tag = PROP_TAG(PT_NULL, 0);
    int64_t num = 0;
    std::string bytes;

    ULONG type() const { return PROP_TYPE(tag); }
    bool is_error() const { return type() == PT_ERROR; }

    static Prop text(ULONG tag, std::string_view s) { return Prop{tag, 0, std::string(s)}; }
    // A text value whose pointer is null (no text at all).
    static Prop null_text(ULONG tag) { return Prop{tag, kNullText, {}}; }
    static constexpr int64_t kNullText = -1;
    static Prop number(ULONG tag, int64_t n) { return Prop{tag, n, {}}; }
    static Prop binary(ULONG tag, std::string_view b) { return Prop{tag, 0, std::string(b)}; }
    static Prop error(ULONG tag, SCODE code) {
        return Prop{CHANGE_PROP_TYPE(tag, PT_ERROR), code, {}};
    }

    // An owned copy of a caller's value (texts end at their NUL).
    static Prop from(const SPropValue& v);
    // Writes the value into dst, its data allocated linked to parent.
    SCODE to(const MemoryRoutines& m, SPropValue& dst, void* parent) const;
};

using Row = std::vector<Prop>;

// The value with the tag's id in a row (any type when the tag's type is
// PT_UNSPECIFIED, else exactly the tag); null when missing.
const Prop* find_prop(const Row& row, ULONG tag);
// Sets a value, replacing one with the same property id, else appending.
void set_prop(Row& row, Prop p);

// The row as a new MAPI-allocated value array (count in *count).
SCODE row_to_values(const MemoryRoutines& m, const Row& row, ULONG* count, SPropValue** out);
// Fills an SRow of a row set whose block is parent.
SCODE row_to_srow(const MemoryRoutines& m, const Row& row, SRow& dst);
// An owned row from a value array.
Row row_from_values(const SPropValue* values, ULONG count);

// Orders two values of the same type: strings ignoring ASCII case, numbers
// by value, binaries byte by byte; <0, 0 or >0.
int compare_values(const Prop& a, const Prop& b);

// ASCII upper and lower case of a text.
std::string upper(std::string_view s);
std::string lower(std::string_view s);

} // namespace orvl::mapilayer
