// Making a child name unique under a parent: the siblings' names are
// split the same way, and a free number (or the bare name) is chosen.
#include "osglue/boundary.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/uniquename_rules.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace orvl::vaultkeep;

namespace {

// The sibling names that can collide with names made from `base`: every
// name of the base or a numbered form begins with the base as far as a
// composed name keeps it (the shortest is the one with the longest number).
std::string collision_prefix(const std::string& base, uint16_t style) {
    std::string longest = compose_name(base, 0xFFFF, style, SM_NAME_SIZE);
    size_t suffix = compose_name("", 0xFFFF, style, SM_NAME_SIZE).size();
    return longest.substr(0, longest.size() - suffix);
}

struct Siblings {
    uint16_t style;
    const NameParts* wanted;
    std::vector<std::string> names; // whole names beginning with the prefix
    std::set<uint32_t> taken;
    bool has_base = false;
};

int take_sibling(void* context, uint32_t /*object*/, uint8_t type, const void* value,
                 uint16_t length) {
    auto* s = static_cast<Siblings*>(context);
    // A name is read as a buffer of SM_NAME_SIZE - 1 bytes would hold it;
    // a value that is not a text has no name to compare.
    if (type != OV_TYPE_STRING)
        return 0;
    const char* v = static_cast<const char*>(value);
    s->names.emplace_back(v, strnlen(v, std::min<size_t>(length, SM_NAME_SIZE - 1)));
    NameParts sibling = split_name(s->names.back(), s->style);
    if (same_base(sibling.base, s->wanted->base)) {
        s->has_base = true;
        s->taken.insert(sibling.number);
    }
    return 0;
}

uint16_t acquire(StoreHandle parent, char* name, bool prefer_bare, uint16_t style, bool rename) {
    std::string wanted_name(name, strnlen(name, SM_NAME_SIZE - 1));
    NameParts wanted = split_name(wanted_name, style);
    // Names are read straight from the database, only those that can
    // collide: a sibling held open elsewhere still has its name, and
    // skipping it would give two children the same one.
    Siblings sib{style, &wanted, {}, {}, false};
    const std::string prefix = collision_prefix(wanted.base, style);
    uint16_t r = OdbFindNamedChildren(g_store->db, parent->id, OVAID_CHILDREN, OVAID_GIVEN_NAME,
                                      prefix.data(), uint16_t(prefix.size()), take_sibling, &sib);
    if (r != ODB_OK && r != ODB_NO_MORE)
        return r == ODB_NO_MEMORY ? uint16_t(SM_NO_MEMORY) : uint16_t(SM_SEARCH_FAILED);
    std::set<uint32_t>& taken = sib.taken;
    const std::vector<std::string>& names = sib.names;
    const bool has_base = sib.has_base;
    uint32_t number = 0;
    switch (choose_number(wanted, has_base, taken, prefer_bare, rename, &number)) {
    case NameChoice::Keep:
        return SM_OK;
    case NameChoice::Taken:
        return SM_NAME_USED;
    case NameChoice::Exhausted:
        return SM_COPY_FAILED;
    case NameChoice::Bare:
        number = 0;
        break;
    case NameChoice::Number:
        break;
    }
    std::string result = compose_name(wanted.base, number, style, SM_NAME_SIZE);
    // A base shortened to make room for the number has become another
    // base, whose numbers were not looked at: the result may be a
    // sibling's name. Then the next free number is tried.
    auto used = [&](const std::string& n) {
        for (const std::string& s : names)
            if (same_base(s, n))
                return true;
        return false;
    };
    while (used(result)) {
        do {
            ++number;
        } while (taken.count(number) && number <= 0xFFFF);
        if (number > 0xFFFF)
            return SM_COPY_FAILED;
        result = compose_name(wanted.base, number, style, SM_NAME_SIZE);
    }
    std::memcpy(name, result.c_str(), result.size() + 1);
    return SM_OK;
}

} // namespace

uint16_t OVObjAcquireUniqueChildName(StoreConn conn, StoreHandle parent, char* name,
                                     uint32_t /*reserved*/, uint16_t prefer_bare, uint16_t style,
                                     uint16_t rename) {
    StoreConnection* c = nullptr;
    if (!parent || !name)
        return SM_INVALID;
    if (check_connection(conn, &c) != SM_OK)
        return SM_BAD_CONNECTION;
    if (check_handle(conn, parent, 0) != SM_OK)
        return SM_INVALID;
    return orvl::osglue::guarded(
        [&]() -> uint16_t { return acquire(parent, name, prefer_bare != 0, style, rename != 0); },
        [] { return uint16_t(SM_NO_MEMORY); });
}
