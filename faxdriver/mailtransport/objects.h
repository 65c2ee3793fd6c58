// The transport's objects: the provider, its logon and the logon's status
// object, each counted by mapilayer's Counted.
#pragma once

#include "mailtransport/internal.h"

#include <deque>
#include <map>
#include <mutex>

struct NuLoginHandle;

namespace orvl::mailtransport {

class FaxXPStatus;

class FaxXPProvider final : public Counted<XPProvider> {
public:
    explicit FaxXPProvider(void* module) : module_(module) {}
    SCODE QueryInterface(const GUID& iid, void** out) override;
    SCODE Shutdown(ULONG* flags) override;
    SCODE TransportLogon(XPSupport* support, ULONG window, const char* profile_name, ULONG* flags,
                         MAPIERROR** error, XPLogon** out) override;

private:
    ~FaxXPProvider() override = default;
    void* module_;
};

class FaxXPLogon final : public Counted<XPLogon> {
public:
    FaxXPLogon(XPSupport* support, void* module, NuLoginHandle* login, uint32_t user_id,
               uint32_t inbox, std::string logon_name);

    SCODE QueryInterface(const GUID& iid, void** out) override;
    SCODE AddressTypes(ULONG* flags, ULONG* type_count, const char*** types, ULONG* uid_count,
                       GUID*** uids) override;
    SCODE RegisterOptions(ULONG* flags, ULONG* count, void** options) override;
    SCODE TransportNotify(ULONG* flags, void** data) override;
    SCODE Idle(ULONG flags) override;
    SCODE TransportLogoff(ULONG flags) override;
    SCODE SubmitMessage(ULONG flags, Message* message, ULONG_PTR* message_ref,
                        ULONG_PTR* return_parm) override;
    SCODE EndMessage(ULONG_PTR message_ref, ULONG* flags) override;
    SCODE Poll(ULONG* incoming) override;
    SCODE StartMessage(ULONG flags, Message* message, ULONG_PTR* message_ref) override;
    SCODE OpenStatusEntry(const GUID* iid, ULONG flags, ULONG* type, MAPIStatus** out) override;
    SCODE ValidateState(ULONG window, ULONG flags) override;
    SCODE FlushQueues(ULONG window, ULONG size, const BYTE* target, ULONG flags) override;

    // Steps of TransportLogon after the logon exists.
    ConfigLock& config_lock() { return mutex_; }
    void set_identity(Row identity) { identity_ = std::move(identity); }
    // Sets the status code bits (under the lock); publish with publish_status.
    void change_status(ULONG set, ULONG clear);
    ULONG status_code();
    // The status text of the current code (null when none).
    const char* status_text();
    // Publishes the status code and text (STATUSROW_UPDATE).
    SCODE publish_status();
    // The full first status row of the logon.
    SCODE publish_first_row();
    const std::string& logon_name() const { return logon_name_; }
    const Row& identity() const { return identity_; }
    XPSupport* support() const { return support_.get(); }
    uint32_t user_id() const { return user_id_; }

    // The received queue (incoming.cpp).
    void refill_queue();
    size_t queued();
    // The spooler-yield time stamp (outgoing.cpp).
    void stamp_yield();
    void yield();
    // What the last submitted message left unfaxed (outgoing.cpp).
    void set_not_faxed(NotFaxed n);
    NotFaxed not_faxed();

private:
    ~FaxXPLogon() override;
    void end_login();

    std::recursive_mutex lock_;
    Ref<XPSupport> support_;
    void* module_;
    NuLoginHandle* login_;
    uint32_t user_id_;
    uint32_t inbox_;
    std::string logon_name_;
    ULONG status_ = 0;
    ConfigLock mutex_;
    FaxXPStatus* status_object_ = nullptr;
    Row identity_;
    std::deque<uint32_t> queue_;
    std::map<uint32_t, int> failures_; // failed StartMessage runs by document
    uint64_t last_yield_ = 0;
    NotFaxed not_faxed_;
};

class FaxXPStatus final : public Counted<MAPIStatus> {
public:
    FaxXPStatus(FaxXPLogon* logon, ProfSect* section);
    SCODE QueryInterface(const GUID& iid, void** out) override;
    SCODE GetLastError(SCODE error, ULONG flags, MAPIERROR** out) override;
    SCODE SaveChanges(ULONG flags) override;
    SCODE GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count,
                   SPropValue** values) override;
    SCODE GetPropList(ULONG flags, SPropTagArray** tags) override;
    SCODE OpenProperty(ULONG, const GUID&, ULONG, ULONG, Unknown**) override;
    SCODE SetProps(ULONG, const SPropValue*, SPropProblemArray**) override;
    SCODE DeleteProps(const SPropTagArray*, SPropProblemArray**) override;
    SCODE ValidateState(ULONG, ULONG) override;
    SCODE SettingsDialog(ULONG, ULONG) override;
    SCODE ChangePassword(const char*, const char*, ULONG) override;
    SCODE FlushQueues(ULONG window, ULONG size, const BYTE* target, ULONG flags) override;

private:
    ~FaxXPStatus() override = default;
    Ref<FaxXPLogon> logon_;
    Ref<ProfSect> section_;
};

// The sender identity of a logon, from the service's profile section.
Row build_identity(XPSupport* support, ProfSect* service);

// The library's file name as MAPI profiles record it ("NAME.DLL").
std::string provider_dll_name();

// SubmitMessage's body (outgoing.cpp): 0 or MAPI_E_NOT_ME.
SCODE SubmitFaxMessage(FaxXPLogon* logon, Message* message);

} // namespace orvl::mailtransport
