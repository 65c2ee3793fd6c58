// The provider entry, the provider object and TransportLogon.
#include "mailtransport/objects.h"

#include "dsalogin/dsalogin.h"

#include <dlfcn.h>

#include <cstring>

namespace orvl::mailtransport {

namespace {

// The process's logon: one at a time; a new one is taken once it ended.
std::mutex g_logon_lock;
// Read and written only under g_logon_lock. It stays true after a successful TransportLogon
// returns, until free_logon_slot clears it.
bool g_logged_on = false;

// The test and the set happen under one lock, so of two threads that log on at the same moment
// exactly one gets the slot.
bool claim_logon_slot() {
    std::lock_guard g(g_logon_lock);
    if (g_logged_on)
        return false;
    g_logged_on = true;
    return true;
}

} // namespace

// Clears the slot without asking who holds it, so only the holder may call it. A caller whose
// claim was refused must not, or it would release the slot of the running logon.
void free_logon_slot() {
    std::lock_guard g(g_logon_lock);
    g_logged_on = false;
}

SCODE FaxXPProvider::QueryInterface(const GUID& iid, void** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    return answer_interface(this, static_cast<XPProvider*>(this), iid, {IID_IXPProvider}, out);
}

SCODE FaxXPProvider::Shutdown(ULONG*) {
    return S_OK;
}

namespace {

// The service's profile section: the provider's section names it by its
// PR_SERVICE_UID.
SCODE open_service_section(XPSupport* support, Ref<ProfSect>& out) {
    Ref<ProfSect> provider_section;
    // A null identifier asks for the provider's own section. A call that succeeds but hands back
    // no object is treated as a failure, here and for the second section.
    if (SCODE s = support->OpenProfileSection(nullptr, MAPI_MODIFY, provider_section.out());
        s != S_OK || !provider_section)
        return s != S_OK ? s : MAPI_E_CALL_FAILED;
    SCODE s = S_OK;
    const Prop uid = get_prop(provider_section.get(), PR_SERVICE_UID, &s);
    // The size check protects the fixed-size copy below. A warning in s is not a failure code, so
    // it is turned into MAPI_E_CALL_FAILED rather than handed on as if the section had been
    // opened.
    if (s != S_OK || uid.is_error() || uid.bytes.size() != sizeof(GUID))
        return FAILED(s) ? s : MAPI_E_CALL_FAILED;
    GUID g;
    std::memcpy(&g, uid.bytes.data(), sizeof g);
    if (s = support->OpenProfileSection(&g, MAPI_MODIFY, out.out()); s != S_OK || !out)
        return s != S_OK ? s : MAPI_E_CALL_FAILED;
    return S_OK;
}

} // namespace

// Opens the service's section, logs in to the server, builds the logon and publishes its first
// status row, in that order. Past the parameter checks, every failure reaches the caller as
// MAPI_E_FAILONEPROVIDER.
SCODE FaxXPProvider::TransportLogon(XPSupport* support, ULONG, const char*, ULONG* flags,
                                    MAPIERROR** error, XPLogon** out) {
    if (!support || !flags || !out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (error)
        *error = nullptr;
    // Claimed only after the parameters are checked, so a bad call never takes the slot. From here
    // on each failure must pass the release at the end of the function.
    if (!claim_logon_slot())
        return MAPI_E_FAILONEPROVIDER;
    // The caller's flags are both input and output; the copy keeps the request readable whatever
    // is later stored there.
    const ULONG in_flags = *flags;
    const SCODE result = guarded([&]() -> SCODE {
        Ref<ProfSect> service;
        if (open_service_section(support, service) != S_OK)
            return MAPI_E_FAILONEPROVIDER;
        // The logon opens the configuration lock (without taking it) as it
        // is made.
        Config config;
        read_config(service.get(), config);
        uint32_t user_id = 0;
        NuLoginHandle* login = nullptr;
        if (NuLogin(&user_id, &login, 0) != 0 || !login) {
            log_line("TransportLogon: the server login failed");
            return MAPI_E_FAILONEPROVIDER;
        }
        uint32_t inbox = 0;
        NuGetUserFolderByType(user_id, 2, &inbox);
        // The logon is held by a Ref until detach() hands it to the caller, so an early return in
        // between drops it.
        Ref<FaxXPLogon> logon(
            new FaxXPLogon(support, module_, login, user_id, inbox, config.server_name));
        logon->refill_queue();
        ULONG set = STATUS_AVAILABLE;
        // The caller's flags switch directions off: with LOGON_NO_INBOUND alone, the status
        // becomes available with outbound enabled.
        if (!(in_flags & LOGON_NO_INBOUND))
            set |= STATUS_INBOUND_ENABLED;
        if (!(in_flags & LOGON_NO_OUTBOUND))
            set |= STATUS_OUTBOUND_ENABLED;
        logon->change_status(set, 0);
        // Status and identity are put in place before the first row is published, so that the row
        // does not go out ahead of them.
        logon->set_identity(build_identity(support, service.get()));
        if (logon->publish_first_row() != S_OK)
            return MAPI_E_FAILONEPROVIDER;
        *flags = (in_flags & LOGON_NO_CONNECT) ? 0 : (LOGON_SP_POLL | LOGON_SP_RESOLVE);
        *out = logon.detach();
        return S_OK;
    });
    // The single way out for failures after the claim; without the release, no later logon in this
    // process could succeed.
    if (result != S_OK) {
        free_logon_slot();
        return MAPI_E_FAILONEPROVIDER;
    }
    return S_OK;
}

// Derives the name from the file that this function was loaded from: "/usr/lib/libfaxxp.so.1" is
// cut to "libfaxxp.so.1", then "faxxp.so.1", then "faxxp", and ends as "FAXXP.DLL". If the lookup
// fails, the built-in base name is used.
std::string provider_dll_name() {
    Dl_info info{};
    std::string base = "mailtransport";
    if (dladdr(reinterpret_cast<void*>(&provider_dll_name), &info) && info.dli_fname) {
        std::string f = info.dli_fname;
        // For a path without a slash find_last_of gives npos, and adding one wraps to zero, so the
        // whole name is kept.
        f = f.substr(f.find_last_of('/') + 1);
        if (f.rfind("lib", 0) == 0)
            f = f.substr(3);
        if (const auto dot = f.find('.'); dot != std::string::npos)
            f = f.substr(0, dot);
        // A file called "lib.so" would be cut down to nothing; the built-in name then stays.
        if (!f.empty())
            base = f;
    }
    return upper(base) + ".DLL";
}

} // namespace orvl::mailtransport

using namespace orvl::mailtransport;

extern "C" SCODE XPProviderInit(void* module, void*, ALLOCATEBUFFER allocate,
                                ALLOCATEMORE allocate_more, FREEBUFFER free, ULONG,
                                ULONG mapi_version, ULONG* provider_version,
                                XPProvider** provider) {
    // Filled in before the version test, so a caller refused with MAPI_E_VERSION still learns
    // which version the provider has.
    if (provider_version)
        *provider_version = kProviderVersion;
    if (mapi_version < kProviderVersion)
        return MAPI_E_VERSION;
    if (!provider || !allocate || !allocate_more || !free)
        return MAPI_E_INVALID_PARAMETER;
    // The caller's allocation routines are stored before the provider object exists, so they are
    // in place for whatever the object allocates later.
    set_mem(MemoryRoutines{allocate, allocate_more, free});
    *provider = nullptr;
    return guarded([&] {
        *provider = new FaxXPProvider(module);
        return S_OK;
    });
}
