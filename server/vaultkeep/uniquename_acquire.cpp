// Making a child name unique under a parent: the siblings' names are
// split the same way, and a free number (or the bare name) is chosen.
#include "osglue/boundary.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/uniquename_rules.h"

#include <cstring>
#include <new>

using namespace orvl::vaultkeep;

namespace {

uint16_t acquire(StoreHandle parent, char* name, bool prefer_bare, uint16_t style, bool rename) {
    std::string wanted_name(name, strnlen(name, SM_NAME_SIZE - 1));
    NameParts wanted = split_name(wanted_name, style);
    std::vector<ObjectId> kids;
    if (!children_of(parent->id, 0, &kids))
        return SM_SEARCH_FAILED;
    std::set<uint32_t> taken;
    std::vector<std::string> names; // every sibling's whole name
    bool has_base = false;
    for (ObjectId kid : kids) {
        // Names are read straight from the database: a sibling held open
        // elsewhere still has its name, and skipping it would give two
        // children the same one.
        char buf[SM_NAME_SIZE];
        uint8_t type = 0;
        uint16_t len = 0;
        uint16_t r =
            OdbRead(g_store->db, kid, OVAID_GIVEN_NAME, 0, sizeof buf - 1, &type, &len, buf);
        if (r == ODB_NOT_FOUND)
            continue; // a child without a name takes none
        if (r != ODB_OK && r != ODB_TYPE_MISMATCH)
            return SM_DB_FAILURE;
        if (r == ODB_TYPE_MISMATCH || type != OV_TYPE_STRING)
            continue; // not a text: no name to compare
        names.emplace_back(buf, strnlen(buf, std::min<size_t>(len, sizeof buf - 1)));
        NameParts sibling = split_name(names.back(), style);
        if (same_base(sibling.base, wanted.base)) {
            has_base = true;
            taken.insert(sibling.number);
        }
    }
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
