// The MAPI-shaped object interfaces of a provider and of its caller:
// reference-counted objects with QueryInterface, tables, properties,
// containers, status, controls, advise sinks, profile sections and the
// support object. Each method returns its result code and throws nothing.
#pragma once

#include "mapilayer/memory.h"

#include <atomic>
#include <initializer_list>
#include <utility>

namespace orvl::mapilayer {

// Declares the abstract interfaces that a provider and its caller use to talk to each other, along
// with the reference-counting helpers that implementations build on. Logging on through ABProvider
// yields an ABLogon, whose methods open entries, tables and status objects, while the MAPISupport
// passed to Logon is the way back to the caller. Objects handed out through a Ref arrive with a
// reference the receiver must release. Ref does this on destruction, Counted deletes an
// implementation when its count reaches zero, and answer_interface gives the shared QueryInterface
// answer. Property-bearing objects derive from MAPIProp, so containers and status objects take the
// same property calls.
class Unknown {
public:
    virtual SCODE QueryInterface(const GUID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected, so no one can delete an object through an interface pointer; an outside holder
    // has to call Release. It is virtual so that the delete in Counted::Release runs the
    // destructor of the real class.
    virtual ~Unknown() = default;
};

// An owned reference: Release on destruction.
template <class T> class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already owns and adds none, which suits a freshly created
    // object whose count starts at 1. For a borrowed pointer use share, or the object loses a
    // reference it never gained.
    explicit Ref(T* adopt) : p_(adopt) {}
    Ref(const Ref& o) : p_(o.p_) {
        if (p_)
            p_->AddRef();
    }
    // The source is left null, so its destructor releases nothing and the count stays as it was.
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    // The argument is taken by value, so its copy or move is complete before the swap, and the old
    // object is released when o goes out of scope. Assigning a Ref to itself therefore works: the
    // copy holds an extra reference during the swap.
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() {
        if (p_)
            p_->Release();
    }
    // For a pointer the caller merely borrows: a reference is added first and then adopted, so the
    // caller's own one stays untouched. Null gives an empty Ref.
    static Ref share(T* p) {
        if (p)
            p->AddRef();
        return Ref(p);
    }
    // The pointer is lent without a new reference, so it must not be used after this Ref and the
    // other holders let go.
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Gives up the pointer without Release; whoever receives it now owns the reference. This is
    // how a finished object leaves through an out parameter, while an early return still releases
    // it.
    T* detach() { return std::exchange(p_, nullptr); }
    // For passing to a call that fills an out parameter. The object held so far is released first,
    // and the callee must store either null or a pointer carrying its own reference, because the
    // destructor will release it.
    T** out() {
        *this = Ref();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

// A reference count for an implementation class (delete at zero).
class RefCount {
public:
    ULONG add() { return ++n_; }
    // Answers the result of the atomic decrement itself. Reading the count in a second step could
    // let two threads both see zero and delete the object twice.
    ULONG drop() { return --n_; }

private:
    // Starts at 1 because the creator holds the first reference; a new object needs no AddRef
    // before it is adopted by a Ref.
    std::atomic<ULONG> n_{1};
};

// QueryInterface's answer for an object that is `as` under IID_IUnknown and
// each of `iids`: a new reference, or MAPI_E_INTERFACE_NOT_SUPPORTED.
inline SCODE answer_interface(Unknown* self, void* as, const GUID& iid,
                              std::initializer_list<GUID> iids, void** out) {
    // IID_IUnknown need not be listed by the caller, since each object answers to it.
    bool known = iid == IID_IUnknown;
    for (const GUID& g : iids)
        known = known || iid == g;
    if (!known) {
        *out = nullptr;
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    // The reference is counted on self, but the pointer handed out is as. The caller will cast the
    // void pointer straight to the requested interface, so as must already have been converted to
    // that interface type.
    self->AddRef();
    *out = as;
    return S_OK;
}

// AddRef and Release of an implementation class that is deleted with its
// last reference.
template <class I> class Counted : public I {
public:
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        const ULONG n = refs_.drop();
        if (n == 0)
            delete this;
        return n;
    }

protected:
    RefCount refs_;
};

class MAPIAdviseSink : public Unknown {
public:
    virtual ULONG OnNotify(ULONG count, NOTIFICATION* notifications) = 0;
};

class MAPITable : public Unknown {
public:
    virtual SCODE SetColumns(const SPropTagArray* columns, ULONG flags) = 0;
    virtual SCODE QueryColumns(ULONG flags, SPropTagArray** columns) = 0;
    virtual SCODE GetRowCount(ULONG flags, ULONG* count) = 0;
    // A negative count moves backwards. TableView stops at either end of the table and reports in
    // sought the distance really moved, which may be shorter than asked.
    virtual SCODE SeekRow(ULONG bookmark, LONG rows, LONG* sought) = 0;
    virtual SCODE SortTable(const SSortOrderSet* order, ULONG flags) = 0;
    virtual SCODE Restrict(const SRestriction* restriction, ULONG flags) = 0;
    // Moves to the first row at or after the bookmark that matches.
    virtual SCODE FindRow(const SRestriction* restriction, ULONG bookmark, ULONG flags) = 0;
    virtual SCODE QueryRows(LONG count, ULONG flags, SRowSet** rows) = 0;
};

class MAPIProp : public Unknown {
public:
    virtual SCODE GetLastError(SCODE error, ULONG flags, MAPIERROR** out) = 0;
    virtual SCODE SaveChanges(ULONG flags) = 0;
    virtual SCODE GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count,
                           SPropValue** values) = 0;
    virtual SCODE GetPropList(ULONG flags, SPropTagArray** tags) = 0;
    virtual SCODE OpenProperty(ULONG tag, const GUID& iid, ULONG options, ULONG flags,
                               Unknown** out) = 0;
    // Values that could not be set are reported one by one in problems, each with its index in
    // values, so a caller has to look there as well as at the result code.
    virtual SCODE SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) = 0;
    virtual SCODE DeleteProps(const SPropTagArray* tags, SPropProblemArray** problems) = 0;
    // Copying and named properties: an object that has neither answers
    // MAPI_E_NO_SUPPORT, the default.
    virtual SCODE CopyTo(const SPropTagArray*, MAPIProp*, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual SCODE CopyProps(const SPropTagArray*, MAPIProp*, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual SCODE GetNamesFromIDs(SPropTagArray**, const GUID*, ULONG, ULONG*, MAPINAMEID***) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual SCODE GetIDsFromNames(ULONG, MAPINAMEID**, ULONG, SPropTagArray**) {
        return MAPI_E_NO_SUPPORT;
    }
};

// Adds no methods to MAPIProp; the separate type lets OpenProfileSection return a profile section
// rather than just any property object.
class ProfSect : public MAPIProp {};

class MAPIContainer : public MAPIProp {
public:
    virtual SCODE GetContentsTable(ULONG flags, MAPITable** table) = 0;
    virtual SCODE GetHierarchyTable(ULONG flags, MAPITable** table) = 0;
    // The object comes back as Unknown because its kind depends on the entry; type tells the
    // caller which interface it may treat it as.
    virtual SCODE OpenEntry(ULONG size, const BYTE* entry_id, const GUID* iid, ULONG flags,
                            ULONG* type, Unknown** out) = 0;
    virtual SCODE SetSearchCriteria(const SRestriction* restriction, const SBinaryArray* containers,
                                    ULONG flags) = 0;
    virtual SCODE GetSearchCriteria(ULONG flags, SRestriction** restriction,
                                    SBinaryArray** containers, ULONG* state) = 0;
};

class ABContainer : public MAPIContainer {
public:
    virtual SCODE CreateEntry(ULONG size, const BYTE* template_id, ULONG flags,
                              MAPIProp** entry) = 0;
    virtual SCODE CopyEntries(const SBinaryArray* entries, ULONG window, void* progress,
                              ULONG flags) = 0;
    virtual SCODE DeleteEntries(const SBinaryArray* entries, ULONG flags) = 0;
    // The two lists run in parallel: the flag at position i tells the resolution state of the
    // entry at position i in list.
    virtual SCODE ResolveNames(const SPropTagArray* tags, ULONG flags, ADRLIST* list,
                               FlagList* flags_list) = 0;
};

class MAPIStatus : public MAPIProp {
public:
    virtual SCODE ValidateState(ULONG window, ULONG flags) = 0;
    virtual SCODE SettingsDialog(ULONG window, ULONG flags) = 0;
    virtual SCODE ChangePassword(const char* old_password, const char* new_password,
                                 ULONG flags) = 0;
    virtual SCODE FlushQueues(ULONG window, ULONG size, const BYTE* target, ULONG flags) = 0;
};

class MAPIControl : public Unknown {
public:
    virtual SCODE GetLastError(SCODE error, ULONG flags, MAPIERROR** out) = 0;
    virtual SCODE Activate(ULONG flags, ULONG window) = 0;
    virtual SCODE GetState(ULONG flags, ULONG* state) = 0;
};

// The address dialog's parameters (the part this layer carries).
struct ADRPARM {
    // The length in bytes of lpABContEntryID, which is binary and has no terminator.
    ULONG cbABContEntryID;
    BYTE* lpABContEntryID;
    ULONG ulFlags;
    const char* lpszCaption;
    const char* lpszDestWellsTitle;
    // The number of elements in both lppszDestTitles and lpulDestComps; element i of each
    // describes the same destination field.
    ULONG cDestFields;
    const char** lppszDestTitles;
    ULONG* lpulDestComps;
    const SRestriction* lpContRestriction;
};

// What MAPI offers a provider.
class MAPISupport : public Unknown {
public:
    virtual SCODE SetProviderUID(const GUID& uid, ULONG flags) = 0;
    virtual SCODE ModifyStatusRow(ULONG count, const SPropValue* values, ULONG flags) = 0;
    virtual SCODE OpenProfileSection(const GUID* uid, ULONG flags, ProfSect** out) = 0;
    // The number stored in connection identifies this subscription and is what Unsubscribe takes
    // to end it.
    virtual SCODE Subscribe(const SBinary& key, ULONG mask, ULONG flags, MAPIAdviseSink* sink,
                            ULONG* connection) = 0;
    virtual SCODE Unsubscribe(ULONG connection) = 0;
    virtual SCODE Notify(const SBinary& key, ULONG count, NOTIFICATION* notifications,
                         ULONG* flags) = 0;
    // Shows the address dialog; *list holds the current entries on entry and
    // the chosen ones on return (the old list is freed).
    virtual SCODE Address(ULONG window, ADRPARM* parms, ADRLIST** list) = 0;
    virtual SCODE DoCopyTo(const GUID& iid, Unknown* source, const SPropTagArray* exclude,
                           Unknown* dest, ULONG flags) = 0;
    virtual SCODE DoCopyProps(const GUID& iid, Unknown* source, const SPropTagArray* tags,
                              Unknown* dest, ULONG flags) = 0;
};

class ABLogon : public Unknown {
public:
    virtual SCODE GetLastError(SCODE error, ULONG flags, MAPIERROR** out) = 0;
    virtual SCODE Logoff(ULONG flags) = 0;
    virtual SCODE OpenEntry(ULONG size, const BYTE* entry_id, const GUID* iid, ULONG flags,
                            ULONG* type, Unknown** out) = 0;
    virtual SCODE CompareEntryIDs(ULONG size1, const BYTE* id1, ULONG size2, const BYTE* id2,
                                  ULONG flags, ULONG* result) = 0;
    // As with Subscribe, the connection number must be kept, since Unadvise takes nothing else to
    // find the registration.
    virtual SCODE Advise(ULONG size, const BYTE* id, ULONG mask, MAPIAdviseSink* sink,
                         ULONG* connection) = 0;
    virtual SCODE Unadvise(ULONG connection) = 0;
    virtual SCODE OpenStatusEntry(const GUID* iid, ULONG flags, ULONG* type, MAPIStatus** out) = 0;
    virtual SCODE OpenTemplateID(ULONG size, const BYTE* id, ULONG flags, MAPIProp* data,
                                 const GUID* iid, MAPIProp** out, MAPIProp* sibling) = 0;
    virtual SCODE GetOneOffTable(ULONG flags, MAPITable** table) = 0;
    virtual SCODE PrepareRecips(ULONG flags, const SPropTagArray* tags, ADRLIST* list) = 0;
};

class ABProvider : public Unknown {
public:
    virtual SCODE Shutdown(ULONG* flags) = 0;
    virtual SCODE Logon(MAPISupport* support, ULONG window, const char* profile_name, ULONG flags,
                        ULONG* error_flags, ABLogon** out) = 0;
};

} // namespace orvl::mapilayer
