// The mail programs' profile as the profile administration would keep it:
// the service section in the key store, created through ServiceEntry with
// the server account the programs log in as for the profile's owner.
#include "mail2fax/serviceprofile.h"

#include "mail2fax/spooler.h"
#include "mailtransport/mailtransport.h"
#include "mapilayer/message.h"

#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "osglue/boundary.h"

#include <cstring>

namespace orvl::mail2fax {

namespace {

// Fills the service's profile section once, with the server account as its owner.
// ensure_service_profile opens the section in the key store and stops if a server name is there.
// Otherwise it stores the profile name and calls ServiceEntry with a ServiceSupport and a
// ServiceAdmin, through which the same section can be opened. A profile logon on ServiceSupport
// gives an OwnerSession. Its QueryIdentity hands out a copy of the bytes below, and its OpenEntry
// turns exactly those bytes back into a mail user read from the server.
constexpr BYTE kOwnerEntry[] = {'O', 'R', 'V', 'L', 'O', 'W', 'N', 'R'};

// Writes owned values with one SetProps.
SCODE write_row(MAPIProp* obj, const Row& row) {
    ULONG n = 0;
    SPropValue* values = nullptr;
    if (SCODE s = row_to_values(spooler_memory(), row, &n, &values); FAILED(s))
        return s;
    const SCODE s = obj->SetProps(n, values, nullptr);
    // The status is held in s so that the value block is given back whether or not SetProps
    // succeeded.
    spooler_memory().release(values);
    return s;
}

// True when the section holds a server name: the service was created.
bool created(ProfSect* section) {
    // Laid out like an SPropTagArray, a count followed by that many tags, so the array can be
    // passed as one.
    ULONG want[2] = {1, mailtransport::PR_FAX_SERVER_NAME};
    ULONG n = 0;
    SPropValue* v = nullptr;
    const SCODE s = section->GetProps(reinterpret_cast<SPropTagArray*>(want), 0, &n, &v);
    // MAPI marks a property it can't deliver by changing the type in the returned tag, so
    // comparing the whole tag rules out a missing name. A failed read and an empty name also count
    // as not created.
    const bool found = !FAILED(s) && v && n == 1 && v[0].ulPropTag == want[1] && v[0].Value.lpszA &&
                       *v[0].Value.lpszA;
    spooler_memory().release(v);
    return found;
}

// A record field may fill its whole width without a NUL, so the length is bounded: four bytes
// holding "1234" at width 4 give "1234", and "12" with a NUL gives "12".
std::string field(const char* p, size_t width) {
    return std::string(p, strnlen(p, width));
}

// A number as it is dialled: the prefix, then the number.
std::string dial_string(const char* prefix, size_t pw, const char* number, size_t nw) {
    // With prefix "0" and number "5551234" this gives "05551234"; an empty prefix leaves the
    // number alone. No separator is put between them.
    return field(prefix, pw) + field(number, nw);
}

// The owner as a mail user: the server's record of the logged-in account.
SCODE open_owner(Unknown** out) {
    uint32_t user_id = 0;
    NuLoginHandle* login = nullptr;
    // A zero result without a handle is refused too, since the handle is needed for the logout
    // below.
    if (NuLogin(&user_id, &login, 0) != 0 || !login)
        return MAPI_E_LOGON_FAILED;
    DsaUserRecord u{};
    const DsaResult rc = DsaReadUserAttributes(user_id, &u, nullptr);
    // Logging out comes before the result is looked at, so a failed read doesn't leave the login
    // open.
    NuLogout(login);
    if (rc != 0)
        return MAPI_E_CALL_FAILED;
    Ref<Message> user;
    if (SCODE s = CreateMemoryMessage(spooler_memory(), user.out()); FAILED(s))
        return s;
    // These four properties are all the owner object carries; name and company are cut at their
    // field widths, and both telephone numbers include their prefixes.
    const Row props{
        Prop::text(PR_DISPLAY_NAME, field(u.user_name, sizeof u.user_name)),
        Prop::text(PR_COMPANY_NAME, field(u.company, sizeof u.company)),
        Prop::text(PR_BUSINESS_TELEPHONE_NUMBER,
                   dial_string(u.phone_prefix, sizeof u.phone_prefix, u.phone_number,
                               sizeof u.phone_number)),
        Prop::text(PR_BUSINESS_FAX_NUMBER, dial_string(u.fax_prefix, sizeof u.fax_prefix,
                                                       u.fax_number, sizeof u.fax_number))};
    // On failure the Ref drops the half-filled message and the caller's pointer is not set;
    // ownership passes out only after this check.
    if (SCODE s = write_row(user.get(), props); FAILED(s))
        return s;
    *out = user.detach();
    return S_OK;
}

class OwnerSession final : public Counted<MAPISession> {
public:
    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<MAPISession*>(this), iid, {}, out);
    }
    SCODE GetLastError(SCODE, ULONG, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
    SCODE QueryIdentity(ULONG* size, BYTE** entry_id) override {
        if (!size || !entry_id)
            return MAPI_E_INVALID_PARAMETER;
        // The copy comes from the spooler's allocator, the same routines GetMemAllocRoutines hands
        // out, so the receiver must free it with those and not with delete or free.
        auto* b = static_cast<BYTE*>(spooler_memory().alloc(sizeof kOwnerEntry));
        if (!b)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        std::memcpy(b, kOwnerEntry, sizeof kOwnerEntry);
        *size = sizeof kOwnerEntry;
        *entry_id = b;
        return S_OK;
    }
    SCODE OpenEntry(ULONG size, const BYTE* entry_id, const GUID*, ULONG, ULONG* type,
                    Unknown** out) override {
        if (!type || !out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // The size is compared first, so memcmp reads only as many bytes as the constant has. A
        // null identifier is refused even when its size matches.
        if (size != sizeof kOwnerEntry || !entry_id ||
            std::memcmp(entry_id, kOwnerEntry, size) != 0)
            return MAPI_E_UNKNOWN_ENTRYID;
        *type = MAPI_MAILUSER;
        // Each call logs in to the server again and builds a new object; nothing is kept in the
        // session.
        return open_owner(out);
    }
    // There is nothing to close here, because open_owner has already ended its server login.
    SCODE Logoff(ULONG, ULONG, ULONG) override { return S_OK; }

private:
    ~OwnerSession() override = default;
};

// The profile administration's side: the service's own section.
class ServiceAdmin final : public Counted<ProviderAdmin> {
public:
    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<ProviderAdmin*>(this), iid, {}, out);
    }
    SCODE GetLastError(SCODE, ULONG, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
    SCODE OpenProfileSection(const GUID* uid, const GUID*, ULONG, ProfSect** out) override {
        // Only the unnamed section exists on this side; asking for one by its identifier finds
        // nothing.
        if (uid)
            return MAPI_E_NOT_FOUND;
        // Must be the key ensure_service_profile opens, or the server name would be written where
        // created() doesn't look for it.
        return mailtransport::OpenKeyStoreProfSect(spooler_memory(), profile_key("Service").c_str(),
                                                   out);
    }

private:
    ~ServiceAdmin() override = default;
};

// The support object ServiceEntry is given: the spooler's, whose profile
// logon opens the owner's session.
class ServiceSupport final : public Counted<XPSupport> {
public:
    // The section name "Service" makes an open without an identifier reach the service's own key
    // through the spooler's support object.
    ServiceSupport() : spooler_(new SpoolerSupport("Service")) {}
    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<XPSupport*>(this), iid, {IID_IMAPISup}, out);
    }
    SCODE SetProviderUID(const GUID& g, ULONG f) override { return spooler_->SetProviderUID(g, f); }
    SCODE ModifyStatusRow(ULONG n, const SPropValue* v, ULONG f) override {
        return spooler_->ModifyStatusRow(n, v, f);
    }
    SCODE OpenProfileSection(const GUID* uid, ULONG flags, ProfSect** out) override {
        // Results differ by identifier: null and the service's UID both lead to the "Service" key,
        // any other gives MAPI_E_NOT_FOUND.
        return spooler_->OpenProfileSection(uid, flags, out);
    }
    SCODE Subscribe(const SBinary& k, ULONG e, ULONG f, MAPIAdviseSink* s, ULONG* c) override {
        return spooler_->Subscribe(k, e, f, s, c);
    }
    SCODE Unsubscribe(ULONG c) override { return spooler_->Unsubscribe(c); }
    SCODE Notify(const SBinary& k, ULONG n, NOTIFICATION* p, ULONG* f) override {
        return spooler_->Notify(k, n, p, f);
    }
    SCODE Address(ULONG, ADRPARM*, ADRLIST**) override { return MAPI_E_NO_SUPPORT; }
    SCODE DoCopyTo(const GUID&, Unknown*, const SPropTagArray*, Unknown*, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE DoCopyProps(const GUID&, Unknown*, const SPropTagArray*, Unknown*, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE SpoolerYield(ULONG) override { return S_OK; }
    SCODE SpoolerNotify(ULONG f, void* d) override { return spooler_->SpoolerNotify(f, d); }
    SCODE CreateOneOff(const char* n, const char* t, const char* a, ULONG f, ULONG* size,
                       BYTE** id) override {
        return spooler_->CreateOneOff(n, t, a, f, size, id);
    }
    SCODE GetMemAllocRoutines(ALLOCATEBUFFER* a, ALLOCATEMORE* m, FREEBUFFER* f) override {
        // Hands out the spooler's own routines, so blocks can be allocated on one side and freed
        // on the other.
        return spooler_->GetMemAllocRoutines(a, m, f);
    }
    SCODE DoConfigPropsheet(ULONG, ULONG, const char*, MAPITable*, MAPIProp*, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE LogonProfile(ULONG, const char* profile, ULONG, MAPISession** out) override {
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // Only the mail programs' own profile can be logged on to; the comparison is
        // case-sensitive, and a null name fails in the same way.
        if (!profile || std::strcmp(profile, kProfileName) != 0)
            return MAPI_E_LOGON_FAILED;
        // The allocation may throw, which must not pass through the MAPI interface. The pointer
        // was cleared above, so a failure leaves it null.
        return osglue::guarded(
            [&] {
                *out = new OwnerSession;
                return S_OK;
            },
            [] { return SCODE(MAPI_E_NOT_ENOUGH_MEMORY); });
    }

private:
    ~ServiceSupport() override = default;
    Ref<SpoolerSupport> spooler_;
};

} // namespace

// Out of memory here is answered, not thrown: the pipe goes on without a
// service section.
SCODE ensure_service_profile() {
    return osglue::guarded(
        []() -> SCODE {
            Ref<ProfSect> section;
            if (SCODE s = mailtransport::OpenKeyStoreProfSect(
                    spooler_memory(), profile_key("Service").c_str(), section.out());
                FAILED(s))
                return s;
            // From the second run on the work ends here, with no server login.
            if (created(section.get()))
                return S_OK;
            // Written before ServiceEntry runs. It doesn't make the section count as created,
            // since created() asks for the server name only, so a run that fails after this step
            // is tried again next time.
            SCODE s = write_row(section.get(), {Prop::text(PR_PROFILE_NAME, kProfileName)});
            if (FAILED(s))
                return s;
            Ref<ServiceSupport> support(new ServiceSupport);
            Ref<ServiceAdmin> admin(new ServiceAdmin);
            MAPIERROR* error = nullptr;
            s = ServiceEntry(nullptr, nullptr, support.get(), 0, 0, MSG_SERVICE_CREATE, 0, nullptr,
                             admin.get(), &error);
            // The error block is released on success as well; a null pointer is accepted by the
            // free routine.
            spooler_memory().release(error);
            return s;
        },
        [] { return MAPI_E_NOT_ENOUGH_MEMORY; });
}

} // namespace orvl::mail2fax
