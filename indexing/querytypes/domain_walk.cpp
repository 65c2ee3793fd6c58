// The folder walk of document domains over the client API: the first walk
// of the process logs in; the login is given up when the last document
// domain is gone.
#include "querytypes/domain_walk.h"

#include <mutex>

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"

namespace orvl::querytypes {

namespace {

std::mutex g_mutex;
NuLoginHandle* g_login = nullptr;
long g_live_domains = 0;

} // namespace

int client_api_parent(int32_t id, int32_t* parent) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_login) {
        uint32_t user = 0;
        NuLoginHandle* handle = nullptr;
        // A failed login answers "no parent"; the next walk tries again.
        if (NuLogin(&user, &handle, 0) != 0 || !handle)
            return 1;
        g_login = handle;
    }
    uint32_t p = 0;
    if (DsaGetParent(static_cast<uint32_t>(id), &p) != 0)
        return 1;
    *parent = static_cast<int32_t>(p);
    return 0;
}

void domain_made() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_live_domains;
}

void domain_gone() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_live_domains == 0 && g_login) {
        NuLogout(g_login);
        g_login = nullptr;
    }
}

} // namespace orvl::querytypes
