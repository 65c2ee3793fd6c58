// The logon: opening entries, comparing identifiers, the status object, the
// one-off table, preparing recipients and the provider's notifications.
#include "abprovider/objects.h"

#include "dsalogin/dsalogin.h"

#include <cstring>

namespace orvl::abprovider {

// The login handle is stored as it is, and this object ends the login by passing it to NuLogout,
// in Logoff or in the destructor. The caller must therefore not log out the same handle itself.
FaxABLogon::FaxABLogon(MAPISupport* support, void* module, std::shared_ptr<AddressSource> source,
                       std::shared_ptr<NamedPropertyMap> names, NuLoginHandle* login,
                       uint32_t user_id)
    : support_(Ref<MAPISupport>::share(support)), module_(module), source_(std::move(source)),
      names_(std::move(names)), login_(login), user_id_(user_id) {}

// Logoff clears login_, so a logon that was logged off before its last Release does not reach
// NuLogout twice. status_ is a plain pointer, so the reference it holds has to be given back by
// hand.
FaxABLogon::~FaxABLogon() {
    if (status_)
        status_->Release();
    shared_ = {};
    if (login_)
        NuLogout(login_);
}

SCODE FaxABLogon::QueryInterface(const GUID& iid, void** out) {
    return answer_interface(this, static_cast<ABLogon*>(this), iid, {IID_IABLogon}, out);
}

ULONG FaxABLogon::Release() {
    // The new count goes into a local because refs_ is gone once delete this has run.
    const ULONG n = refs_.drop();
    if (n == 0)
        delete this;
    return n;
}

SCODE FaxABLogon::Logoff(ULONG) {
    // The login has its own mutex, so logging off does not wait for an OpenEntry call that holds
    // lock_ while it reads from the source.
    std::lock_guard g(login_lock_);
    if (login_)
        NuLogout(login_);
    login_ = nullptr;
    return S_OK;
}

// Builds the table of the shared container on the first request and hands the same table to later
// callers. It takes lock_ itself, so OpenEntry calls it before taking that lock.
SCODE FaxABLogon::shared_table(Ref<TableData>& out) {
    std::lock_guard g(lock_);
    if (!shared_)
        if (SCODE s = source_->BuildTable(1, make_id(KIND_CONTAINER, ID_SHARED), 0, false, shared_);
            s != S_OK)
            return s;
    out = shared_;
    return S_OK;
}

SCODE FaxABLogon::OpenEntry(ULONG size, const BYTE* entry_id, const GUID* iid, ULONG flags,
                            ULONG* type, Unknown** out) {
    // A null identifier is accepted only with size 0, which opens the root container. With size 0
    // the pointer is not looked at.
    if (!out || !type || (size && !entry_id))
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    return guarded([&]() -> SCODE {
        FaxABEntryId id = make_id(KIND_CONTAINER, ID_ROOT);
        if (size == kLongIdSize) {
            // A long identifier names an entry by its account text, bounded
            // by the identifier's own 34 bytes.
            const std::string raw(reinterpret_cast<const char*>(entry_id), size);
            // Bytes 0 to 3 are not checked. The two 16-byte identifiers must stand at offsets 4
            // and 20, which puts the account text at 4 + 16 + 16 = 36.
            if (raw.compare(4, 16, guid_bytes(kSecondUid)) != 0 ||
                raw.compare(20, 16, guid_bytes(kProviderUid)) != 0)
                return MAPI_E_INVALID_ENTRYID;
            const std::string account = field(raw.data() + 36, kLongIdSize - 36);
            Ref<TableData> table;
            if (shared_table(table) != S_OK)
                return MAPI_E_NOT_FOUND;
            // A linear search that ignores case and stops at the first match. The row's own entry
            // identifier is then opened through this same method, so the interface check and the
            // choice of object further down apply to long identifiers too. No lock is held here,
            // as the nested call takes lock_ itself.
            for (const Row& r : table->rows()) {
                const Prop* a = find_prop(r, PR_ACCOUNT);
                const Prop* e = find_prop(r, PR_ENTRYID);
                if (a && e && lower(a->bytes) == lower(account))
                    return OpenEntry(static_cast<ULONG>(e->bytes.size()),
                                     reinterpret_cast<const BYTE*>(e->bytes.data()), iid, flags,
                                     type, out);
            }
            return MAPI_E_NOT_FOUND;
        }
        if (size != 0) {
            auto parsed = FaxABEntryId::parse(size, entry_id);
            if (!parsed)
                return MAPI_E_INVALID_ENTRYID;
            id = *parsed;
        }
        // The interface is checked before any property is read. A null iid takes the default
        // interface. Asking for IID_IMailUser on a distribution list fails, and so does any
        // interface, even IID_IUnknown, on a kind other than these three.
        if (iid) {
            bool ok = *iid == IID_IMAPIProp || *iid == IID_IUnknown;
            if (id.kind == KIND_CONTAINER || id.kind == KIND_DISTLIST)
                ok = ok || *iid == IID_IABContainer || *iid == IID_IDistList ||
                     *iid == IID_IMAPIContainer;
            else if (id.kind == KIND_MAILUSER)
                ok = ok || *iid == IID_IMailUser;
            else
                ok = false;
            if (!ok)
                return MAPI_E_INTERFACE_NOT_SUPPORTED;
        }
        std::lock_guard g(lock_);
        // These two object ids stand for entries with no stored record, so their values come from
        // the empty defaults and the source is not asked.
        const bool is_new = (id.kind == KIND_MAILUSER || id.kind == KIND_DISTLIST) &&
                            (id.object_id == ID_NEW || id.object_id == ID_ONEOFF);
        Row values;
        if (is_new)
            values = id.kind == KIND_MAILUSER ? new_mailuser_values() : new_distlist_values();
        else if (SCODE s = source_->EntryProperties(id, values); s != S_OK)
            return s;
        if (id.kind == KIND_CONTAINER || id.kind == KIND_DISTLIST) {
            const bool root = id.kind == KIND_CONTAINER && id.object_id == ID_ROOT;
            unsigned marks = root ? FaxABContainer::ROOT : FaxABContainer::LISTED;
            if (is_new)
                marks |= FaxABContainer::NEW;
            // The Ref owns the container until detach, so a failed subscribe below releases it on
            // return. After detach the reference belongs to the caller.
            Ref<FaxABContainer> c(new FaxABContainer(this, id, std::move(values), 7, marks));
            // The root is left without a subscription; each other container and distribution list
            // must subscribe before it is handed out.
            if (!root)
                if (SCODE s = c->subscribe(); s != S_OK)
                    return s;
            *type = id.kind;
            *out = static_cast<ABContainer*>(c.detach());
            return S_OK;
        }
        if (id.kind == KIND_MAILUSER) {
            auto* u = new FaxMailUser(this, id, std::move(values), is_new);
            *type = MAPI_MAILUSER;
            *out = static_cast<MAPIProp*>(u);
            return S_OK;
        }
        // Reached with a null iid when the kind is none of the three handled above, although the
        // source knew the entry.
        return MAPI_E_NOT_FOUND;
    });
}

SCODE FaxABLogon::CompareEntryIDs(ULONG size1, const BYTE* id1, ULONG size2, const BYTE* id2, ULONG,
                                  ULONG* result) {
    if (!result)
        return MAPI_E_INVALID_PARAMETER;
    // Only identifiers of the short, fixed size can be compared; a long one gives an error and
    // leaves the result unset. Two null pointers with the right sizes compare as unequal. What
    // counts is bytes 4 to 21 and 24 to 27, so identifiers that differ just in byte 1 are equal.
    if (size1 != kEntryIdSize || size2 != kEntryIdSize)
        return MAPI_E_UNKNOWN_ENTRYID;
    // Flags (0-3) and bytes 22-23 are not compared.
    *result = id1 && id2 && std::memcmp(id1 + 4, id2 + 4, 18) == 0 &&
              std::memcmp(id1 + 24, id2 + 24, 4) == 0;
    return S_OK;
}

SCODE FaxABLogon::OpenStatusEntry(const GUID* iid, ULONG flags, ULONG* type, MAPIStatus** out) {
    if (!out || !type)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (flags & MAPI_MODIFY)
        return MAPI_E_NO_ACCESS;
    if (iid && !(*iid == IID_IMAPIStatus || *iid == IID_IMAPIProp))
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    return guarded([&]() -> SCODE {
        std::lock_guard g(lock_);
        // The status object is made on the first request and then shared by later ones. status_
        // keeps one reference for the logon, which the destructor releases, and the AddRef below
        // is the caller's.
        if (!status_) {
            Ref<ProfSect> section;
            // The profile section is optional: if it can't be opened, the status object is still
            // made, with a null section.
            if (support_->OpenProfileSection(nullptr, 0, section.out()) != S_OK)
                section = {};
            status_ = new FaxABStatus(this, section.get());
            status_->set_logon_name(logon_name_);
        }
        status_->AddRef();
        *type = MAPI_STATUS;
        *out = status_;
        return S_OK;
    });
}

SCODE FaxABLogon::GetOneOffTable(ULONG, MAPITable** table) {
    if (!table)
        return MAPI_E_INVALID_PARAMETER;
    return template_table(true, table);
}

// The change itself is made: a notification without memory is dropped, and
// the open tables miss this change until rebuilt.
void FaxABLogon::notify(const FaxABEntryId& entry, ULONG event) {
    guarded([&]() -> SCODE {
        // The notification and the key structure only point into these two strings, so both must
        // stay alive and unchanged until Notify returns.
        std::string key = notification_key();
        std::string eid = entry.bytes();
        NOTIFICATION n{};
        n.ulEventType = event;
        n.obj.cbEntryID = static_cast<ULONG>(eid.size());
        n.obj.lpEntryID = reinterpret_cast<BYTE*>(eid.data());
        // The entry's kind goes out as the MAPI object type without conversion, so the KIND values
        // used here have to agree with MAPI's.
        n.obj.ulObjType = entry.kind;
        SBinary k{static_cast<ULONG>(key.size()), reinterpret_cast<BYTE*>(key.data())};
        ULONG flags = 0;
        support_->Notify(k, 1, &n, &flags);
        return S_OK;
    });
}

SCODE FaxABLogon::PrepareRecips(ULONG, const SPropTagArray* tags, ADRLIST* list) {
    if (!tags || !list)
        return S_OK;
    return guarded([&]() -> SCODE {
        static const ULONG fax_tags[] = {PR_FAX_OBJECT_KIND,           PR_FAX_GROUP_ID,
                                         PR_PRIMARY_FAX_NUMBER,        PR_COMPANY_NAME,
                                         PR_BUSINESS_TELEPHONE_NUMBER, PR_FAX_USE_OUTSIDE_PREFIX};
        // The requested tags come first and the six fax tags after them; requested marks the
        // border. With 2 requested tags, want has 8 entries: positions 0 and 1 are the caller's, 2
        // to 7 are the fax tags.
        std::vector<ULONG> want = tags_of(tags);
        const size_t requested = want.size();
        want.insert(want.end(), std::begin(fax_tags), std::end(fax_tags));
        for (ULONG i = 0; i < list->cRows; ++i) {
            ADRENTRY& e = list->aRow[i];
            const SPropValue* eid = PpropFindProp(e.lpProps, e.cValues, PR_ENTRYID);
            // Recipients without an entry identifier, or with one that does not parse as this
            // provider's, keep their properties as they are.
            if (!eid || !FaxABEntryId::parse(eid->Value.bin.cb, eid->Value.bin.lpb))
                continue;
            ULONG type = 0;
            Ref<Unknown> obj;
            if (OpenEntry(eid->Value.bin.cb, eid->Value.bin.lpb, nullptr, 0, &type, obj.out()) !=
                S_OK)
                continue;
            void* pv = nullptr;
            if (obj->QueryInterface(IID_IMAPIProp, &pv) != S_OK)
                continue;
            Ref<MAPIProp> prop(static_cast<MAPIProp*>(pv));
            // SPropTagArray is a count followed by the tags, so a vector of ULONGs with the count
            // in front can stand in for it.
            std::vector<ULONG> block(want.size() + 1);
            block[0] = static_cast<ULONG>(want.size());
            std::copy(want.begin(), want.end(), block.begin() + 1);
            ULONG n = 0;
            SPropValue* got = nullptr;
            const SCODE s =
                prop->GetProps(reinterpret_cast<SPropTagArray*>(block.data()), 0, &n, &got);
            // FAILED lets warnings pass, since GetProps may return one when some tags have no
            // value. Lack of memory ends the whole call, with earlier recipients already updated;
            // another failure skips just this recipient.
            if (FAILED(s) || !got) {
                if (s == MAPI_E_NOT_ENOUGH_MEMORY)
                    return s;
                continue;
            }
            Row old = row_from_values(e.lpProps, e.cValues);
            Row fresh;
            // The requested tags must keep their order and places at the front of the row, so each
            // gets a slot even if it is an error. The opened entry's value wins, and the
            // recipient's old value fills in where the entry had none.
            for (size_t k = 0; k < requested; ++k) {
                Prop p = Prop::from(got[k]);
                const Prop* mine = find_prop(old, CHANGE_PROP_TYPE(want[k], PT_UNSPECIFIED));
                if (p.is_error() && mine)
                    p = *mine;
                fresh.push_back(std::move(p));
            }
            // The recipient's other properties follow, except errors and ids that already have a
            // slot.
            for (const Prop& p : old)
                if (!p.is_error() && !find_prop(fresh, CHANGE_PROP_TYPE(p.tag, PT_UNSPECIFIED)))
                    fresh.push_back(p);
            // Fax values found on the entry replace those the recipient carried. One that came
            // back as an error is passed over, so the recipient's own value stays.
            for (size_t k = requested; k < n; ++k) {
                Prop p = Prop::from(got[k]);
                if (!p.is_error())
                    set_prop(fresh, std::move(p));
            }
            mem().release(got);
            ULONG count = 0;
            SPropValue* values = nullptr;
            // The new array is complete before the old one is released, so on failure the
            // recipient still points at valid properties.
            if (SCODE r = row_to_values(mem(), fresh, &count, &values); r != S_OK)
                return r;
            mem().release(e.lpProps);
            e.lpProps = values;
            e.cValues = count;
        }
        return S_OK;
    });
}

} // namespace orvl::abprovider
