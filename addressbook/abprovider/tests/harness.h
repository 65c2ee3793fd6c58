// The test harness that plays MAPI for the providers: the counting memory
// routines, a support object that records what a provider registers and
// delivers notifications to subscribers, a profile section kept in the key
// store, a scripted address dialog, and the spooler's calls of a transport
// (yields and notifications recorded, one-off identifiers, the property
// sheet and the profile logon left to the test).
#pragma once

#include "mapilayer/mapilayer.h"

#include "countingmemory.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace abtest {

using namespace orvl::mapilayer;

// The key of the profile section in the user part of the key store.
inline constexpr const char* kProfileKey = "MAPI Profiles\\Orvella Test\\Address Book";

// A profile section whose values are numbers and texts of a key-store key,
// named by the property tag in hexadecimal ("3009 0003" style: "30090003").
class KeyStoreProfSect final : public ProfSect {
public:
    explicit KeyStoreProfSect(const MemoryRoutines& m) : mem_(m) {}
    static void set_number(ULONG tag, int64_t value);

    SCODE QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    SCODE GetLastError(SCODE, ULONG, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
    SCODE SaveChanges(ULONG) override { return S_OK; }
    SCODE GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count,
                   SPropValue** values) override;
    SCODE GetPropList(ULONG, SPropTagArray**) override { return MAPI_E_NO_SUPPORT; }
    SCODE OpenProperty(ULONG, const GUID&, ULONG, ULONG, Unknown**) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE SetProps(ULONG, const SPropValue*, SPropProblemArray**) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE DeleteProps(const SPropTagArray*, SPropProblemArray**) override {
        return MAPI_E_NO_SUPPORT;
    }

private:
    ~KeyStoreProfSect() override = default;
    RefCount refs_;
    MemoryRoutines mem_;
};

// The support object.
class TestSupport final : public XPSupport {
public:
    explicit TestSupport(const MemoryRoutines& m) : mem_(m) {}

    SCODE QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    SCODE SetProviderUID(const GUID& uid, ULONG flags) override;
    SCODE ModifyStatusRow(ULONG count, const SPropValue* values, ULONG flags) override;
    SCODE OpenProfileSection(const GUID* uid, ULONG flags, ProfSect** out) override;
    SCODE Subscribe(const SBinary& key, ULONG mask, ULONG flags, MAPIAdviseSink* sink,
                    ULONG* connection) override;
    SCODE Unsubscribe(ULONG connection) override;
    SCODE Notify(const SBinary& key, ULONG count, NOTIFICATION* notifications,
                 ULONG* flags) override;
    SCODE Address(ULONG window, ADRPARM* parms, ADRLIST** list) override;
    SCODE DoCopyTo(const GUID&, Unknown*, const SPropTagArray*, Unknown*, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE DoCopyProps(const GUID&, Unknown*, const SPropTagArray*, Unknown*, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }

    // The spooler's calls.
    SCODE SpoolerYield(ULONG flags) override;
    SCODE SpoolerNotify(ULONG flags, void* data) override;
    SCODE CreateOneOff(const char* name, const char* address_type, const char* address, ULONG flags,
                       ULONG* size, BYTE** entry_id) override;
    SCODE GetMemAllocRoutines(ALLOCATEBUFFER* allocate, ALLOCATEMORE* allocate_more,
                              FREEBUFFER* free) override;
    SCODE DoConfigPropsheet(ULONG window, ULONG flags, const char* title, MAPITable* table,
                            MAPIProp* data, ULONG top_page) override;
    SCODE LogonProfile(ULONG window, const char* profile_name, ULONG flags,
                       MAPISession** out) override;

    // A one-off identifier as CreateOneOff makes it: 4 zero bytes, MAPI's
    // one-off UID, version and flags (u16 each), then name, address type
    // and address, each with its zero.
    static std::string one_off(const std::string& name, const std::string& type,
                               const std::string& address);

    // What the provider registered. status_row holds the first row with
    // every update (STATUSROW_UPDATE) merged in; status_updates each update.
    std::vector<GUID> uids;
    Row status_row;
    std::vector<Row> status_updates;
    // The spooler's calls seen.
    std::vector<ULONG> spooler_notified;
    int yields = 0;
    // When set, opens profile sections in place of the key-store section.
    std::function<SCODE(const GUID* uid, ULONG flags, ProfSect** out)> open_section;
    // When set, DoConfigPropsheet and LogonProfile are passed to these.
    std::function<SCODE(const char* title, MAPITable* table, MAPIProp* data)> propsheet;
    std::function<SCODE(const char* profile, ULONG flags, MAPISession** out)> logon_profile;
    // Notifications seen (event, entry identifier bytes).
    std::vector<std::pair<ULONG, std::string>> notified;
    size_t subscriptions() {
        std::lock_guard g(lock_);
        return sinks_.size();
    }
    // The scripted address dialog: given the parameters and the entries
    // shown, returns the object ids to choose (as kind, id pairs) or an
    // error for a cancel.
    struct Chosen {
        uint8_t kind;
        uint32_t id;
    };
    std::function<SCODE(const ADRPARM&, const std::vector<std::string>& shown,
                        std::vector<Chosen>& chosen)>
        dialog;
    // The caption, well title and well titles of the last dialog.
    std::string caption, well_title, dest_title;
    ULONG dialog_flags = 0;

private:
    ~TestSupport() override;
    struct Sink {
        std::string key;
        ULONG mask;
        MAPIAdviseSink* sink;
    };
    RefCount refs_;
    MemoryRoutines mem_;
    std::mutex lock_;
    std::map<ULONG, Sink> sinks_;
    ULONG next_ = 1;
};

} // namespace abtest
