// The logon's status object: its properties, queue flushing and the texts
// of error codes.
#include "mailtransport/objects.h"

namespace orvl::mailtransport {

namespace {

// Answers queries about a logon through a MAPI status object. The object holds a reference to the
// logon and reads its status, name and identity at the time of each call, so it keeps no copies
// that could grow stale. The tag list below is both the default request of GetProps and the answer
// of GetPropList, so a new property needs an entry there and a case in the GetProps switch. Flush
// requests go the other way, from the caller into the logon's status, and error codes are turned
// into texts through resource_string.
constexpr ULONG kOneValueTag = 0x0E000014;

// The list is built on the first call and kept until the process ends, so the returned reference
// stays valid.
const std::vector<ULONG>& status_tags() {
    static const std::vector<ULONG> tags = {
        PR_OBJECT_TYPE,      PR_STATUS_CODE,      PR_PROVIDER_DISPLAY, PR_PROVIDER_DLL_NAME,
        PR_RESOURCE_METHODS, PR_RESOURCE_FLAGS,   PR_RESOURCE_TYPE,    PR_STATUS_STRING,
        PR_DISPLAY_NAME,     PR_IDENTITY_DISPLAY, PR_IDENTITY_ENTRYID, PR_IDENTITY_SEARCH_KEY,
        kOneValueTag};
    return tags;
}

// The codes whose texts are 8000 + their position.
constexpr SCODE kKnownCodes[] = {E_FAIL,
                                 E_OUTOFMEMORY,
                                 E_INVALIDARG,
                                 E_NOINTERFACE,
                                 E_ACCESSDENIED,
                                 MAPI_E_BUSY,
                                 MAPI_E_NO_SUPPORT,
                                 MAPI_E_NOT_FOUND,
                                 MAPI_E_UNKNOWN_FLAGS,
                                 MAPI_E_VERSION,
                                 MAPI_E_INVALID_ENTRYID,
                                 MAPI_E_USER_CANCEL,
                                 MAPI_E_DISK_ERROR,
                                 MAPI_E_CORRUPT_DATA,
                                 MAPI_E_BAD_CHARWIDTH,
                                 MAPI_E_UNCONFIGURED,
                                 CO_E_NOTINITIALIZED,
                                 MAPI_W_ERRORS_RETURNED,
                                 S_OK};

// Facility numbers as they stand in an HRESULT; GetLastError uses them to pick a general text for
// codes that are not in the table.
constexpr ULONG kFacilityNull = 0, kFacilityRpc = 1, kFacilityWin32 = 7;

} // namespace

// Shares the logon, so it remains usable for as long as this object exists. GetProps allows for a
// null section and then reports PR_RESOURCE_FLAGS as not found.
FaxXPStatus::FaxXPStatus(FaxXPLogon* logon, ProfSect* section)
    : logon_(Ref<FaxXPLogon>::share(logon)), section_(Ref<ProfSect>::share(section)) {}

SCODE FaxXPStatus::QueryInterface(const GUID& iid, void** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    return answer_interface(this, static_cast<MAPIStatus*>(this), iid,
                            {IID_IMAPIStatus, IID_IMAPIProp}, out);
}

SCODE FaxXPStatus::GetLastError(SCODE error, ULONG, MAPIERROR** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    int id = -1;
    // The position in the table is the link to the text: MAPI_E_NO_SUPPORT stands at index 6 and
    // gets text 8006. Inserting or moving an entry shifts the texts of those after it, and a code
    // entered twice would get the later one.
    for (size_t i = 0; i < std::size(kKnownCodes); ++i)
        if (kKnownCodes[i] == error)
            id = 8000 + static_cast<int>(i);
    ULONG low = 0;
    if (id < 0) {
        // The facility sits in bits 16 to 28. For 0x800706BA it is 7, which gives text 8102, and
        // the low word 0x06BA is reported as low-level error 1722; a facility such as 4 gives the
        // general text 8100.
        const ULONG facility = (static_cast<uint32_t>(error) >> 16) & 0x1FFF;
        id = facility == kFacilityRpc                                  ? 8101
             : facility == kFacilityNull || facility == kFacilityWin32 ? 8102
                                                                       : 8100;
        // Set only for codes outside the table; a known code reports a low-level error of zero.
        low = static_cast<uint32_t>(error) & 0xFFFF;
    }
    const char* text = resource_string(id);
    if (!text)
        return MAPI_E_NOT_FOUND;
    auto* e = static_cast<MAPIERROR*>(mem().alloc(sizeof(MAPIERROR)));
    if (!e)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    e->ulVersion = 0;
    // Both texts are allocated as part of the block e, so the caller frees the structure and its
    // strings with a single call.
    e->lpszError = mem().copy_text(text, e);
    e->lpszComponent = mem().copy_text(kProviderDisplay, e);
    e->ulLowLevelError = low;
    // Either copy may have failed; releasing e also frees the one that succeeded.
    if (!e->lpszError || !e->lpszComponent) {
        mem().release(e);
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *out = e;
    return S_OK;
}

SCODE FaxXPStatus::SaveChanges(ULONG) {
    return S_OK;
}

SCODE FaxXPStatus::GetProps(const SPropTagArray* tags, ULONG, ULONG* count, SPropValue** values) {
    if (!count || !values)
        return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    *values = nullptr;
    return guarded([&]() -> SCODE {
        const std::vector<ULONG> want = tags ? tags_of(tags) : status_tags();
        const Row& identity = logon_->identity();
        // The logon's identity row is kept under sender tags. This finds the sender property and
        // returns a copy under the requested tag; an error stored there is passed on with its own
        // code, and a missing one becomes MAPI_E_NOT_FOUND.
        auto from_identity = [&](ULONG tag, ULONG source) {
            const Prop* p = find_prop(identity, source);
            if (!p || p->is_error())
                return Prop::error(tag, p ? static_cast<SCODE>(p->num) : MAPI_E_NOT_FOUND);
            Prop q = *p;
            // The copy must carry the tag that was asked for, or the caller would find a
            // PR_SENDER_NAME where it requested PR_IDENTITY_DISPLAY.
            q.tag = tag;
            return q;
        };
        Row row;
        bool errors = false;
        // Each requested tag yields exactly one entry, in order, even when it is unknown, so
        // callers can rely on positions.
        for (ULONG tag : want) {
            Prop p;
            switch (tag) {
            case PR_OBJECT_TYPE:
                p = Prop::number(tag, MAPI_STATUS);
                break;
            case PR_STATUS_CODE:
                p = Prop::number(tag, logon_->status_code());
                break;
            case PR_PROVIDER_DISPLAY:
                p = Prop::text(tag, kProviderDisplay);
                break;
            case PR_PROVIDER_DLL_NAME:
                p = Prop::text(tag, provider_dll_name());
                break;
            case PR_RESOURCE_METHODS:
                // Flushing is the only method announced, in line with ValidateState,
                // SettingsDialog and ChangePassword, which all refuse.
                p = Prop::number(tag, STATUS_FLUSH_QUEUES);
                break;
            case PR_RESOURCE_FLAGS: {
                // The code in s is not used further; a failed read shows through the property
                // itself, which is tested after the switch.
                SCODE s = S_OK;
                p = section_ ? get_prop(section_.get(), tag, &s)
                             : Prop::error(tag, MAPI_E_NOT_FOUND);
                break;
            }
            case PR_RESOURCE_TYPE:
                p = Prop::number(tag, MAPI_TRANSPORT_PROVIDER);
                break;
            case PR_STATUS_STRING: {
                const char* text = logon_->status_text();
                // The logon may have no text for its present state, and the property is then an
                // empty string instead of an error.
                p = Prop::text(tag, text ? text : "");
                break;
            }
            case PR_DISPLAY_NAME:
                p = Prop::text(tag, display_name(logon_->logon_name()));
                break;
            case PR_IDENTITY_DISPLAY:
                p = from_identity(tag, PR_SENDER_NAME);
                break;
            case PR_IDENTITY_ENTRYID:
                p = from_identity(tag, PR_SENDER_ENTRYID);
                break;
            case PR_IDENTITY_SEARCH_KEY:
                p = from_identity(tag, PR_SENDER_SEARCH_KEY);
                break;
            case kOneValueTag:
                p = Prop::number(tag, 1);
                break;
            default:
                p = Prop::error(tag, MAPI_E_NOT_FOUND);
                break;
            }
            errors = errors || p.is_error();
            row.push_back(std::move(p));
        }
        // A failure to build the array outranks the warning, because the caller then has no values
        // to look at.
        if (SCODE s = row_to_values(mem(), row, count, values); s != S_OK)
            return s;
        return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
    });
}

SCODE FaxXPStatus::GetPropList(ULONG, SPropTagArray** tags) {
    if (!tags)
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&] { return make_tag_array(mem(), status_tags(), tags); });
}

SCODE FaxXPStatus::OpenProperty(ULONG, const GUID&, ULONG, ULONG, Unknown**) {
    return MAPI_E_NO_SUPPORT;
}
// Callers cannot change the object's properties: setting and deleting are refused outright,
// without filling in a problem array.
SCODE FaxXPStatus::SetProps(ULONG, const SPropValue*, SPropProblemArray**) {
    return MAPI_E_NO_SUPPORT;
}
SCODE FaxXPStatus::DeleteProps(const SPropTagArray*, SPropProblemArray**) {
    return MAPI_E_NO_SUPPORT;
}
SCODE FaxXPStatus::ValidateState(ULONG, ULONG) {
    return MAPI_E_NO_SUPPORT;
}
SCODE FaxXPStatus::SettingsDialog(ULONG, ULONG) {
    return MAPI_E_NO_SUPPORT;
}
SCODE FaxXPStatus::ChangePassword(const char*, const char*, ULONG) {
    return MAPI_E_NO_SUPPORT;
}

// Only records the request: upload becomes the outbound flush bit and download the inbound one,
// and both may be set in one call. No fax is moved here.
SCODE FaxXPStatus::FlushQueues(ULONG, ULONG, const BYTE*, ULONG flags) {
    ULONG set = 0;
    if (flags & FLUSH_UPLOAD)
        set |= STATUS_OUTBOUND_FLUSH;
    if (flags & FLUSH_DOWNLOAD)
        set |= STATUS_INBOUND_FLUSH;
    // With neither flag given the status stays as it is and no row is published. Otherwise the
    // change comes first, so that the published row already shows it.
    if (set) {
        logon_->change_status(set, 0);
        logon_->publish_status();
    }
    return S_OK;
}

} // namespace orvl::mailtransport
