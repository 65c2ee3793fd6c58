// The provider's object classes: provider, logon, status, containers and
// distribution lists, mail users, the container's advise sink and the
// members control.
#pragma once

#include "abprovider/internal.h"

namespace orvl::abprovider {

// These classes are the objects a MAPI client works with, linked in a chain: the provider's Logon
// creates a FaxABLogon, and OpenEntry and OpenStatusEntry on the logon lead on to the entries and
// the status object. Entries and status derive from BagObject, which keeps their properties in a
// PropertyBag and answers the calls that are the same for them. The logon holds the support
// object, the address source and the names map that the others share. stored() is the path for a
// save: it stores under the bag's lock, then has the logon tell the subscribers, and containers
// receive such notifications in on_notify.
class FaxABLogon;

// Reference counting, GetLastError, the copy calls and the named-property
// calls shared by every object built on a property bag.
template <class I> class BagObject : public Counted<I> {
public:
    SCODE GetLastError(SCODE, ULONG, MAPIERROR** out) override { return last_error(out); }
    // Refused for the status, containers, lists and mail users alike, since none of them overrides
    // it; the access bits in the bag make no difference.
    SCODE DeleteProps(const SPropTagArray*, SPropProblemArray**) override {
        return MAPI_E_NO_ACCESS;
    }
    SCODE CopyTo(const SPropTagArray* exclude, MAPIProp* dest, ULONG flags) override;
    SCODE CopyProps(const SPropTagArray* tags, MAPIProp* dest, ULONG flags) override;
    SCODE GetNamesFromIDs(SPropTagArray** tags, const GUID* set, ULONG flags, ULONG* count,
                          MAPINAMEID*** names) override {
        return guarded([&]() -> SCODE {
            // The tags are copied under the bag's lock and the names map is asked only after that
            // lock is given back, so the map never works with the bag locked. A value set in
            // between is missing from the answer.
            std::vector<ULONG> own;
            {
                std::lock_guard g(bag_.lock);
                for (const Prop& p : bag_.values)
                    own.push_back(p.tag);
            }
            return bag_.names->get_names(tags, set, flags, own, count, names);
        });
    }
    SCODE GetIDsFromNames(ULONG count, MAPINAMEID** names, ULONG flags,
                          SPropTagArray** tags) override {
        // The fourth argument is true only if the bag's access includes MAPI_ACCESS_MODIFY. The
        // status object, whose access is MAPI_ACCESS_READ, therefore passes false.
        return bag_.names->get_ids(count, names, flags, (bag_.access & MAPI_ACCESS_MODIFY) != 0,
                                   tags);
    }

    // Hands out the bag without taking its lock. Code that reads or changes the values takes
    // bag().lock itself, as the methods here do.
    PropertyBag& bag() { return bag_; }

protected:
    // Protected, so outside code cannot delete an object directly or place one on the stack; its
    // life ends through the reference count.
    ~BagObject() override = default;
    // A save at the object's boundary: body stores the object under its
    // lock; subscribers hear of a save that went through once the lock is
    // given back.
    template <class F> SCODE stored(F&& body);
    PropertyBag bag_;
    // Where set, this reference keeps the logon alive as long as the object. The copy calls and
    // stored() both go through it.
    Ref<FaxABLogon> logon_;
};

// Created by ABProviderInit and counted there: the memory routines of the process stay in place
// while at least one of these is alive.
class FaxABProvider final : public ABProvider {
public:
    explicit FaxABProvider(void* module) : module_(module) {}
    SCODE QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    SCODE Shutdown(ULONG*) override { return S_OK; }
    SCODE Logon(MAPISupport* support, ULONG window, const char* profile, ULONG flags,
                ULONG* error_flags, ABLogon** out) override;

private:
    ~FaxABProvider() override = default;
    RefCount refs_;
    // Not used by the provider itself, only passed on to each logon it creates.
    void* module_;
    // Held around NuLogin, so two logons through the same provider object log in one after the
    // other.
    std::mutex lock_;
};

class FaxABStatus;

// One session with the server. The constructor takes over the login, so from then on destroying
// the logon is what ends it, also when a later step of FaxABProvider::Logon fails.
class FaxABLogon final : public ABLogon {
public:
    FaxABLogon(MAPISupport* support, void* module, std::shared_ptr<AddressSource> source,
               std::shared_ptr<NamedPropertyMap> names, NuLoginHandle* login, uint32_t user_id);

    SCODE QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    SCODE GetLastError(SCODE, ULONG, MAPIERROR** out) override { return last_error(out); }
    SCODE Logoff(ULONG flags) override;
    SCODE OpenEntry(ULONG size, const BYTE* entry_id, const GUID* iid, ULONG flags, ULONG* type,
                    Unknown** out) override;
    SCODE CompareEntryIDs(ULONG size1, const BYTE* id1, ULONG size2, const BYTE* id2, ULONG flags,
                          ULONG* result) override;
    SCODE Advise(ULONG, const BYTE*, ULONG, MAPIAdviseSink*, ULONG*) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    SCODE OpenStatusEntry(const GUID* iid, ULONG flags, ULONG* type, MAPIStatus** out) override;
    SCODE OpenTemplateID(ULONG, const BYTE*, ULONG, MAPIProp*, const GUID*, MAPIProp**,
                         MAPIProp*) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE GetOneOffTable(ULONG flags, MAPITable** table) override;
    SCODE PrepareRecips(ULONG flags, const SPropTagArray* tags, ADRLIST* list) override;

    // A plain pointer without a reference of its own: it is good only while the logon is alive.
    MAPISupport* support() const { return support_.get(); }
    const std::shared_ptr<AddressSource>& source() const { return source_; }
    const std::shared_ptr<NamedPropertyMap>& names() const { return names_; }
    // Tells every subscriber that the entry was saved or deleted.
    void notify(const FaxABEntryId& entry, ULONG event);
    // The shared-table container's contents table, built once.
    SCODE shared_table(Ref<TableData>& out);

private:
    ~FaxABLogon() override;
    RefCount refs_;
    // Recursive, so a method that holds it can call another method of the logon that takes it
    // again on the same thread.
    std::recursive_mutex lock_;
    std::mutex login_lock_;
    Ref<MAPISupport> support_;
    void* module_;
    std::shared_ptr<AddressSource> source_;
    std::shared_ptr<NamedPropertyMap> names_;
    NuLoginHandle* login_;
    uint32_t user_id_;
    std::string logon_name_;
    // Empty until shared_table fills it; later callers get the same table data instead of a new
    // read from the server.
    Ref<TableData> shared_;
    FaxABStatus* status_ = nullptr; // referenced while set
};

// Defined below FaxABLogon because calling notify needs the complete class. The body runs with
// bag_.lock held and returns an SCODE; guarded turns an exception from it into a failure code, and
// the lock is released on that path too.
template <class I> template <class F> SCODE BagObject<I>::stored(F&& body) {
    FaxABEntryId saved;
    const SCODE result = guarded([&]() -> SCODE {
        std::lock_guard g(bag_.lock);
        const SCODE s = body();
        // The id is copied after the body has run and while the lock is still held, so an id that
        // the body itself assigns, as for a new entry, is the one reported. Only S_OK counts: a
        // body that ends with a warning code sends no notification.
        if (s == S_OK)
            saved = bag_.self;
        return s;
    });
    // By now the lock is free, so a subscriber that reads this object from another thread during
    // the call does not wait on the saving thread.
    if (result == S_OK)
        logon_->notify(saved, fnevObjectModified);
    return result;
}

// Copies go through the support object with this object as the source.
template <class I>
SCODE BagObject<I>::CopyTo(const SPropTagArray* exclude, MAPIProp* dest, ULONG flags) {
    // The cast picks the base that matches IID_IMAPIProp. The support object must get a pointer to
    // just that interface, because it relies on the id to know what the pointer is.
    return logon_->support()->DoCopyTo(IID_IMAPIProp, static_cast<MAPIProp*>(this), exclude, dest,
                                       flags);
}
template <class I>
SCODE BagObject<I>::CopyProps(const SPropTagArray* tags, MAPIProp* dest, ULONG flags) {
    return logon_->support()->DoCopyProps(IID_IMAPIProp, static_cast<MAPIProp*>(this), tags, dest,
                                          flags);
}

// Read-only view of a logon's state. Its properties are computed in GetProps, so SetProps is
// refused and SaveChanges succeeds with nothing to store.
class FaxABStatus final : public BagObject<MAPIStatus> {
public:
    FaxABStatus(FaxABLogon* logon, ProfSect* section);
    SCODE QueryInterface(const GUID& iid, void** out) override;
    SCODE SaveChanges(ULONG) override { return S_OK; }
    SCODE GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count,
                   SPropValue** values) override;
    SCODE GetPropList(ULONG flags, SPropTagArray** tags) override;
    SCODE OpenProperty(ULONG, const GUID&, ULONG, ULONG, Unknown**) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE SetProps(ULONG, const SPropValue*, SPropProblemArray**) override {
        return MAPI_E_NO_ACCESS;
    }
    SCODE ValidateState(ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
    SCODE SettingsDialog(ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
    SCODE ChangePassword(const char*, const char*, ULONG) override { return MAPI_E_NO_SUPPORT; }
    SCODE FlushQueues(ULONG, ULONG, const BYTE*, ULONG) override { return MAPI_E_NO_SUPPORT; }

    void set_logon_name(const std::string& n) { logon_name_ = n; }

private:
    Ref<ProfSect> section_;
    std::string logon_name_;
};

class ContainerAdviseSink;

// Serves both address book containers and distribution lists; kind() tells them apart. Contents
// and hierarchy tables are kept as TableData once built, so several views can share the same rows.
class FaxABContainer final : public BagObject<ABContainer> {
public:
    // Marks.
    enum : unsigned { ROOT = 1, LISTED = 2, SEARCH = 4, NEW = 8 };

    // marks is a combination of the bits above: LISTED | NEW is 2 | 8 = 10, and testing 10 &
    // SEARCH gives 0. A further mark has to take the next free bit, 16.
    FaxABContainer(FaxABLogon* logon, FaxABEntryId id, Row values, ULONG access, unsigned marks);
    // Subscribes to the provider's notifications.
    SCODE subscribe();

    SCODE QueryInterface(const GUID& iid, void** out) override;
    SCODE SaveChanges(ULONG flags) override;
    SCODE GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count,
                   SPropValue** values) override;
    SCODE GetPropList(ULONG flags, SPropTagArray** tags) override;
    SCODE OpenProperty(ULONG tag, const GUID& iid, ULONG options, ULONG flags,
                       Unknown** out) override;
    // One lock covers the whole batch, so a thread that reads the bag under the same lock does not
    // see half of the new values.
    SCODE SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) override {
        std::lock_guard g(bag_.lock);
        return bag_.set_props(count, values, problems);
    }
    SCODE GetContentsTable(ULONG flags, MAPITable** table) override;
    SCODE GetHierarchyTable(ULONG flags, MAPITable** table) override;
    SCODE OpenEntry(ULONG size, const BYTE* entry_id, const GUID* iid, ULONG flags, ULONG* type,
                    Unknown** out) override;
    SCODE SetSearchCriteria(const SRestriction*, const SBinaryArray*, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    SCODE GetSearchCriteria(ULONG flags, SRestriction** restriction, SBinaryArray** containers,
                            ULONG* state) override;
    SCODE CreateEntry(ULONG size, const BYTE* template_id, ULONG flags, MAPIProp** entry) override;
    SCODE CopyEntries(const SBinaryArray*, ULONG, void*, ULONG) override {
        return MAPI_E_NO_ACCESS;
    }
    SCODE DeleteEntries(const SBinaryArray* entries, ULONG flags) override;
    SCODE ResolveNames(const SPropTagArray* tags, ULONG flags, ADRLIST* list,
                       FlagList* flags_list) override;

    // Notified entries (from the advise sink).
    void on_notify(ULONG count, NOTIFICATION* notifications);
    // The contents table data, built on first use.
    SCODE contents(Ref<TableData>& out);
    uint8_t kind() const { return bag_.self.kind; }
    FaxABLogon* logon() const { return logon_.get(); }

private:
    ~FaxABContainer() override;
    SCODE save_list();
    SCODE resolve_entry(TableData& data, MAPITable& view, const SPropTagArray* tags,
                        ADRENTRY& entry, ULONG& flag);

    unsigned marks_;
    Ref<TableData> contents_;
    Ref<TableData> hierarchy_;
    // A raw pointer, so nothing gives the reference back by itself: whoever clears or replaces it
    // has to release the sink as well.
    ContainerAdviseSink* sink_ = nullptr; // referenced while set
    ULONG connection_ = 0;
};

// A single contact. It holds no tables or subscriptions of its own, and only new_ separates an
// entry still to be created from one opened by its id.
class FaxMailUser final : public BagObject<MAPIProp> {
public:
    FaxMailUser(FaxABLogon* logon, FaxABEntryId id, Row values, bool is_new);
    SCODE QueryInterface(const GUID& iid, void** out) override;
    SCODE SaveChanges(ULONG flags) override;
    SCODE GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count,
                   SPropValue** values) override;
    SCODE GetPropList(ULONG flags, SPropTagArray** tags) override;
    SCODE OpenProperty(ULONG tag, const GUID& iid, ULONG options, ULONG flags,
                       Unknown** out) override;
    SCODE SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) override;

private:
    bool new_;
};

// New-entry property lists.
Row new_mailuser_values();
Row new_distlist_values();
// The one-off and the templates tables.
SCODE template_table(bool one_off, MAPITable** out);
// A new members control of a distribution list.
SCODE new_members_control(FaxABContainer* list, MAPIControl** out);

} // namespace orvl::abprovider
