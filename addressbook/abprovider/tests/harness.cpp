// The harness's support object and profile section.
#include "harness.h"

#include "abprovider/entryid.h"
#include "keystore/keystore.h"

#include <cstdio>
#include <cstring>

namespace abtest {

namespace ks = orvl::keystore;

namespace {
// Plays the MAPI side towards the provider: a profile section kept in the user's key store, and a
// support object that records what it is told and answers through callbacks set by the tests.
// Property tags become value names of eight hex digits, 0x1F giving "0000001F", and set_number and
// GetProps share that naming. Subscribe files sinks under connection numbers, and Notify logs
// events and passes them to the sinks with an equal key. Memory handed to callers comes from mem_.
std::string tag_name(ULONG tag) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", tag);
    return b;
}
} // namespace

void KeyStoreProfSect::set_number(ULONG tag, int64_t value) {
    ks::set_value(ks::Part::User, kProfileKey, tag_name(tag), ks::Value::num(value));
}

SCODE KeyStoreProfSect::QueryInterface(const GUID& iid, void** out) {
    return answer_interface(this, static_cast<ProfSect*>(this), iid, {IID_IProfSect, IID_IMAPIProp},
                            out);
}

ULONG KeyStoreProfSect::Release() {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG n = refs_.drop();
    if (n == 0)
        delete this;
    return n;
}

SCODE KeyStoreProfSect::GetProps(const SPropTagArray* tags, ULONG, ULONG* count,
                                 SPropValue** values) {
    // In MAPI a null tag list asks for all properties, which this section does not offer.
    if (!tags)
        return MAPI_E_NO_SUPPORT;
    Row row;
    bool errors = false;
    for (ULONG t : tags_of(tags)) {
        ks::Value v;
        // A stored number gives a number property and any other stored type a text. A missing
        // value still takes its place in the row, as an error, so the values line up with the
        // requested tags.
        if (ks::get_value(ks::Part::User, kProfileKey, tag_name(t), &v) == ks::Status::Ok &&
            v.type == ks::Type::Number)
            row.push_back(Prop::number(t, v.number));
        else if (ks::get_value(ks::Part::User, kProfileKey, tag_name(t), &v) == ks::Status::Ok)
            row.push_back(Prop::text(t, v.data));
        else {
            row.push_back(Prop::error(t, MAPI_E_NOT_FOUND));
            errors = true;
        }
    }
    // Running out of memory takes precedence; the warning is given only when the values were
    // really handed out, some of them as errors.
    if (SCODE s = row_to_values(mem_, row, count, values); s != S_OK)
        return s;
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

TestSupport::~TestSupport() {
    // Gives back the references taken in Subscribe for sinks that were never unsubscribed.
    for (auto& [c, s] : sinks_)
        s.sink->Release();
}

SCODE TestSupport::QueryInterface(const GUID& iid, void** out) {
    return answer_interface(this, static_cast<MAPISupport*>(this), iid, {IID_IMAPISup}, out);
}

ULONG TestSupport::Release() {
    const ULONG n = refs_.drop();
    if (n == 0)
        delete this;
    return n;
}

SCODE TestSupport::SetProviderUID(const GUID& uid, ULONG) {
    uids.push_back(uid);
    return S_OK;
}

SCODE TestSupport::ModifyStatusRow(ULONG count, const SPropValue* values, ULONG flags) {
    std::lock_guard g(lock_);
    Row row = row_from_values(values, count);
    // An update is merged into the current row and also recorded on its own, so tests can see the
    // single steps. Without the flag the whole row is replaced and no update is recorded.
    if (flags & STATUSROW_UPDATE) {
        for (const Prop& p : row)
            set_prop(status_row, p);
        // The row is moved only after the loop above has read it.
        status_updates.push_back(std::move(row));
    } else {
        status_row = std::move(row);
    }
    return S_OK;
}

SCODE TestSupport::OpenProfileSection(const GUID* uid, ULONG flags, ProfSect** out) {
    // A test can supply its own section or an error through open_section; otherwise each call
    // makes a new object over the same stored values.
    if (open_section)
        return open_section(uid, flags, out);
    *out = new KeyStoreProfSect(mem_);
    return S_OK;
}

SCODE TestSupport::SpoolerYield(ULONG) {
    std::lock_guard g(lock_);
    ++yields;
    return S_OK;
}

SCODE TestSupport::SpoolerNotify(ULONG flags, void*) {
    std::lock_guard g(lock_);
    spooler_notified.push_back(flags);
    return S_OK;
}

std::string TestSupport::one_off(const std::string& name, const std::string& type,
                                 const std::string& address) {
    static const unsigned char kOneOffUid[16] = {0x81, 0x2b, 0x1f, 0xa4, 0xbe, 0xa3, 0x10, 0x19,
                                                 0x9d, 0x6e, 0x00, 0xdd, 0x01, 0x0f, 0x54, 0x02};
    // Layout: four zero bytes, the 16 id bytes, four more zero bytes, then name, type and address,
    // each ending in a zero. Name "A", type "FAX" and address "1" give 24 + 2 + 4 + 2 = 32 bytes.
    std::string id(4, '\0');
    id.append(reinterpret_cast<const char*>(kOneOffUid), 16);
    id.append(4, '\0');
    for (const std::string* part : {&name, &type, &address}) {
        id += *part;
        id.push_back('\0');
    }
    return id;
}

SCODE TestSupport::CreateOneOff(const char* name, const char* address_type, const char* address,
                                ULONG, ULONG* size, BYTE** entry_id) {
    if (!name || !address_type || !address || !size || !entry_id)
        return MAPI_E_INVALID_PARAMETER;
    const std::string id = one_off(name, address_type, address);
    *entry_id = static_cast<BYTE*>(mem_.alloc(id.size()));
    // When the allocation fails, the caller's size is left untouched.
    if (!*entry_id)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    std::memcpy(*entry_id, id.data(), id.size());
    *size = static_cast<ULONG>(id.size());
    return S_OK;
}

SCODE TestSupport::GetMemAllocRoutines(ALLOCATEBUFFER* allocate, ALLOCATEMORE* allocate_more,
                                       FREEBUFFER* free) {
    *allocate = mem_.allocate;
    *allocate_more = mem_.allocate_more;
    *free = mem_.free;
    return S_OK;
}

SCODE TestSupport::DoConfigPropsheet(ULONG, ULONG, const char* title, MAPITable* table,
                                     MAPIProp* data, ULONG) {
    // Unless a test sets the callback, there is no property sheet to show.
    return propsheet ? propsheet(title, table, data) : MAPI_E_NO_SUPPORT;
}

SCODE TestSupport::LogonProfile(ULONG, const char* profile, ULONG flags, MAPISession** out) {
    return logon_profile ? logon_profile(profile, flags, out) : MAPI_E_LOGON_FAILED;
}

SCODE TestSupport::Subscribe(const SBinary& key, ULONG mask, ULONG, MAPIAdviseSink* sink,
                             ULONG* connection) {
    std::lock_guard g(lock_);
    // The reference keeps the sink alive until Unsubscribe or the destructor gives it back. The
    // key is copied, as its bytes belong to the caller.
    sink->AddRef();
    sinks_[next_] = Sink{std::string(reinterpret_cast<const char*>(key.lpb), key.cb), mask, sink};
    *connection = next_++;
    return S_OK;
}

SCODE TestSupport::Unsubscribe(ULONG connection) {
    MAPIAdviseSink* s = nullptr;
    {
        std::lock_guard g(lock_);
        auto it = sinks_.find(connection);
        if (it == sinks_.end())
            return MAPI_E_NOT_FOUND;
        s = it->second.sink;
        sinks_.erase(it);
    }
    // Released after the lock is let go, because this may be the last reference and would then run
    // the sink's destructor.
    s->Release();
    return S_OK;
}

SCODE TestSupport::Notify(const SBinary& key, ULONG count, NOTIFICATION* n, ULONG*) {
    const std::string k(reinterpret_cast<const char*>(key.lpb), key.cb);
    std::vector<MAPIAdviseSink*> targets;
    {
        std::lock_guard g(lock_);
        // Events are logged even if no sink has a matching key, so tests can check what was sent.
        for (ULONG i = 0; i < count; ++i)
            notified.emplace_back(
                n[i].ulEventType,
                std::string(reinterpret_cast<const char*>(n[i].obj.lpEntryID), n[i].obj.cbEntryID));
        for (auto& [c, s] : sinks_)
            if (s.key == k) {
                // The extra reference keeps a sink alive through delivery even if it is
                // unsubscribed meanwhile. OnNotify runs without the lock, so a sink may call back
                // into this object.
                s.sink->AddRef();
                targets.push_back(s.sink);
            }
    }
    // Delivered on the notifying thread, as MAPI may.
    for (MAPIAdviseSink* s : targets) {
        s->OnNotify(count, n);
        s->Release();
    }
    return S_OK;
}

SCODE TestSupport::Address(ULONG, ADRPARM* parms, ADRLIST** list) {
    using orvl::abprovider::FaxABEntryId;
    // Texts are copied, as the parameter block belongs to the caller, and null ones become empty.
    caption = parms->lpszCaption ? parms->lpszCaption : "";
    well_title = parms->lpszDestWellsTitle ? parms->lpszDestWellsTitle : "";
    dest_title = parms->cDestFields ? parms->lppszDestTitles[0] : "";
    dialog_flags = parms->ulFlags;
    std::vector<std::string> shown;
    // A null list counts as empty, and a row without a name is shown as an empty string, so shown
    // has one entry per row.
    for (ULONG i = 0; *list && i < (*list)->cRows; ++i) {
        const SPropValue* d =
            PpropFindProp((*list)->aRow[i].lpProps, (*list)->aRow[i].cValues, PR_DISPLAY_NAME);
        shown.push_back(d && d->Value.lpszA ? d->Value.lpszA : "");
    }
    std::vector<Chosen> chosen;
    // Without a scripted dialog the call acts as if the user had cancelled. Every early return
    // leaves the caller's list as it was.
    if (!dialog)
        return MAPI_E_USER_CANCEL;
    if (SCODE s = dialog(*parms, shown, chosen); s != S_OK)
        return s;
    // The chosen entries replace the list, as the dialog's result.
    auto* out = static_cast<ADRLIST*>(mem_.alloc(adr_list_size(static_cast<ULONG>(chosen.size()))));
    if (!out)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    for (const Chosen& c : chosen) {
        // Rows carry just the entry id and the recipient type, so the provider gets no display
        // name from the dialog.
        Row r{Prop::binary(PR_ENTRYID, orvl::abprovider::make_id(c.kind, c.id).bytes()),
              Prop::number(PR_RECIPIENT_TYPE, MAPI_TO)};
        // cRows is both the next free index and the number of finished rows. It goes up only after
        // a row is complete, so on failure FreePadrlist frees just the finished ones. The loop
        // counts on alloc giving zeroed memory, as cRows is not set beforehand.
        if (row_to_srow(mem_, r, out->aRow[out->cRows]) != S_OK) {
            FreePadrlist(mem_, out);
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        ++out->cRows;
    }
    // The old list is freed only once the new one is complete, so a failure above never costs the
    // caller its list.
    FreePadrlist(mem_, *list);
    *list = out;
    return S_OK;
}

} // namespace abtest
