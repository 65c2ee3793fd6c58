// The memory routines' helpers: zeroed blocks, deep copies of values and
// restrictions, freeing row sets.
#include "mapilayer/memory.h"

#include <cstring>

namespace orvl::mapilayer {

// Builds provider-owned copies of property values and restrictions on top of the caller's three
// memory routines. A block from alloc is a root, and more links further blocks to it, so releasing
// the root drops them too. copy_values makes the root and runs copy_value on each element, while
// copy_restriction walks its tree and links every node to one given parent. Failures come back as
// a null pointer or an error code.
void* MemoryRoutines::alloc(size_t size) const {
    void* p = nullptr;
    // The routines take a ULONG, so a size above 0xFFFFFFFF is refused before the cast can shorten
    // it.
    if (size > 0xFFFFFFFFu || allocate(static_cast<ULONG>(size), &p) != S_OK || !p)
        return nullptr;
    std::memset(p, 0, size);
    return p;
}

void* MemoryRoutines::more(size_t size, void* parent) const {
    void* p = nullptr;
    if (size > 0xFFFFFFFFu || allocate_more(static_cast<ULONG>(size), parent, &p) != S_OK || !p)
        return nullptr;
    std::memset(p, 0, size);
    return p;
}

char* MemoryRoutines::copy_text(std::string_view text, void* parent) const {
    // The extra zeroed byte is the terminator: "abc" takes 4 bytes, and empty text still gets a
    // 1-byte block.
    char* p = static_cast<char*>(more(text.size() + 1, parent));
    if (p && !text.empty())
        std::memcpy(p, text.data(), text.size());
    return p;
}

SCODE MemoryRoutines::copy_value(const SPropValue& src, SPropValue& dst, void* parent) const {
    // Carries the tag and inline values; the cases below replace text, binary and GUID pointers so
    // dst does not share src's buffers.
    dst = src;
    switch (PROP_TYPE(src.ulPropTag)) {
    case PT_STRING8:
    case PT_UNICODE:
        if (src.Value.lpszA) {
            dst.Value.lpszA = copy_text(src.Value.lpszA, parent);
            if (!dst.Value.lpszA)
                return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        break;
    case PT_BINARY:
        // Cleared first, so a zero-length binary ends with a null pointer whatever src held.
        dst.Value.bin.lpb = nullptr;
        if (src.Value.bin.cb) {
            if (!src.Value.bin.lpb)
                return MAPI_E_INVALID_PARAMETER;
            dst.Value.bin.lpb = static_cast<BYTE*>(more(src.Value.bin.cb, parent));
            if (!dst.Value.bin.lpb)
                return MAPI_E_NOT_ENOUGH_MEMORY;
            std::memcpy(dst.Value.bin.lpb, src.Value.bin.lpb, src.Value.bin.cb);
        }
        break;
    case PT_CLSID:
        if (src.Value.lpguid) {
            dst.Value.lpguid = static_cast<GUID*>(more(sizeof(GUID), parent));
            if (!dst.Value.lpguid)
                return MAPI_E_NOT_ENOUGH_MEMORY;
            *dst.Value.lpguid = *src.Value.lpguid;
        }
        break;
    default:
        break;
    }
    return S_OK;
}

SCODE MemoryRoutines::copy_values(const SPropValue* src, ULONG count, SPropValue** out) const {
    *out = nullptr;
    // A count of 0 still allocates one element, so success always yields a block to free.
    auto* a = static_cast<SPropValue*>(alloc(sizeof(SPropValue) * (count ? count : 1)));
    if (!a)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    for (ULONG i = 0; i < count; ++i) {
        const SCODE s = copy_value(src[i], a[i], a);
        if (s != S_OK) {
            // Values copied so far are linked to a, so this one release frees them too.
            release(a);
            return s;
        }
    }
    *out = a;
    return S_OK;
}

void MemoryRoutines::free_rows(SRowSet* rows) const {
    if (!rows)
        return;
    // Each row's values are a separate block, reachable only through the set, so they must go
    // first.
    for (ULONG i = 0; i < rows->cRows; ++i)
        release(rows->aRow[i].lpProps);
    release(rows);
}

SCODE MemoryRoutines::copy_restriction(const SRestriction& src, SRestriction& dst, void* parent,
                                       int depth) const {
    // The root is depth 0, so a node at exactly kMaxRestrictionDepth is still copied and the next
    // level is refused.
    if (depth > kMaxRestrictionDepth)
        return MAPI_E_TOO_COMPLEX;
    dst = src;
    switch (src.rt) {
    case RES_AND:
    case RES_OR: {
        const SAndRestriction& s = src.res.resAnd;
        // Stays null until every child is copied, so neither an empty list nor a failed copy
        // leaves src's array in dst.
        dst.res.resAnd.lpRes = nullptr;
        if (!s.cRes)
            return S_OK;
        auto* subs = static_cast<SRestriction*>(more(sizeof(SRestriction) * s.cRes, parent));
        if (!subs)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        for (ULONG i = 0; i < s.cRes; ++i)
            if (SCODE e = copy_restriction(s.lpRes[i], subs[i], parent, depth + 1); e != S_OK)
                return e;
        dst.res.resAnd.lpRes = subs;
        return S_OK;
    }
    case RES_NOT: {
        auto* sub = static_cast<SRestriction*>(more(sizeof(SRestriction), parent));
        if (!sub)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        dst.res.resNot.lpRes = sub;
        return copy_restriction(*src.res.resNot.lpRes, *sub, parent, depth + 1);
    }
    case RES_CONTENT:
    case RES_PROPERTY: {
        const SPropValue* v =
            src.rt == RES_CONTENT ? src.res.resContent.lpProp : src.res.resProperty.lpProp;
        auto* copy = static_cast<SPropValue*>(more(sizeof(SPropValue), parent));
        if (!copy)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        // A null source value leaves the zeroed copy in place.
        if (v)
            if (SCODE e = copy_value(*v, *copy, parent); e != S_OK)
                return e;
        if (src.rt == RES_CONTENT)
            dst.res.resContent.lpProp = copy;
        else
            dst.res.resProperty.lpProp = copy;
        return S_OK;
    }
    default:
        return MAPI_E_TOO_COMPLEX;
    }
}

const SPropValue* PpropFindProp(const SPropValue* values, ULONG count, ULONG tag) {
    if (!values)
        return nullptr;
    for (ULONG i = 0; i < count; ++i) {
        const ULONG t = values[i].ulPropTag;
        // Without PT_UNSPECIFIED the whole tag must match, so a PT_STRING8 request does not find a
        // PT_UNICODE value.
        if (PROP_TYPE(tag) == PT_UNSPECIFIED ? PROP_ID(t) == PROP_ID(tag) : t == tag)
            return &values[i];
    }
    return nullptr;
}

} // namespace orvl::mapilayer
