// Name resolution of the pipe through the address book provider's entry,
// its containers' ResolveNames and its logon's PrepareRecips.
#include "mail2fax/booklookup.h"

#include "abprovider/abprovider.h"
#include "abprovider/entryid.h"

namespace orvl::mail2fax {

namespace {

// Turns a typed name into a recipient row by way of the address book provider. open logs on and
// collects the entry ids of the books under the root container; resolve then asks those books in
// turn and has the logon fill in the address of the match. open must come first, since resolve
// depends on the logon and the id list it leaves behind. This struct has the layout of an
// SPropTagArray with room for six tags, so it can sit on the stack and be cast.
struct Tags2 {
    ULONG n;
    ULONG t[6];
};

} // namespace

// The logon is absent if open was never called or failed early, so it is tested before the logoff.
BookLookup::~BookLookup() {
    if (logon_)
        logon_->Logoff(0);
}

SCODE BookLookup::open() {
    const MemoryRoutines& m = spooler_memory();
    ULONG version = 0;
    if (SCODE s = ABProviderInit(nullptr, nullptr, m.allocate, m.allocate_more, m.free, 0,
                                 abprovider::kProviderVersion, &version, provider_.out());
        FAILED(s))
        return s;
    support_ = Ref<SpoolerSupport>(new SpoolerSupport("Address Book"));
    ULONG errs = 0;
    if (SCODE s = provider_->Logon(support_.get(), 0, kProfileName, abprovider::AB_NO_DIALOG, &errs,
                                   logon_.out());
        FAILED(s))
        return s;
    // The books under the root container.
    const std::string root =
        abprovider::make_id(abprovider::KIND_CONTAINER, abprovider::ID_ROOT).bytes();
    // Opening the root gives a general object; the container interface has to be asked for
    // separately before its hierarchy can be read.
    ULONG type = 0;
    Ref<Unknown> obj;
    if (SCODE s = logon_->OpenEntry(static_cast<ULONG>(root.size()),
                                    reinterpret_cast<const BYTE*>(root.data()), nullptr, 0, &type,
                                    obj.out());
        FAILED(s))
        return s;
    void* pv = nullptr;
    if (SCODE s = obj->QueryInterface(IID_IABContainer, &pv); FAILED(s))
        return s;
    Ref<ABContainer> rootc(static_cast<ABContainer*>(pv));
    Ref<MAPITable> table;
    if (SCODE s = rootc->GetHierarchyTable(0, table.out()); FAILED(s))
        return s;
    Tags2 cols{1, {PR_ENTRYID}};
    SRowSet* rows = nullptr;
    if (SCODE s = HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(&cols), nullptr,
                                 nullptr, 0, &rows);
        FAILED(s))
        return s;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue& v = rows->aRow[i].lpProps[0];
        // Only one column was asked for, so the id is the first value. A row without an id carries
        // another property type there and is left out.
        if (PROP_TYPE(v.ulPropTag) == PT_BINARY)
            containers_.emplace_back(reinterpret_cast<const char*>(v.Value.bin.lpb),
                                     v.Value.bin.cb);
    }
    // The ids were copied into strings above, so the rows can go.
    FreeProws(m, rows);
    return S_OK;
}

// The first book with a single match wins, so the order of the hierarchy table decides between
// books. *row is written only on success.
SCODE BookLookup::resolve(const std::string& name, Row* row) {
    if (!logon_ || !row)
        return MAPI_E_NOT_INITIALIZED;
    const MemoryRoutines& m = spooler_memory();
    for (const std::string& eid : containers_) {
        ULONG type = 0;
        Ref<Unknown> obj;
        if (FAILED(logon_->OpenEntry(static_cast<ULONG>(eid.size()),
                                     reinterpret_cast<const BYTE*>(eid.data()), nullptr, 0, &type,
                                     obj.out())))
            continue;
        void* pv = nullptr;
        if (FAILED(obj->QueryInterface(IID_IABContainer, &pv)))
            continue;
        Ref<ABContainer> book(static_cast<ABContainer*>(pv));
        auto* list = static_cast<ADRLIST*>(m.alloc(adr_list_size(1)));
        if (!list)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        // The list holds one entry with nothing but the display name, which is what the book
        // matches against.
        if (SCODE s = row_to_srow(m, {Prop::text(PR_DISPLAY_NAME, name)}, list->aRow[0]);
            FAILED(s)) {
            FreePadrlist(m, list);
            return s;
        }
        list->cRows = 1;
        FlagList flags{1, {MAPI_UNRESOLVED}};
        Tags2 want{2, {PR_ENTRYID, PR_DISPLAY_NAME}};
        SCODE s = book->ResolveNames(reinterpret_cast<SPropTagArray*>(&want), 0, list, &flags);
        // A book that fails or doesn't know the name is passed over for the next one; running out
        // of memory ends the search.
        if (FAILED(s) || flags.ulFlag[0] == MAPI_UNRESOLVED) {
            FreePadrlist(m, list);
            if (s == MAPI_E_NOT_ENOUGH_MEMORY)
                return s;
            continue;
        }
        // Several matches in one book end the search too, even if a later book would have a single
        // one, so that the fax isn't sent to a guess.
        if (flags.ulFlag[0] == MAPI_AMBIGUOUS) {
            FreePadrlist(m, list);
            return MAPI_E_AMBIGUOUS_RECIP;
        }
        // ResolveNames was asked for the id and the name alone; this step requests the address
        // type and the address as well.
        Tags2 fax{4, {PR_DISPLAY_NAME, PR_ENTRYID, PR_ADDRTYPE, PR_EMAIL_ADDRESS}};
        s = logon_->PrepareRecips(0, reinterpret_cast<SPropTagArray*>(&fax), list);
        // The values are taken out before the list is freed, and the list is freed before the
        // status is looked at, so a failure doesn't leak it.
        Row r = row_from_values(list->aRow[0].lpProps, list->aRow[0].cValues);
        FreePadrlist(m, list);
        if (FAILED(s))
            return s;
        // An entry that is neither a single recipient nor a distribution list can't be sent to and
        // counts as not found.
        const Prop* kind = find_prop(r, abprovider::PR_FAX_OBJECT_KIND);
        if (!kind || (kind->num != MAPI_MAILUSER && kind->num != MAPI_DISTLIST))
            return MAPI_E_NOT_FOUND;
        // Only the values that were found go on.
        Row kept;
        for (Prop& p : r)
            if (!p.is_error())
                kept.push_back(std::move(p));
        // Sets the type to FAX whatever the book gave, including when it gave none.
        set_prop(kept, Prop::text(PR_ADDRTYPE, "FAX"));
        *row = std::move(kept);
        return S_OK;
    }
    return MAPI_E_NOT_FOUND;
}

} // namespace orvl::mail2fax
