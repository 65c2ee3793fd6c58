// The desk user with a personal address book, for the desktop benchmarks
// that fill the book through the client API.
#pragma once

#include "bench_instance.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"

#include <cstdint>
#include <cstring>

namespace benchsupport {

// A new database, made through the first login, with the user "Orvella"
// ("Orvella Desk"): *r is the record given, *user its id. The first login
// stays in.
inline bool add_desk_user(DsaUserRecord* r, uint32_t* user) {
    if (DsaInitialize() != 0)
        return false;
    uint32_t id = 0;
    if (DsaLoginHYL(host_name().c_str(), "", &id, 0, 0) != 0 || NuInitializeDB() != 1)
        return false;
    *r = DsaUserRecord{};
    std::strcpy(r->nos_name, "Orvella");
    std::strcpy(r->user_name, "Orvella Desk");
    return NuAddUser(r, user) == 1;
}

// The new database's user "Orvella", logged in as itself with the login
// caches cleared; *user is its id, *book its personal address book.
inline bool login_desk_user_book(uint32_t* user, uint32_t* book) {
    DsaUserRecord r{};
    if (!add_desk_user(&r, user))
        return false;
    DsaLogoutHYL(0);
    orvl::dsalogin::testhooks::reset_caches();
    if (DsaLoginHYL(host_name().c_str(), "Orvella", user, 0, 0) != 0)
        return false;
    return NuGetPrivateAddressBook(*user, book) == 1;
}

} // namespace benchsupport
