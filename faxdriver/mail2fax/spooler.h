// The spooler's part for the mail programs: MAPI's memory routines, the
// support object a transport or address book provider is given, and the
// profile sections in the user part of the key store.
#pragma once

#include "mapilayer/mapilayer.h"
#include "mapilayer/transport.h"

#include <mutex>
#include <string>

namespace orvl::mail2fax {

using namespace orvl::mapilayer;

// The profile the mail programs run under.
inline constexpr const char* kProfileName = "Orvella Mail";

// MAPI's three memory routines: a root block frees with every block linked
// to it.
const MemoryRoutines& spooler_memory();

// A support object for one provider; its profile sections are key-store keys
// under "MAPI Profiles\<profile>\<section>".
class SpoolerSupport final : public Counted<XPSupport> {
public:
    explicit SpoolerSupport(std::string section) : section_(std::move(section)) {}

    SCODE QueryInterface(const GUID& iid, void** out) override;
    SCODE SetProviderUID(const GUID&, ULONG) override { return S_OK; }
    SCODE ModifyStatusRow(ULONG count, const SPropValue* values, ULONG flags) override;
    SCODE OpenProfileSection(const GUID* uid, ULONG flags, ProfSect** out) override;
    SCODE Subscribe(const SBinary&, ULONG, ULONG, MAPIAdviseSink*, ULONG* connection) override;
    SCODE Unsubscribe(ULONG) override { return S_OK; }
    SCODE Notify(const SBinary&, ULONG, NOTIFICATION*, ULONG*) override { return S_OK; }
    SCODE Address(ULONG, ADRPARM*, ADRLIST**) override { return MAPI_E_NO_SUPPORT; }
    SCODE DoCopyTo(const GUID&, Unknown*, const SPropTagArray*, Unknown*, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE DoCopyProps(const GUID&, Unknown*, const SPropTagArray*, Unknown*, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE SpoolerYield(ULONG) override { return S_OK; }
    SCODE SpoolerNotify(ULONG flags, void*) override;
    SCODE CreateOneOff(const char* name, const char* address_type, const char* address, ULONG flags,
                       ULONG* size, BYTE** entry_id) override;
    SCODE GetMemAllocRoutines(ALLOCATEBUFFER* allocate, ALLOCATEMORE* allocate_more,
                              FREEBUFFER* free) override;
    SCODE DoConfigPropsheet(ULONG, ULONG, const char*, MAPITable*, MAPIProp*, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE LogonProfile(ULONG, const char*, ULONG, MAPISession**) override {
        return MAPI_E_NO_SUPPORT;
    }

    // SpoolerNotify flags seen so far (NOTIFY_NEWMAIL among them).
    ULONG notified() const;
    // The same, cleared for the next call.
    ULONG take_notified();
    // The last status code the provider published (0 before any).
    ULONG status_code() const;

private:
    std::string section_;
    mutable std::mutex lock_;
    ULONG notified_ = 0;
    ULONG status_ = 0;
    ULONG next_connection_ = 1;
};

// The key-store key of a profile section of the mail programs.
std::string profile_key(const std::string& section);

} // namespace orvl::mail2fax
