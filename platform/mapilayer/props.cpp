// Owned property values and rows, and their conversion to MAPI records.
#include "mapilayer/props.h"

#include <algorithm>
#include <cstring>

namespace orvl::mapilayer {

// Converts property values between the caller's SPropValue records and owned Prop values, and
// provides lookup, replacement and ordering on rows of them. Prop::from copies everything out of
// the caller's memory, so a Row stays valid after that memory is freed. Prop::to goes the other
// way and links its allocations to a parent block; row_to_values makes the value array that
// parent, so one release frees array and data together. Table views and restriction evaluation
// build on find_prop and compare_values.
Prop Prop::from(const SPropValue& v) {
    Prop p;
    p.tag = v.ulPropTag;
    switch (PROP_TYPE(v.ulPropTag)) {
    case PT_LONG:
        p.num = v.Value.l;
        break;
    case PT_BOOLEAN:
        p.num = v.Value.b ? 1 : 0;
        // Any nonzero value becomes 1, so that two true values compare as equal.
        break;
    case PT_I8:
    case PT_SYSTIME:
        p.num = v.Value.li;
        break;
    case PT_ERROR:
        p.num = v.Value.err;
        break;
    case PT_STRING8:
    case PT_UNICODE:
        // A null pointer is remembered as kNullText in num, which keeps it apart from an empty
        // text (num 0, no bytes) and lets Prop::to give back a null pointer.
        if (v.Value.lpszA)
            p.bytes = v.Value.lpszA;
        else
            p.num = kNullText;
        break;
    case PT_BINARY:
        if (v.Value.bin.cb && v.Value.bin.lpb)
            p.bytes.assign(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
        break;
    case PT_CLSID:
        if (v.Value.lpguid)
            p.bytes.assign(reinterpret_cast<const char*>(v.Value.lpguid), sizeof(GUID));
        break;
    // Types without a member of their own here, such as PT_NULL and PT_OBJECT, carry the plain
    // number in x.
    default:
        p.num = v.Value.x;
        break;
    }
    return p;
}

SCODE Prop::to(const MemoryRoutines& m, SPropValue& dst, void* parent) const {
    // Clears the padding and the whole union, so pointers that are not set below are null.
    std::memset(&dst, 0, sizeof dst);
    dst.ulPropTag = tag;
    switch (type()) {
    case PT_LONG:
        dst.Value.l = static_cast<LONG>(num);
        break;
    case PT_BOOLEAN:
        dst.Value.b = num ? 1 : 0;
        break;
    case PT_I8:
    case PT_SYSTIME:
        dst.Value.li = num;
        break;
    case PT_ERROR:
        dst.Value.err = static_cast<SCODE>(num);
        break;
    case PT_STRING8:
    case PT_UNICODE:
        // The pointer stays null from the clearing above, and this counts as success.
        if (num == kNullText)
            break;
        dst.Value.lpszA = m.copy_text(bytes, parent);
        if (!dst.Value.lpszA)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        break;
    case PT_BINARY:
        dst.Value.bin.cb = static_cast<ULONG>(bytes.size());
        // An empty binary allocates nothing: cb is 0 and lpb stays null.
        if (!bytes.empty()) {
            dst.Value.bin.lpb = static_cast<BYTE*>(m.more(bytes.size(), parent));
            if (!dst.Value.bin.lpb)
                return MAPI_E_NOT_ENOUGH_MEMORY;
            std::memcpy(dst.Value.bin.lpb, bytes.data(), bytes.size());
        }
        break;
    case PT_CLSID:
        dst.Value.lpguid = static_cast<GUID*>(m.more(sizeof(GUID), parent));
        if (!dst.Value.lpguid)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        std::memcpy(dst.Value.lpguid, bytes.data(), std::min(bytes.size(), sizeof(GUID)));
        break;
    default:
        dst.Value.x = static_cast<LONG>(num);
        break;
    }
    return S_OK;
}

// Returns the first match as a pointer into the row, which is void once the row changes. With an
// entry tagged PROP_TAG(PT_ERROR, 0x3001), a search for PROP_TAG(PT_UNSPECIFIED, 0x3001) finds it,
// but one for PROP_TAG(PT_STRING8, 0x3001) does not, because a typed search compares the whole
// tag.
const Prop* find_prop(const Row& row, ULONG tag) {
    for (const Prop& p : row)
        if (PROP_TYPE(tag) == PT_UNSPECIFIED ? PROP_ID(p.tag) == PROP_ID(tag) : p.tag == tag)
            return &p;
    return nullptr;
}

// Compares ids without types, so a number can replace a text or an error of the same property, and
// its position in the row is kept.
void set_prop(Row& row, Prop p) {
    for (Prop& q : row)
        if (PROP_ID(q.tag) == PROP_ID(p.tag)) {
            q = std::move(p);
            return;
        }
    row.push_back(std::move(p));
}

SCODE row_to_values(const MemoryRoutines& m, const Row& row, ULONG* count, SPropValue** out) {
    *out = nullptr;
    *count = 0;
    // Room for at least one value is requested, so an empty row still yields a real block with a
    // count of 0.
    auto* a =
        static_cast<SPropValue*>(m.alloc(sizeof(SPropValue) * (row.empty() ? 1 : row.size())));
    if (!a)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    for (size_t i = 0; i < row.size(); ++i)
        if (row[i].to(m, a[i], a) != S_OK) {
            // Releasing the array also frees the data of the values already converted, as they are
            // linked to it. The outputs still hold null and 0 from the start.
            m.release(a);
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
    *out = a;
    *count = static_cast<ULONG>(row.size());
    return S_OK;
}

SCODE row_to_srow(const MemoryRoutines& m, const Row& row, SRow& dst) {
    dst.ulAdrEntryPad = 0;
    return row_to_values(m, row, &dst.cValues, &dst.lpProps);
}

// Duplicate ids are kept as they come, since values are appended rather than set. With a count of
// 0 the pointer is not read.
Row row_from_values(const SPropValue* values, ULONG count) {
    Row r;
    r.reserve(count);
    for (ULONG i = 0; i < count; ++i)
        r.push_back(Prop::from(values[i]));
    return r;
}

// Only the bytes a to z change, independent of the locale, so the multi-byte sequences of UTF-8
// text pass through intact.
std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The type of a alone picks the comparison, so b must have the same type. For texts "abc" and
// "ABD" the upper-case forms "ABC" and "ABD" give -1. A null text equals an empty one, because num
// is not looked at for texts.
int compare_values(const Prop& a, const Prop& b) {
    switch (a.type()) {
    case PT_STRING8:
    case PT_UNICODE: {
        const std::string x = upper(a.bytes), y = upper(b.bytes);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case PT_BINARY:
    case PT_CLSID:
        return a.bytes < b.bytes ? -1 : a.bytes > b.bytes ? 1 : 0;
    default:
        return a.num < b.num ? -1 : a.num > b.num ? 1 : 0;
    }
}

} // namespace orvl::mapilayer
