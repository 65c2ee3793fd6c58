// The harness's support object and profile section.
#include "harness.h"

#include "abprovider/entryid.h"
#include "keystore/keystore.h"

#include <cstdio>
#include <cstring>

namespace abtest {

namespace ks = orvl::keystore;

namespace {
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
    const ULONG n = refs_.drop();
    if (n == 0)
        delete this;
    return n;
}

SCODE KeyStoreProfSect::GetProps(const SPropTagArray* tags, ULONG, ULONG* count,
                                 SPropValue** values) {
    if (!tags)
        return MAPI_E_NO_SUPPORT;
    Row row;
    bool errors = false;
    for (ULONG t : tags_of(tags)) {
        ks::Value v;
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
    if (SCODE s = row_to_values(mem_, row, count, values); s != S_OK)
        return s;
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

TestSupport::~TestSupport() {
    for (auto& [c, s] : sinks_)
        s.sink->Release();
}

SCODE TestSupport::QueryInterface(const GUID& iid, void** out) {
    return answer_interface(this, static_cast<MAPISupport*>(this), iid, {}, out);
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

SCODE TestSupport::ModifyStatusRow(ULONG count, const SPropValue* values, ULONG) {
    status_row = row_from_values(values, count);
    return S_OK;
}

SCODE TestSupport::OpenProfileSection(const GUID*, ULONG, ProfSect** out) {
    *out = new KeyStoreProfSect(mem_);
    return S_OK;
}

SCODE TestSupport::Subscribe(const SBinary& key, ULONG mask, ULONG, MAPIAdviseSink* sink,
                             ULONG* connection) {
    std::lock_guard g(lock_);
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
    s->Release();
    return S_OK;
}

SCODE TestSupport::Notify(const SBinary& key, ULONG count, NOTIFICATION* n, ULONG*) {
    const std::string k(reinterpret_cast<const char*>(key.lpb), key.cb);
    std::vector<MAPIAdviseSink*> targets;
    {
        std::lock_guard g(lock_);
        for (ULONG i = 0; i < count; ++i)
            notified.emplace_back(
                n[i].ulEventType,
                std::string(reinterpret_cast<const char*>(n[i].obj.lpEntryID), n[i].obj.cbEntryID));
        for (auto& [c, s] : sinks_)
            if (s.key == k) {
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
    caption = parms->lpszCaption ? parms->lpszCaption : "";
    well_title = parms->lpszDestWellsTitle ? parms->lpszDestWellsTitle : "";
    dest_title = parms->cDestFields ? parms->lppszDestTitles[0] : "";
    dialog_flags = parms->ulFlags;
    std::vector<std::string> shown;
    for (ULONG i = 0; *list && i < (*list)->cRows; ++i) {
        const SPropValue* d =
            PpropFindProp((*list)->aRow[i].lpProps, (*list)->aRow[i].cValues, PR_DISPLAY_NAME);
        shown.push_back(d && d->Value.lpszA ? d->Value.lpszA : "");
    }
    std::vector<Chosen> chosen;
    if (!dialog)
        return MAPI_E_USER_CANCEL;
    if (SCODE s = dialog(*parms, shown, chosen); s != S_OK)
        return s;
    // The chosen entries replace the list, as the dialog's result.
    auto* out = static_cast<ADRLIST*>(mem_.alloc(adr_list_size(static_cast<ULONG>(chosen.size()))));
    if (!out)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    for (const Chosen& c : chosen) {
        Row r{Prop::binary(PR_ENTRYID, orvl::abprovider::make_id(c.kind, c.id).bytes()),
              Prop::number(PR_RECIPIENT_TYPE, MAPI_TO)};
        if (row_to_srow(mem_, r, out->aRow[out->cRows]) != S_OK) {
            FreePadrlist(mem_, out);
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        ++out->cRows;
    }
    FreePadrlist(mem_, *list);
    *list = out;
    return S_OK;
}

} // namespace abtest
