// Mail users: a contact's properties, its details page, setting names and
// numbers, and saving back to the contact record.
#include "abprovider/objects.h"

#include "dsalogin/dsalogin.h"

namespace orvl::abprovider {

namespace {

// The mail user's own tags, given to both GetPropList and GetProps so that the two work from one
// list. The vector is built on the first call and shared afterwards.
const std::vector<ULONG>& mailuser_tags() {
    static const std::vector<ULONG> t{PR_ACCESS,
                                      PR_ACCESS_LEVEL,
                                      PR_RECORD_KEY,
                                      PR_ENTRYID,
                                      PR_SEARCH_KEY,
                                      PR_MAPPING_SIGNATURE,
                                      PR_OBJECT_TYPE,
                                      0x0E190014,
                                      0x0E000014,
                                      PR_DISPLAY_TYPE,
                                      PR_DISPLAY_NAME,
                                      PR_TRANSMITABLE_DISPLAY_NAME,
                                      PR_TITLE,
                                      PR_OFFICE_LOCATION,
                                      PR_BUSINESS_TELEPHONE_NUMBER,
                                      PR_PRIMARY_FAX_NUMBER,
                                      PR_COMMENT,
                                      PR_ADDRTYPE,
                                      PR_EMAIL_ADDRESS,
                                      PR_SEND_RICH_INFO,
                                      PR_INITIAL_DETAILS_PANE,
                                      PR_FAX_FIRST_NAME,
                                      PR_FAX_LAST_NAME,
                                      PR_FAX_USE_OUTSIDE_PREFIX,
                                      PR_FAX_OBJECT_KIND};
    return t;
}

// Longest text a value may carry.
constexpr size_t kLongestValue = 0x10000;

} // namespace

// Starting values for a mail user with no record yet, used by OpenEntry for ID_NEW and ID_ONEOFF.
// Text properties are present but empty, so reading one gives an empty string and not a missing
// property.
Row new_mailuser_values() {
    Row r;
    for (ULONG t : {PR_DISPLAY_NAME, PR_TRANSMITABLE_DISPLAY_NAME, PR_TITLE, PR_OFFICE_LOCATION,
                    PR_BUSINESS_TELEPHONE_NUMBER, PR_PRIMARY_FAX_NUMBER, PR_EMAIL_ADDRESS,
                    PR_COMMENT, PR_COMPANY_NAME})
        r.push_back(Prop::text(t, ""));
    // Empty until SetProps receives a fax number, from which it derives the key.
    r.push_back(Prop::binary(PR_SEARCH_KEY, ""));
    r.push_back(Prop::text(PR_FAX_FIRST_NAME, ""));
    r.push_back(Prop::text(PR_FAX_LAST_NAME, ""));
    r.push_back(Prop::number(PR_FAX_USE_OUTSIDE_PREFIX, 0));
    r.push_back(Prop::number(PR_FAX_OBJECT_KIND, KIND_MAILUSER));
    return r;
}

// The same for a distribution list with no record: just a name, a comment and an address, all
// empty, and the two numbers that mark it as a list.
Row new_distlist_values() {
    return {Prop::number(PR_DISPLAY_TYPE, DT_DISTLIST), Prop::text(PR_DISPLAY_NAME, ""),
            Prop::text(PR_COMMENT, ""), Prop::text(PR_EMAIL_ADDRESS, ""),
            Prop::number(PR_FAX_OBJECT_KIND, KIND_DISTLIST)};
}

// The values are moved in and the identifier is copied, so SaveChanges can later give this object
// its new id without touching the caller's. The source and the name map are taken from the logon,
// which this object also holds a reference to.
FaxMailUser::FaxMailUser(FaxABLogon* logon, FaxABEntryId id, Row values, bool is_new)
    : new_(is_new) {
    logon_ = Ref<FaxABLogon>::share(logon);
    bag_.values = std::move(values);
    // The same three rights are given to each mail user, whether new, one-off or stored.
    bag_.access = MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE;
    bag_.self = id;
    bag_.source = logon->source();
    bag_.names = logon->names();
}

SCODE FaxMailUser::QueryInterface(const GUID& iid, void** out) {
    return answer_interface(this, static_cast<MAPIProp*>(this), iid, {IID_IMailUser, IID_IMAPIProp},
                            out);
}

SCODE FaxMailUser::GetPropList(ULONG, SPropTagArray** tags) {
    return guarded([&]() -> SCODE {
        if (!tags)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard g(bag_.lock);
        return bag_.prop_list(mailuser_tags(), tags);
    });
}

SCODE FaxMailUser::GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count,
                            SPropValue** values) {
    return guarded([&]() -> SCODE {
        if (!count || !values)
            return MAPI_E_INVALID_PARAMETER;
        // Text is kept as char strings, so a request for wide strings is refused as a whole and
        // not converted.
        if (flags & MAPI_UNICODE)
            return MAPI_E_BAD_CHARWIDTH;
        std::lock_guard g(bag_.lock);
        const std::string self = bag_.self.bytes();
        return bag_.get_props(
            tags, mailuser_tags(),
            [&](ULONG tag, Prop& p) {
                // Properties common to entries are tried first, then those fixed for mail users.
                // Returning true means that p holds the answer; false leaves the tag to get_props.
                if (entry_prop(bag_, self, tag, p))
                    return true;
                switch (tag) {
                case PR_DISPLAY_TYPE:
                    p = Prop::number(tag, 0);
                    return true;
                // Both tags report the same value, so callers can test either one to recognise a
                // mail user.
                case PR_OBJECT_TYPE:
                case PR_FAX_OBJECT_KIND:
                    p = Prop::number(tag, KIND_MAILUSER);
                    return true;
                case PR_ADDRTYPE:
                    p = Prop::text(tag, "FAX");
                    return true;
                case PR_EMAIL_ADDRESS:
                    // Only a one-off gets its address here, as empty text; for other ids the tag
                    // is left to get_props.
                    if (bag_.self.object_id != ID_ONEOFF)
                        return false;
                    p = Prop::text(tag, "");
                    return true;
                case PR_SEND_RICH_INFO:
                    p = Prop::number(tag, 0);
                    return true;
                case PR_INITIAL_DETAILS_PANE:
                    p = Prop::number(tag, 1);
                    return true;
                default:
                    return false;
                }
            },
            count, values);
    });
}

SCODE FaxMailUser::OpenProperty(ULONG tag, const GUID& iid, ULONG, ULONG, Unknown** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // The details page is the one property that can be opened as an object; the rest are read with
    // GetProps.
    if (tag != PR_DETAILS_TABLE)
        return MAPI_E_NO_SUPPORT;
    if (!(iid == IID_IMAPITable))
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    return guarded([&]() -> SCODE {
        const ULONG ed = DT_EDITABLE, req = DT_EDITABLE | DT_REQUIRED;
        MAPITable* t = nullptr;
        SCODE s;
        // Two pages exist. A one-off asks for a name and a number only, and its number field is
        // bound to PR_EMAIL_ADDRESS. The contact page binds its fax field to
        // PR_PRIMARY_FAX_NUMBER, the property from which SetProps derives the search key. It edits
        // first and last name separately, because SetProps builds the display name from them.
        // Number fields accept digits and hyphens.
        if (bag_.self.object_id == ID_ONEOFF)
            s = BuildDisplayTable(
                mem(), 25001, "Address",
                {{DTCT_EDIT, req, 1016, "Display Name:", PR_DISPLAY_NAME, 96, "*"},
                 {DTCT_EDIT, req, 1005, "Fax Number:", PR_EMAIL_ADDRESS, 32, "[0-9-]"}},
                &t);
        else
            s = BuildDisplayTable(
                mem(), 103, "General",
                {{DTCT_EDIT, req, 1006, "First:", PR_FAX_FIRST_NAME, 48, "*"},
                 {DTCT_EDIT, req, 1003, "Last:", PR_FAX_LAST_NAME, 48, "*"},
                 {DTCT_EDIT, ed, 1004, "Phone:", PR_BUSINESS_TELEPHONE_NUMBER, 32, "[0-9-]"},
                 {DTCT_EDIT, req, 1005, "Fax:", PR_PRIMARY_FAX_NUMBER, 32, "[0-9-]"},
                 {DTCT_CHECKBOX, ed, 1050, "&Use Outside Dialing Prefix", PR_FAX_USE_OUTSIDE_PREFIX,
                  0, ""},
                 {DTCT_EDIT, ed, 1009, "Title:", PR_TITLE, 48, "*"},
                 {DTCT_EDIT, ed, 1007, "Company:", PR_COMPANY_NAME, 48, "*"},
                 {DTCT_EDIT, ed, 1010, "Address:", PR_OFFICE_LOCATION, 255, "*"},
                 {DTCT_EDIT, ed, 1011, "Comments:", PR_COMMENT, 255, "*"}},
                &t);
        // The caller's pointer stays null unless the whole table was built.
        if (s == S_OK)
            *out = t;
        return s;
    });
}

SCODE FaxMailUser::SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) {
    if (count && !values)
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&]() -> SCODE {
        std::lock_guard g(bag_.lock);
        SPropProblemArray* bad = nullptr;
        // Problems are collected only if the caller asked for them. The count in this array is
        // read after the loop without being set here, so the code depends on alloc returning
        // zeroed memory.
        if (problems) {
            *problems = nullptr;
            bad = static_cast<SPropProblemArray*>(mem().alloc(problem_array_size(count * 3)));
            if (!bad)
                return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        for (ULONG i = 0; i < count; ++i) {
            const ULONG type = PROP_TYPE(values[i].ulPropTag);
            // These types carry no value to store. They are passed over without being reported as
            // problems.
            if (type == PT_UNSPECIFIED || type == PT_NULL || type == PT_ERROR)
                continue;
            Prop p = Prop::from(values[i]);
            // The limit is inclusive: 0x10000 is 65536, so a value of 65536 bytes is stored and
            // one of 65537 is not. The first value that is too long ends the loop: those before it
            // stay set, those after it are not looked at, and the call still returns S_OK. At most
            // one problem is therefore reported.
            if (p.bytes.size() > kLongestValue) {
                if (bad) {
                    bad->cProblem = 1;
                    bad->aProblem[0] = {i, p.tag, MAPI_E_STRING_TOO_LONG};
                }
                break;
            }
            // Values derived from this one are updated together with it. Each name part is
            // combined with the other part as it stands in the bag: with last name Gray stored,
            // setting the first name to Ann stores display_name of Gray and Ann. If one call sets
            // both parts, the second one sees the first, so their order does not matter.
            if (p.tag == PR_PRIMARY_FAX_NUMBER)
                set_prop(bag_.values, Prop::binary(PR_SEARCH_KEY, search_key(p.bytes)));
            else if (p.tag == PR_FAX_FIRST_NAME)
                set_prop(bag_.values,
                         Prop::text(PR_DISPLAY_NAME,
                                    display_name(bag_.text(PR_FAX_LAST_NAME), p.bytes)));
            else if (p.tag == PR_FAX_LAST_NAME)
                set_prop(bag_.values,
                         Prop::text(PR_DISPLAY_NAME,
                                    display_name(p.bytes, bag_.text(PR_FAX_FIRST_NAME))));
            // This must come after the derived values, since the move empties p, whose bytes they
            // were made from.
            set_prop(bag_.values, std::move(p));
        }
        // A caller that asked for problems gets a null pointer when there were none, so the unused
        // array is released here.
        if (bad && bad->cProblem == 0) {
            mem().release(bad);
            bad = nullptr;
        }
        if (problems)
            *problems = bad;
        return S_OK;
    });
}

// Lays the property values over a contact record and stores it: a new contact is created in the
// private book, an existing one is written back under the lock its read returned. Nothing reaches
// the store from SetProps alone.
SCODE FaxMailUser::SaveChanges(ULONG) {
    return stored([&]() -> SCODE {
        DsaContactRecord c{};
        DsaLock* lock = nullptr;
        const uint32_t id = bag_.self.object_id;
        // An existing record is read before the fields are filled in, so that parts of it not set
        // below survive the write. The three special ids have no record: c stays zeroed and lock
        // stays null.
        if (id != ID_NEW && id != ID_ONEOFF && id != ID_TEMPLATE)
            if (const uint16_t failed = DsaReadContact(id, &c, &lock))
                return client_failure(failed);
        // These fields are written whether or not they were changed. The size of each destination
        // goes along with it, as the record has fixed fields while a property value may hold up to
        // 65536 bytes.
        put_field(c.last_name, sizeof c.last_name, bag_.text(PR_FAX_LAST_NAME));
        put_field(c.first_name, sizeof c.first_name, bag_.text(PR_FAX_FIRST_NAME));
        put_field(c.title, sizeof c.title, bag_.text(PR_TITLE));
        put_field(c.company, sizeof c.company, bag_.text(PR_COMPANY_NAME));
        put_field(c.address, sizeof c.address, bag_.text(PR_OFFICE_LOCATION));
        put_field(c.phone_number, sizeof c.phone_number, bag_.text(PR_BUSINESS_TELEPHONE_NUMBER));
        put_field(c.fax_number, sizeof c.fax_number, bag_.text(PR_PRIMARY_FAX_NUMBER));
        put_field(c.comment, sizeof c.comment, bag_.text(PR_COMMENT));
        put_field(c.email, sizeof c.email, bag_.text(PR_EMAIL_ADDRESS));
        const Prop* prefix = find_prop(bag_.values, PR_FAX_USE_OUTSIDE_PREFIX);
        // A missing property counts as 0, and a value other than 0 is stored as 1.
        c.use_prefix = prefix && prefix->num ? 1 : 0;
        if (id == ID_NEW) {
            // A zero book id means it is not known yet, so it is asked for by the user's id.
            // NuGetPrivateAddressBook reports success with a nonzero result, unlike the Dsa calls,
            // where nonzero is the failure code.
            uint32_t book = private_book();
            if (!book && !NuGetPrivateAddressBook(bag_.source->user_id(), &book))
                return MAPI_E_CALL_FAILED;
            uint32_t created = 0;
            if (const uint16_t failed = DsaCreateContact(&c, book, &created))
                return client_failure(failed);
            // Taking over the new id turns this object into an ordinary stored contact: a second
            // SaveChanges reads and rewrites this record and does not create another one.
            bag_.self.object_id = created;
            new_ = false;
        } else {
            // The one-off and template ids hold no lock: they are never stored.
            if (!lock)
                return MAPI_E_CALL_FAILED;
            // The record to write is named by the lock alone, so it has to be the one returned by
            // the read above.
            if (const uint16_t failed = DsaWriteContact(lock, &c))
                return client_failure(failed);
        }
        return S_OK;
    });
}

// Lists the templates from which entries can be made. GetOneOffTable asks for the one-off form;
// the other form offers a new contact and a new distribution list.
SCODE template_table(bool one_off, MAPITable** out) {
    *out = nullptr;
    return guarded([&]() -> SCODE {
        Ref<TableData> t;
        if (SCODE s = new_table(template_columns(), t); s != S_OK)
            return s;
        auto row = [&](uint32_t key, uint8_t kind, uint32_t id, ULONG type, ULONG display,
                       const char* name) {
            std::string k(4, '\0');
            // The row number becomes a 4-byte key, lowest byte first: row 2 gives 02 00 00 00.
            // Keys must differ within the table.
            for (int i = 0; i < 4; ++i)
                k[i] = static_cast<char>((key >> (8 * i)) & 0xFF);
            t->modify_row({Prop::binary(PR_INSTANCE_KEY, k),
                           Prop::binary(PR_ENTRYID, make_id(kind, id).bytes()),
                           Prop::number(PR_DEPTH, 0), Prop::number(PR_OBJECT_TYPE, type),
                           Prop::number(PR_DISPLAY_TYPE, display),
                           Prop::text(PR_DISPLAY_NAME, name), Prop::text(PR_ADDRTYPE, "FAX"),
                           Prop::number(PR_SELECTABLE, 1)});
        };
        // The special ids placed in the rows are what OpenEntry later recognises, and they make it
        // start from empty values. The one-off row and the new contact row show the same resource
        // text.
        if (one_off) {
            row(1, KIND_MAILUSER, ID_ONEOFF, MAPI_MAILUSER, DT_MAILUSER, resource_string(1));
        } else {
            row(1, KIND_MAILUSER, ID_NEW, MAPI_MAILUSER, DT_MAILUSER, resource_string(1));
            row(2, KIND_DISTLIST, ID_NEW, MAPI_DISTLIST, DT_DISTLIST, resource_string(2));
        }
        return t->HrGetView(nullptr, out);
    });
}

} // namespace orvl::abprovider
