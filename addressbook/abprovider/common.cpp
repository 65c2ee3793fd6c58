// Shared helpers: memory routines, record fields, table rows and columns,
// and the property bag.
#include "abprovider/internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace orvl::abprovider {

namespace {
// Holds what the provider's objects share: turning client records into table rows, naming the
// columns of each table, reading and writing fixed-width record fields, and listing and storing an
// object's properties. contact_row and group_row build rows in the order of contents_columns, and
// the identifiers from make_id become the instance keys by which tables are indexed. The
// PropertyBag methods take no lock themselves, so that is left to the caller. The one value that
// changes here is the id of the private address book, atomic and 0 until it is set.
std::atomic<uint32_t> g_private_book{0};
} // namespace

uint32_t private_book() {
    return g_private_book.load();
}

void set_private_book(uint32_t id) {
    g_private_book.store(id);
}

// Call this only after a failure, since a result of 0 would come back as an error too. Running out
// of memory is the one cause that is passed on as such.
SCODE client_failure(uint16_t dsa_result) {
    return dsa_result == DSAERR_OUT_OF_MEMORY ? MAPI_E_NOT_ENOUGH_MEMORY : MAPI_E_CALL_FAILED;
}

// Gives the same general text whatever went wrong. Both strings are allocated as part of the block
// e, so releasing e frees all three, here on failure and later for the caller.
SCODE last_error(MAPIERROR** out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    auto* e = static_cast<MAPIERROR*>(mem().alloc(sizeof(MAPIERROR)));
    if (!e)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    e->lpszError = mem().copy_text(kNoDescription, e);
    e->lpszComponent = mem().copy_text(kProviderDisplay, e);
    if (!e->lpszError || !e->lpszComponent) {
        mem().release(e);
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *out = e;
    return S_OK;
}

// strnlen stops at the width, so a field filled to its last byte without a NUL is still read
// correctly.
std::string field(const char* p, size_t width) {
    return std::string(p, strnlen(p, width));
}

// The width includes the closing NUL and must be at least 1. Clearing the field first both ends
// the text and removes old bytes. Five ASCII letters put in a field of 4 keep the first 3.
void put_field(char* dst, size_t width, const std::string& text) {
    std::memset(dst, 0, width);
    size_t n = std::min(text.size(), width - 1);
    // Cut at a character boundary: never inside a UTF-8 sequence.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(dst, text.data(), n);
}

// Upper case lets equal addresses compare equal byte for byte, and the closing NUL belongs to the
// key: 555-1234 gives "FAX:555-1234" and a NUL, 13 bytes.
std::string search_key(const std::string& fax_number) {
    std::string k = upper("FAX:" + fax_number);
    k.push_back('\0');
    return k;
}

std::string display_name(const std::string& last, const std::string& first) {
    return last + ", " + first;
}

// One identifier serves as both entry identifier and instance key, so a row made again after a
// change has the key of the row it replaces.
Row contact_row(uint32_t id, const DsaContactRecord& c) {
    const std::string eid = make_id(KIND_MAILUSER, id).bytes();
    const std::string fax = field(c.fax_number, sizeof c.fax_number);
    return {Prop::binary(PR_INSTANCE_KEY, eid),
            Prop::text(PR_ADDRTYPE, "FAX"),
            Prop::number(PR_OBJECT_TYPE, MAPI_MAILUSER),
            Prop::binary(PR_ENTRYID, eid),
            Prop::binary(PR_SEARCH_KEY, search_key(fax)),
            Prop::number(PR_DISPLAY_TYPE, DT_MAILUSER),
            Prop::text(PR_EMAIL_ADDRESS, field(c.email, sizeof c.email)),
            Prop::text(PR_DISPLAY_NAME, display_name(field(c.last_name, sizeof c.last_name),
                                                     field(c.first_name, sizeof c.first_name))),
            Prop::text(PR_TITLE, field(c.title, sizeof c.title)),
            Prop::text(PR_OFFICE_LOCATION, field(c.address, sizeof c.address)),
            Prop::text(PR_BUSINESS_TELEPHONE_NUMBER, field(c.phone_number, sizeof c.phone_number)),
            Prop::text(PR_PRIMARY_FAX_NUMBER, fax),
            Prop::text(PR_COMMENT, field(c.comment, sizeof c.comment)),
            Prop::text(PR_COMPANY_NAME, field(c.company, sizeof c.company))};
}

Row group_row(uint32_t id, const DsaNameRecord& g) {
    const std::string eid = make_id(KIND_DISTLIST, id).bytes();
    Row r{Prop::binary(PR_INSTANCE_KEY, eid),
          Prop::text(PR_ADDRTYPE, "FAX"),
          Prop::number(PR_OBJECT_TYPE, MAPI_DISTLIST),
          Prop::binary(PR_ENTRYID, eid),
          Prop::binary(PR_SEARCH_KEY, ""),
          Prop::number(PR_DISPLAY_TYPE, DT_DISTLIST),
          Prop::text(PR_EMAIL_ADDRESS, ""),
          Prop::text(PR_DISPLAY_NAME, field(g.name, sizeof g.name))};
    // Empty texts fill the remaining columns, so that a group's row has the same 14 columns in the
    // same order as a contact's.
    for (ULONG t : {PR_TITLE, PR_OFFICE_LOCATION, PR_BUSINESS_TELEPHONE_NUMBER,
                    PR_PRIMARY_FAX_NUMBER, PR_COMMENT, PR_COMPANY_NAME})
        r.push_back(Prop::text(t, ""));
    return r;
}

// Built at the first call and kept, so callers may hold on to the reference.
const std::vector<ULONG>& hierarchy_columns() {
    static const std::vector<ULONG> c{PR_INSTANCE_KEY,    PR_DEPTH,         PR_ENTRYID,
                                      PR_DISPLAY_NAME,    PR_DISPLAY_TYPE,  PR_OBJECT_TYPE,
                                      PR_CONTAINER_FLAGS, PR_AB_PROVIDER_ID};
    return c;
}

const std::vector<ULONG>& contents_columns() {
    static const std::vector<ULONG> c{PR_INSTANCE_KEY,
                                      PR_ADDRTYPE,
                                      PR_OBJECT_TYPE,
                                      PR_ENTRYID,
                                      PR_SEARCH_KEY,
                                      PR_DISPLAY_TYPE,
                                      PR_EMAIL_ADDRESS,
                                      PR_DISPLAY_NAME,
                                      PR_TITLE,
                                      PR_OFFICE_LOCATION,
                                      PR_BUSINESS_TELEPHONE_NUMBER,
                                      PR_PRIMARY_FAX_NUMBER,
                                      PR_COMMENT,
                                      PR_COMPANY_NAME};
    return c;
}

// The shorter set to which container.cpp cuts a view down when entries are listed for display.
const std::vector<ULONG>& listed_columns() {
    static const std::vector<ULONG> c{PR_INSTANCE_KEY, PR_ENTRYID,      PR_OBJECT_TYPE,
                                      PR_DISPLAY_TYPE, PR_DISPLAY_NAME, PR_PRIMARY_FAX_NUMBER,
                                      PR_TITLE,        PR_COMPANY_NAME, PR_OFFICE_LOCATION};
    return c;
}

const std::vector<ULONG>& template_columns() {
    static const std::vector<ULONG> c{PR_INSTANCE_KEY, PR_ENTRYID,      PR_DEPTH,    PR_OBJECT_TYPE,
                                      PR_DISPLAY_TYPE, PR_DISPLAY_NAME, PR_ADDRTYPE, PR_SELECTABLE};
    return c;
}

// An SPropTagArray is a count followed by the tags, so the columns are copied into a block one
// longer: the 8 hierarchy columns take 9 values. PR_INSTANCE_KEY is the index column, so a row
// without its own key could not be told from another.
SCODE new_table(const std::vector<ULONG>& columns, Ref<TableData>& out) {
    std::vector<ULONG> block(columns.size() + 1);
    block[0] = static_cast<ULONG>(columns.size());
    std::copy(columns.begin(), columns.end(), block.begin() + 1);
    return CreateTable(IID_IMAPITableData, mem(), TBLTYPE_DYNAMIC, PR_INSTANCE_KEY,
                       reinterpret_cast<const SPropTagArray*>(block.data()), out.out());
}

// Answers the properties that come straight from an object's access rights and identifier. False
// means the tag is not among them and p is untouched, so the caller goes on with its own cases.
bool entry_prop(const PropertyBag& bag, const std::string& self, ULONG tag, Prop& p) {
    switch (tag) {
    case PR_ACCESS:
        p = Prop::number(tag, bag.access);
        return true;
    case PR_ACCESS_LEVEL:
        p = Prop::number(tag, 0);
        return true;
    case 0x0E190014:
    case 0x0E000014:
        p = Prop::number(tag, 0x0000000800000001LL);
        return true;
    case PR_MAPPING_SIGNATURE:
        p = Prop::binary(tag, guid_bytes(kProviderUid));
        return true;
    case PR_RECORD_KEY:
    case PR_ENTRYID:
        p = Prop::binary(tag, self);
        return true;
    default:
        return false;
    }
}

// Tags are compared by property id without the type, so a property stored under another type than
// the fixed list names is not listed twice.
SCODE PropertyBag::prop_list(const std::vector<ULONG>& list, SPropTagArray** out) {
    return guarded([&]() -> SCODE {
        std::vector<ULONG> tags = list;
        for (const Prop& p : values)
            if (std::none_of(tags.begin(), tags.end(),
                             [&](ULONG t) { return PROP_ID(t) == PROP_ID(p.tag); }))
                tags.push_back(p.tag);
        return make_tag_array(mem(), tags, out);
    });
}

// A value whose type is unspecified, null or error is reported by its index and not stored; the
// others are still set and the call returns S_OK. With three values of which the second is
// PT_NULL, one problem with index 1 comes back. If memory for the report runs out, the values
// already stored stay.
SCODE PropertyBag::set_props(ULONG count, const SPropValue* v, SPropProblemArray** problems) {
    if (count && !v)
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&]() -> SCODE {
        std::vector<SPropProblem> bad;
        for (ULONG i = 0; i < count; ++i) {
            const ULONG type = PROP_TYPE(v[i].ulPropTag);
            if (type == PT_UNSPECIFIED || type == PT_NULL || type == PT_ERROR) {
                bad.push_back({i, v[i].ulPropTag, MAPI_E_INVALID_PARAMETER});
                continue;
            }
            set_prop(values, Prop::from(v[i]));
        }
        if (problems) {
            *problems = nullptr;
            if (!bad.empty()) {
                auto* a = static_cast<SPropProblemArray*>(
                    mem().alloc(problem_array_size(static_cast<ULONG>(bad.size()))));
                if (!a)
                    return MAPI_E_NOT_ENOUGH_MEMORY;
                a->cProblem = static_cast<ULONG>(bad.size());
                std::copy(bad.begin(), bad.end(), a->aProblem);
                *problems = a;
            }
        }
        return S_OK;
    });
}

} // namespace orvl::abprovider
