// The logon: address types, the spooler's notifications, the status code
// and its row, the status object, logoff and the configuration check.
#include "mailtransport/objects.h"

#include "dsalogin/dsalogin.h"

#include <cstring>

namespace orvl::mailtransport {

void free_logon_slot();

// Takes over the login: end_login will log it out, so the creator must not do so as well. The
// support object is shared and stays referenced as long as the logon.
FaxXPLogon::FaxXPLogon(XPSupport* support, void* module, NuLoginHandle* login, uint32_t user_id,
                       uint32_t inbox, std::string logon_name)
    : support_(Ref<XPSupport>::share(support)), module_(module), login_(login), user_id_(user_id),
      inbox_(inbox), logon_name_(std::move(logon_name)) {
    mutex_.open();
}

// After TransportLogoff both the status object and the login are already null, so nothing is
// released a second time.
FaxXPLogon::~FaxXPLogon() {
    if (status_object_)
        status_object_->Release();
    end_login();
}

// May be called repeatedly; login_ serves as the guard, so the logout and the freeing of the slot
// happen once per login.
void FaxXPLogon::end_login() {
    if (login_) {
        NuLogout(login_);
        login_ = nullptr;
        user_id_ = 0xFFFFFFFF;
        free_logon_slot();
    }
}

SCODE FaxXPLogon::QueryInterface(const GUID& iid, void** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    return answer_interface(this, static_cast<XPLogon*>(this), iid, {IID_IXPLogon}, out);
}

SCODE FaxXPLogon::AddressTypes(ULONG* flags, ULONG* type_count, const char*** types,
                               ULONG* uid_count, GUID*** uids) {
    // Static because the caller receives a pointer to this array and reads it after the method has
    // returned.
    static const char* kTypes[] = {kAddressType};
    if (!flags || !type_count || !types || !uid_count || !uids)
        return MAPI_E_INVALID_PARAMETER;
    *flags = 0;
    *type_count = 1;
    *types = kTypes;
    *uid_count = 0;
    *uids = nullptr;
    return S_OK;
}

SCODE FaxXPLogon::RegisterOptions(ULONG* flags, ULONG* count, void** options) {
    if (!flags || !count || !options)
        return MAPI_E_INVALID_PARAMETER;
    *flags = 0;
    *count = 0;
    *options = nullptr;
    return S_OK;
}

// Each flag is tested on its own, as one call may carry several. Begin is handled before end, so
// if both arrive for the same direction, end wins. The status row is published once, and only if
// some bit really changed.
SCODE FaxXPLogon::TransportNotify(ULONG* flags, void**) {
    if (!flags)
        return MAPI_E_INVALID_PARAMETER;
    const ULONG f = *flags;
    std::lock_guard g(lock_);
    const ULONG before = status_;
    if (f & NOTIFY_BEGIN_INBOUND) {
        status_ |= STATUS_INBOUND_ENABLED;
        // Documents already waiting when inbound starts raise the flush bit at once; StartMessage
        // clears it when the queue is empty.
        if (!queue_.empty())
            status_ |= STATUS_INBOUND_FLUSH;
    }
    if (f & NOTIFY_END_INBOUND)
        status_ &= ~STATUS_INBOUND_ENABLED;
    if (f & NOTIFY_BEGIN_OUTBOUND)
        status_ |= STATUS_OUTBOUND_ENABLED;
    if (f & NOTIFY_END_OUTBOUND)
        status_ &= ~STATUS_OUTBOUND_ENABLED;
    if (f & NOTIFY_BEGIN_OUTBOUND_FLUSH) {
        status_ |= STATUS_OUTBOUND_FLUSH;
        support_->SpoolerNotify(NOTIFY_SENTDEFERRED, nullptr);
    }
    if (f & NOTIFY_END_OUTBOUND_FLUSH)
        status_ &= ~STATUS_OUTBOUND_FLUSH;
    if (f & NOTIFY_BEGIN_INBOUND_FLUSH)
        status_ |= STATUS_INBOUND_FLUSH;
    if (f & NOTIFY_END_INBOUND_FLUSH)
        status_ &= ~STATUS_INBOUND_FLUSH;
    if (status_ != before)
        publish_status();
    return S_OK;
}

SCODE FaxXPLogon::Idle(ULONG) {
    return S_OK;
}

SCODE FaxXPLogon::TransportLogoff(ULONG) {
    FaxXPStatus* status = nullptr;
    {
        std::lock_guard g(lock_);
        end_login();
        // The pointer is taken out under the lock but released after it, so whatever the last
        // release sets off does not run with lock_ held. Clearing it also lets a later
        // OpenStatusEntry make a new object.
        status = std::exchange(status_object_, nullptr);
    }
    if (status)
        status->Release();
    return S_OK;
}

SCODE FaxXPLogon::EndMessage(ULONG_PTR, ULONG* flags) {
    if (flags)
        *flags = 0;
    return S_OK;
}

SCODE FaxXPLogon::OpenStatusEntry(const GUID*, ULONG flags, ULONG* type, MAPIStatus** out) {
    if (!type || !out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // The status object is handed out for reading only.
    if (flags & MAPI_MODIFY)
        return MAPI_E_NO_ACCESS;
    return guarded([&]() -> SCODE {
        std::lock_guard g(lock_);
        if (!status_object_) {
            Ref<ProfSect> section;
            // A section that cannot be opened is no reason to fail: the status object is then made
            // with a null one.
            if (support_->OpenProfileSection(nullptr, 0, section.out()) != S_OK)
                section = {};
            status_object_ = new FaxXPStatus(this, section.get());
        }
        // This reference is the caller's. The logon keeps its own until TransportLogoff or the
        // destructor, so repeated calls get the same object.
        status_object_->AddRef();
        *out = status_object_;
        *type = MAPI_STATUS;
        return S_OK;
    });
}

// Goes from the provider's section to the service's section by way of the stored service uid, then
// compares the server configured there with the name this logon was made with.
SCODE FaxXPLogon::ValidateState(ULONG, ULONG) {
    return guarded([&]() -> SCODE {
        Ref<ProfSect> provider_section;
        SCODE s = support_->OpenProfileSection(nullptr, MAPI_MODIFY, provider_section.out());
        if (s != S_OK)
            return s;
        const Prop uid = get_prop(provider_section.get(), PR_SERVICE_UID, &s);
        // The size must be exactly that of a GUID before the copy below. A warning, or a value of
        // the wrong size, is not an error code itself and so becomes MAPI_E_CALL_FAILED.
        if (s != S_OK || uid.bytes.size() != sizeof(GUID))
            return FAILED(s) ? s : MAPI_E_CALL_FAILED;
        GUID g;
        std::memcpy(&g, uid.bytes.data(), sizeof g);
        Ref<ProfSect> service;
        if (s = support_->OpenProfileSection(&g, MAPI_MODIFY, service.out()); s != S_OK)
            return s;
        Config config;
        s = read_config(service.get(), config);
        if (FAILED(s))
            return s;
        // Case is ignored: "FaxSrv" and "FAXSRV" count as the same server and raise no notice.
        if (lower(config.server_name) != lower(logon_name_))
            support_->SpoolerNotify(NOTIFY_CONFIG_CHANGE, nullptr);
        return s;
    });
}

SCODE FaxXPLogon::FlushQueues(ULONG, ULONG, const BYTE*, ULONG flags) {
    std::lock_guard g(lock_);
    if (flags & FLUSH_UPLOAD)
        status_ &= ~STATUS_OUTBOUND_FLUSH;
    publish_status();
    return S_OK;
}

// Clearing comes after setting, so a bit passed in both ends up off. The row is not updated here;
// callers follow with publish_status when the change should be seen.
void FaxXPLogon::change_status(ULONG set, ULONG clear) {
    std::lock_guard g(lock_);
    status_ = (status_ | set) & ~clear;
}

ULONG FaxXPLogon::status_code() {
    std::lock_guard g(lock_);
    return status_;
}

// The first match wins, so the order is the priority. With the active and flush bits both set, the
// text is 7003, not 7005. Having only one direction enabled is not enough for 7001 and leaves
// 7000.
const char* FaxXPLogon::status_text() {
    std::lock_guard g(lock_);
    int id = 7000;
    if (status_ & STATUS_INBOUND_ACTIVE)
        id = 7003;
    else if (status_ & STATUS_INBOUND_FLUSH)
        id = 7005;
    else if (status_ & STATUS_OUTBOUND_FLUSH)
        id = 7006;
    else if (status_ & STATUS_OFFLINE)
        id = 7002;
    else if ((status_ & STATUS_INBOUND_ENABLED) && (status_ & STATUS_OUTBOUND_ENABLED))
        id = 7001;
    return resource_string(id);
}

SCODE FaxXPLogon::publish_status() {
    return guarded([&]() -> SCODE {
        // Callers such as StartMessage already hold lock_, and status_text takes it again below,
        // so it has to remain a lock that one thread can take more than once.
        std::lock_guard g(lock_);
        Row row{Prop::number(PR_STATUS_CODE, status_)};
        if (const char* text = status_text())
            row.push_back(Prop::text(PR_STATUS_STRING, text));
        ULONG n = 0;
        SPropValue* values = nullptr;
        if (SCODE s = row_to_values(mem(), row, &n, &values); s != S_OK)
            return s;
        // STATUSROW_UPDATE changes just the columns given and keeps the rest of the row from
        // publish_first_row. The array is released whether or not the call worked.
        const SCODE s = support_->ModifyStatusRow(n, values, STATUSROW_UPDATE);
        mem().release(values);
        return s;
    });
}

// Lays down the whole row, hence flag 0 instead of STATUSROW_UPDATE. A missing status text is
// written as empty here, while publish_status leaves that column out.
SCODE FaxXPLogon::publish_first_row() {
    return guarded([&]() -> SCODE {
        std::lock_guard g(lock_);
        const char* text = status_text();
        Row row{Prop::text(PR_PROVIDER_DISPLAY, kProviderDisplay),
                Prop::number(PR_RESOURCE_METHODS, STATUS_FLUSH_QUEUES),
                Prop::number(PR_STATUS_CODE, status_),
                Prop::text(PR_STATUS_STRING, text ? text : ""),
                Prop::text(PR_DISPLAY_NAME, display_name(logon_name_))};
        ULONG n = 0;
        SPropValue* values = nullptr;
        if (SCODE s = row_to_values(mem(), row, &n, &values); s != S_OK)
            return s;
        const SCODE s = support_->ModifyStatusRow(n, values, 0);
        mem().release(values);
        return s;
    });
}

// Turns the values create_service stored in the profile into the sender's identity. The row has
// six entries in each case: four texts, the entry id or an error in its place, and the search key.
Row build_identity(XPSupport* support, ProfSect* service) {
    Row from;
    get_props(
        service,
        {PR_SENDER_NAME, PR_BUSINESS_FAX_NUMBER, PR_BUSINESS_TELEPHONE_NUMBER, PR_COMPANY_NAME},
        from);
    const std::string name = text_of(from, PR_SENDER_NAME);
    const std::string fax = text_of(from, PR_BUSINESS_FAX_NUMBER);
    Row id{Prop::text(PR_SENDER_NAME, name), Prop::text(PR_BUSINESS_FAX_NUMBER, fax),
           Prop::text(PR_BUSINESS_TELEPHONE_NUMBER, text_of(from, PR_BUSINESS_TELEPHONE_NUMBER)),
           Prop::text(PR_COMPANY_NAME, text_of(from, PR_COMPANY_NAME))};
    ULONG size = 0;
    BYTE* entry = nullptr;
    if (support->CreateOneOff(name.c_str(), kAddressType, fax.c_str(), 0, &size, &entry) == S_OK &&
        entry)
        id.push_back(Prop::binary(PR_SENDER_ENTRYID,
                                  std::string(reinterpret_cast<const char*>(entry), size)));
    else
        id.push_back(Prop::error(PR_SENDER_ENTRYID, MAPI_E_CALL_FAILED));
    mem().release(entry);
    // The key is type, colon and number in capitals, closed by a zero byte that is part of the
    // value. A type "Fax" with number "5550100x" would give "FAX:5550100X" plus the zero, 13
    // bytes. Capitals make keys that differ only in case equal byte for byte.
    std::string key = upper(std::string(kAddressType) + ":" + fax);
    key.push_back('\0');
    id.push_back(Prop::binary(PR_SENDER_SEARCH_KEY, key));
    return id;
}

} // namespace orvl::mailtransport
