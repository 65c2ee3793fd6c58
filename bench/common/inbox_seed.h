// The desktop benchmarks' database, made through the client API: the user
// "Orvella", and for the desktop manager's two a number of one-page
// documents in its In Box.
#pragma once

#include "bench_instance.h"
#include "desk_book.h"
#include "dsa/dsa.h"
#include "dsa/dsadocs.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "pageops/pageops.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace benchsupport {

// A new database with the user "Orvella" ("Orvella Desk", no attribute
// bits), logged in as it.
inline bool login_new_desk_user() {
    DsaUserRecord r{};
    uint32_t user = 0, id = 0;
    if (!add_desk_user(&r, &user))
        return false;
    DsaLock* lock = nullptr;
    if (DsaReadUserAttributes(user, &r, &lock) != 0)
        return false;
    r.attributes = 0;
    if (DsaWriteUserAttributes(lock, &r) != 0)
        return false;
    DsaLogoutHYL(0);
    return DsaLoginHYL(host_name().c_str(), "Orvella", &id, 0, 0) == 0;
}

inline bool seed_inbox(int documents) {
    if (!login_new_desk_user())
        return false;
    const uint32_t inbox = NF_OurFolder(DOCX_IN_BOX);
    std::vector<uint8_t> white(1728 / 8 * 64, 0);
    for (int i = 0; i < documents; ++i) {
        DsaDocHandle* h = nullptr;
        DsaDocumentRecord rec{};
        std::snprintf(rec.name, sizeof rec.name, "Document %04d", i);
        if (DsaCreateDocument(&h) != 0 ||
            DsaInitializeWriteRaster(h, 1, 1728, 64, 0, 200000, 200000) != 0 ||
            DsaWritePageData(h, white.data(), uint32_t(white.size())) != 0 || DsaEndPage(h) != 0 ||
            DsaCatalogDocument(h, inbox, &rec, nullptr) != 0)
            return false;
    }
    DsaLogoutHYL(0);
    DsaShutdown();
    orvl::dsalogin::testhooks::reset_caches();
    return true;
}

} // namespace benchsupport
