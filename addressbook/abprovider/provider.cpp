// ABProviderInit and the provider object: the memory routines held for the
// process, and Logon.
#include "abprovider/objects.h"

#include "dsalogin/dsalogin.h"
#include "osglue/boundary.h"

namespace orvl::abprovider {

namespace {

// ABProviderInit stores the host's allocation routines for the process and creates a provider
// object; that object's Logon logs in to the server and builds a FaxABLogon around the login. The
// lock here guards the routines, the flag and the count of providers, which have to change
// together. The routines are set by the first successful init and dropped when the last provider
// is released, so mem() has usable routines only between those two points.
std::mutex g_lock;
MemoryRoutines g_mem;
bool g_initialised = false;
int g_providers = 0; // provider objects alive; the routines stay until the last goes

} // namespace

// Returns a reference to the shared routines, not a copy, and takes no lock. Once the last
// provider is gone, it refers to a default-constructed set.
const MemoryRoutines& mem() {
    return g_mem;
}

SCODE FaxABProvider::QueryInterface(const GUID& iid, void** out) {
    return answer_interface(this, static_cast<ABProvider*>(this), iid, {IID_IABProvider}, out);
}

ULONG FaxABProvider::Release() {
    const ULONG n = refs_.drop();
    if (n == 0) {
        delete this;
        // After the delete only the local n and the globals are touched. If ABProviderInit gets
        // the lock first, it has already raised the count, say from 1 to 2; the decrement then
        // gives 1 and the routines stay.
        std::lock_guard g(g_lock);
        if (--g_providers == 0) {
            g_mem = MemoryRoutines{};
            g_initialised = false;
        }
    }
    return n;
}

SCODE FaxABProvider::Logon(MAPISupport* support, ULONG, const char*, ULONG flags, ULONG*,
                           ABLogon** out) {
    if (!support || !out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    return guarded([&]() -> SCODE {
        std::shared_ptr<NamedPropertyMap> names;
        if (SCODE s = NamedPropertyMap::create(names); s != S_OK)
            return s;
        // From here on each failure has to end the login. login_held does so until the logon
        // object exists; after that, dropping held does.
        uint32_t user_id = 0;
        NuLoginHandle* login = nullptr;
        {
            std::lock_guard g(lock_);
            // Without dialogs a server that can not be reached shows no message.
            const uint16_t nu = (flags & AB_NO_DIALOG) ? NU_LOGIN_NO_UNREACH : 0;
            if (NuLogin(&user_id, &login, nu) != 0 || !login)
                return MAPI_E_FAILONEPROVIDER;
        }
        // Logged out again unless the logon object takes the login.
        std::unique_ptr<NuLoginHandle, decltype(&NuLogout)> login_held(login, &NuLogout);
        auto source = std::make_shared<AddressSource>(login, user_id);
        // If this construction throws, login_held still owns the login and logs out. The release
        // comes after it, so the login has exactly one owner at each step.
        Ref<FaxABLogon> held(new FaxABLogon(support, module_, source, names, login, user_id));
        login_held.release(); // the logon (released on failure) logs out now
        ULONG id = 0;
        // The id is not used here and the second call overwrites it; only the success of both
        // calls matters before the logon is handed out.
        if (SCODE s = names->id_from_name(kProviderUid, MNID_STRING, 0, kFirstNameName, true, &id);
            s != S_OK)
            return s;
        if (SCODE s = names->id_from_name(kProviderUid, MNID_STRING, 0, kLastNameName, true, &id);
            s != S_OK)
            return s;
        // MAPI uses the registered uids to route entry ids to this provider, so both must be known
        // before the client gets the logon.
        if (SCODE s = support->SetProviderUID(kProviderUid, 0); s != S_OK)
            return s;
        if (SCODE s = support->SetProviderUID(kSecondUid, 0); s != S_OK)
            return s;
        // A named string, because the row keeps only a pointer into it and it must live until
        // ModifyStatusRow returns.
        const std::string display = std::string(kProviderDisplay) + " ()";
        SPropValue row[5] = {};
        row[0].ulPropTag = PR_PROVIDER_DISPLAY;
        row[0].Value.lpszA = const_cast<char*>(kProviderDisplay);
        // The value stays 0 from the initialiser, matching the status object, which reports 0 for
        // this property.
        row[1].ulPropTag = PR_RESOURCE_METHODS;
        row[2].ulPropTag = PR_STATUS_CODE;
        row[2].Value.l = STATUS_AVAILABLE;
        row[3].ulPropTag = PR_STATUS_STRING;
        row[3].Value.lpszA = const_cast<char*>("");
        row[4].ulPropTag = PR_DISPLAY_NAME;
        row[4].Value.lpszA = const_cast<char*>(display.c_str());
        if (SCODE s = support->ModifyStatusRow(5, row, 0); s != S_OK)
            return s;
        *out = held.detach();
        return S_OK;
    });
}

} // namespace orvl::abprovider

using namespace orvl::abprovider;

extern "C" SCODE ABProviderInit(void* module, void*, ALLOCATEBUFFER allocate,
                                ALLOCATEMORE allocate_more, FREEBUFFER free, ULONG,
                                ULONG mapi_version, ULONG* provider_version,
                                ABProvider** provider) {
    // Filled in before the checks, so a caller turned away with MAPI_E_VERSION still learns which
    // version the provider has.
    if (provider_version)
        *provider_version = kProviderVersion;
    if (!provider)
        return MAPI_E_INVALID_PARAMETER;
    *provider = nullptr;
    if (mapi_version < kProviderVersion)
        return MAPI_E_VERSION;
    // Held to the end, so no Release can drop the routines between the check of the flag and the
    // raised count.
    std::lock_guard g(g_lock);
    SCODE result = S_OK;
    const bool was_initialised = g_initialised;
    if (g_initialised) {
        // A later init still gets its own provider object, but the routines of the first one stay
        // in use and the ones passed now are neither checked nor stored.
        result = MAPI_W_PARTIAL_COMPLETION;
    } else {
        if (!allocate || !allocate_more || !free)
            return MAPI_E_INVALID_PARAMETER;
        g_mem = MemoryRoutines{allocate, allocate_more, free};
        g_initialised = true;
    }
    // The provider frees itself on its last Release.
    FaxABProvider* p = orvl::osglue::guarded([&] { return new FaxABProvider(module); },
                                             [] { return static_cast<FaxABProvider*>(nullptr); });
    if (!p) {
        // Only the call that stored the routines takes them back. With an earlier provider alive
        // they are still needed.
        if (!was_initialised) {
            g_mem = MemoryRoutines{};
            g_initialised = false;
        }
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    // Counted only once the object exists, so each decrement in Release has its increment here.
    ++g_providers;
    *provider = p;
    return result;
}
