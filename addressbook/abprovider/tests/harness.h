// The test harness that plays MAPI for the provider: the counting memory
// routines, a support object that records what the provider registers and
// delivers notifications to subscribers, a profile section kept in the key
// store, and a scripted address dialog.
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
    SCODE CopyTo(const SPropTagArray*, MAPIProp*, ULONG) override { return MAPI_E_NO_SUPPORT; }
    SCODE CopyProps(const SPropTagArray*, MAPIProp*, ULONG) override { return MAPI_E_NO_SUPPORT; }
    SCODE GetNamesFromIDs(SPropTagArray**, const GUID*, ULONG, ULONG*, MAPINAMEID***) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE GetIDsFromNames(ULONG, MAPINAMEID**, ULONG, SPropTagArray**) override {
        return MAPI_E_NO_SUPPORT;
    }

private:
    ~KeyStoreProfSect() override = default;
    RefCount refs_;
    MemoryRoutines mem_;
};

// The support object.
class TestSupport final : public MAPISupport {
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

    // What the provider registered.
    std::vector<GUID> uids;
    Row status_row;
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
