// The spooler's memory routines and support object of the mail programs.
#include "mail2fax/spooler.h"

#include "mailtransport/mailtransport.h"

#include <cstring>
#include <utility>

namespace orvl::mail2fax {

namespace {

// The message service's section, named by PR_SERVICE_UID of the provider's.
constexpr GUID kServiceUid = {
    0x4F52564C, 0x4D41, 0x494C, {0x53, 0x45, 0x52, 0x56, 0x49, 0x43, 0x45, 0x01}};

// MAPI's one-off entry identifier: flags, the one-off UID, version 0,
// flags, then name, address type and address, each with its NUL.
constexpr uint8_t kOneOffUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                    0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};

} // namespace

// The one place where section names become keys: "Service" gives "MAPI Profiles\Orvella
// Mail\Service". serviceprofile.cpp uses it too, so both reach the same section.
std::string profile_key(const std::string& section) {
    return std::string("MAPI Profiles\\") + kProfileName + "\\" + section;
}

SCODE SpoolerSupport::QueryInterface(const GUID& iid, void** out) {
    return answer_interface(this, static_cast<XPSupport*>(this), iid, {IID_IMAPISup}, out);
}

SCODE SpoolerSupport::ModifyStatusRow(ULONG count, const SPropValue* values, ULONG) {
    // A row without a status code leaves the last one standing and still succeeds.
    if (const SPropValue* v = PpropFindProp(values, count, PR_STATUS_CODE)) {
        std::lock_guard g(lock_);
        status_ = static_cast<ULONG>(v->Value.l);
    }
    return S_OK;
}

SCODE SpoolerSupport::OpenProfileSection(const GUID* uid, ULONG, ProfSect** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    // Three cases: null opens this object's own section, the service's UID opens "Service", and
    // any other identifier is refused.
    const bool service = uid && *uid == kServiceUid;
    if (uid && !service)
        return MAPI_E_NOT_FOUND;
    const std::string key = profile_key(service ? "Service" : section_);
    Ref<ProfSect> sect;
    if (SCODE s = mailtransport::OpenKeyStoreProfSect(spooler_memory(), key.c_str(), sect.out());
        FAILED(s))
        return s;
    if (!service) {
        // The provider's section names its service's.
        SPropValue v{};
        v.ulPropTag = PR_SERVICE_UID;
        v.Value.bin.cb = sizeof kServiceUid;
        // The value only points at the constant, and SBinary wants a non-const pointer, hence the
        // cast; the constant outlives the call.
        v.Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<GUID*>(&kServiceUid));
        // Set again on every open of the own section, so a newly made key has it as well. If it
        // can't be written, the open fails and the Ref lets the section go.
        if (SCODE s = sect->SetProps(1, &v, nullptr); FAILED(s))
            return s;
    }
    *out = sect.detach();
    return S_OK;
}

SCODE SpoolerSupport::Subscribe(const SBinary&, ULONG, ULONG, MAPIAdviseSink*, ULONG* connection) {
    std::lock_guard g(lock_);
    // Connection numbers start at 1 and are taken under the lock, so two threads don't get the
    // same one.
    if (connection)
        *connection = next_connection_++;
    return S_OK;
}

SCODE SpoolerSupport::SpoolerNotify(ULONG flags, void*) {
    std::lock_guard g(lock_);
    // Flags add up until take_notified clears them: 1 and then 4 leave 5.
    notified_ |= flags;
    return S_OK;
}

SCODE SpoolerSupport::CreateOneOff(const char* name, const char* address_type, const char* address,
                                   ULONG flags, ULONG* size, BYTE** entry_id) {
    if (!size || !entry_id || !address_type || !address)
        return MAPI_E_INVALID_PARAMETER;
    const std::string n = name ? name : "";
    // The fixed part is 24 bytes, then each string with its NUL. "Bob", "FAX" and "123" make 24 +
    // 4 + 4 + 4 = 36. This sum must match the copying below.
    const size_t total =
        4 + 16 + 2 + 2 + n.size() + 1 + std::strlen(address_type) + 1 + std::strlen(address) + 1;
    auto* b = static_cast<BYTE*>(spooler_memory().alloc(total));
    if (!b)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    size_t at = 4; // flags 0
    std::memcpy(b + at, kOneOffUid, 16);
    at += 16 + 2; // version 0
    // Low byte first: flags 0x8001 are stored as 01 80, and higher bits are dropped.
    b[at] = static_cast<BYTE>(flags & 0xFF);
    b[at + 1] = static_cast<BYTE>((flags >> 8) & 0xFF);
    at += 2;
    for (const char* s : {n.c_str(), address_type, address}) {
        // Counting the NUL copies it along and moves on to the start of the next string.
        const size_t len = std::strlen(s) + 1;
        std::memcpy(b + at, s, len);
        at += len;
    }
    *size = static_cast<ULONG>(total);
    *entry_id = b;
    return S_OK;
}

SCODE SpoolerSupport::GetMemAllocRoutines(ALLOCATEBUFFER* a, ALLOCATEMORE* m, FREEBUFFER* f) {
    const MemoryRoutines& r = spooler_memory();
    // Each pointer is optional; a caller may ask for just one routine.
    if (a)
        *a = r.allocate;
    if (m)
        *m = r.allocate_more;
    if (f)
        *f = r.free;
    return S_OK;
}

ULONG SpoolerSupport::notified() const {
    std::lock_guard g(lock_);
    return notified_;
}

ULONG SpoolerSupport::take_notified() {
    std::lock_guard g(lock_);
    // Reading and clearing happen under one lock, so a flag that SpoolerNotify adds meanwhile is
    // either returned here or kept for the next call.
    return std::exchange(notified_, 0);
}

ULONG SpoolerSupport::status_code() const {
    std::lock_guard g(lock_);
    return status_;
}

} // namespace orvl::mail2fax
