// The status object of a logon.
#include "abprovider/objects.h"

namespace orvl::abprovider {

namespace {

// Answers property requests for a logon's status object by computing each value on demand instead
// of storing it. The tag list here is what GetPropList returns and what GetProps hands to the
// bag's get_props, along with a callback that makes the value for each tag. The resource flags can
// come from the profile section given at construction; the display name uses the logon name set
// through set_logon_name.
const std::vector<ULONG>& status_tags() {
    static const std::vector<ULONG> t{
        PR_ACCESS,           PR_ACCESS_LEVEL,        PR_DISPLAY_NAME,
        PR_PROVIDER_DISPLAY, PR_PROVIDER_DLL_NAME,   PR_RESOURCE_METHODS,
        PR_RESOURCE_FLAGS,   PR_RESOURCE_TYPE,       PR_STATUS_CODE,
        PR_STATUS_STRING,    PR_AB_PROVIDER_ID,      PR_IDENTITY_ENTRYID,
        PR_IDENTITY_DISPLAY, PR_IDENTITY_SEARCH_KEY, PR_OBJECT_TYPE,
        0x0E000014};
    return t;
}

// The library's name as provider profiles record it.
constexpr const char* kDllName = "ABPROVIDER.DLL";

} // namespace

// share is used because the caller keeps its own reference to the section. The section may be
// null; GetProps tests for that.
FaxABStatus::FaxABStatus(FaxABLogon* logon, ProfSect* section)
    : section_(Ref<ProfSect>::share(section)) {
    // The logon keeps the status object; the status object does not keep
    // the logon (no reference cycle), and none of its calls reach it.
    bag_.names = logon->names();
    bag_.source = logon->source();
    bag_.access = MAPI_ACCESS_READ;
}

SCODE FaxABStatus::QueryInterface(const GUID& iid, void** out) {
    return answer_interface(this, static_cast<MAPIStatus*>(this), iid,
                            {IID_IMAPIStatus, IID_IMAPIProp}, out);
}

SCODE FaxABStatus::GetPropList(ULONG, SPropTagArray** tags) {
    return guarded([&]() -> SCODE {
        if (!tags)
            return MAPI_E_INVALID_PARAMETER;
        // The array is allocated with the host's routines, so the client can free it in the usual
        // MAPI way.
        return make_tag_array(mem(), status_tags(), tags);
    });
}

SCODE FaxABStatus::GetProps(const SPropTagArray* tags, ULONG, ULONG* count, SPropValue** values) {
    return guarded([&]() -> SCODE {
        if (!count || !values)
            return MAPI_E_INVALID_PARAMETER;
        // Held for the whole answer, including the call into the profile section, so the
        // properties of one request are built together.
        std::lock_guard g(bag_.lock);
        return bag_.get_props(
            tags, status_tags(),
            [&](ULONG tag, Prop& p) {
                // Each path returns true, so the switch decides the answer for every tag that
                // reaches it. A tag added to status_tags needs a case here, or it is reported as
                // an error value.
                switch (tag) {
                case PR_ACCESS:
                    p = Prop::number(tag, bag_.access);
                    return true;
                case PR_ACCESS_LEVEL:
                case PR_RESOURCE_METHODS:
                    p = Prop::number(tag, 0);
                    return true;
                case 0x0E000014:
                    p = Prop::number(tag, 0x0000000800000001LL);
                    return true;
                case PR_OBJECT_TYPE:
                    p = Prop::number(tag, MAPI_STATUS);
                    return true;
                case PR_DISPLAY_NAME:
                    // With the logon name "user1" this gives the provider's display name followed
                    // by " (user1)". With no name set it ends in " ()", the same text the provider
                    // puts into the status row at logon.
                    p = Prop::text(tag, std::string(kProviderDisplay) + " (" + logon_name_ + ")");
                    return true;
                case PR_PROVIDER_DISPLAY:
                    p = Prop::text(tag, kProviderDisplay);
                    return true;
                case PR_PROVIDER_DLL_NAME:
                    p = Prop::text(tag, kDllName);
                    return true;
                case PR_RESOURCE_FLAGS: {
                    // 4 is the fallback. A section that returns 12 for this tag changes the answer
                    // to 12; without a section, or if its read fails, 4 stays.
                    p = Prop::number(tag, 4);
                    if (section_) {
                        // Laid out like an SPropTagArray with one entry: first the count, then the
                        // tag.
                        ULONG one[2] = {1, PR_RESOURCE_FLAGS};
                        ULONG n = 0;
                        SPropValue* v = nullptr;
                        // MAPI can return a value slot that holds an error under a changed tag, so
                        // the tag is compared as well before Value.l is trusted as a number.
                        if (section_->GetProps(reinterpret_cast<SPropTagArray*>(one), 0, &n, &v) ==
                                S_OK &&
                            v && n == 1 && v[0].ulPropTag == PR_RESOURCE_FLAGS)
                            p = Prop::number(tag, v[0].Value.l);
                        // Outside the test, so an array that came back with a warning or an error
                        // slot is freed too. The number has already been copied into p.
                        mem().release(v);
                    }
                    return true;
                }
                case PR_RESOURCE_TYPE:
                    p = Prop::number(tag, MAPI_AB_PROVIDER);
                    return true;
                case PR_STATUS_CODE:
                    p = Prop::number(tag, STATUS_AVAILABLE);
                    return true;
                case PR_STATUS_STRING:
                    p = Prop::null_text(tag);
                    return true;
                case PR_AB_PROVIDER_ID:
                    p = Prop::binary(tag, guid_bytes(kProviderUid));
                    return true;
                default:
                    // Listed tags without a case of their own, such as PR_IDENTITY_ENTRYID, end
                    // here: the client gets an error value for that tag while the others are still
                    // answered.
                    p = Prop::error(tag, MAPI_E_NOT_FOUND);
                    return true;
                }
            },
            count, values);
    });
}

} // namespace orvl::abprovider
