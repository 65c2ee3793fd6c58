// Pieces shared by the provider's objects: the process-wide memory
// routines and private address book, the named-property map, the address
// source over the client API and the property bag every object is built on.
#pragma once

#include "abprovider/abprovider.h"
#include "abprovider/entryid.h"

#include "dsa/dsa.h"
#include "osglue/boundary.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct NuLoginHandle;

namespace orvl::abprovider {

// The memory routines ABProviderInit was given.
const MemoryRoutines& mem();

// The user's private address book, learned when the root's hierarchy table
// is built; 0 when not known yet.
uint32_t private_book();
void set_private_book(uint32_t id);

// The boundary of every object method: body's answer, or
// MAPI_E_NOT_ENOUGH_MEMORY when it runs out of memory.
template <class F> SCODE guarded(F&& body) noexcept {
    return osglue::guarded(std::forward<F>(body), [] { return MAPI_E_NOT_ENOUGH_MEMORY; });
}

// The answer for a failed client-API call: out of memory stays out of
// memory, any other failure is MAPI_E_CALL_FAILED.
SCODE client_failure(uint16_t dsa_result);

// Fills a MAPIERROR as every object of the provider does.
SCODE last_error(MAPIERROR** out);

// A bounded copy of a fixed-width record text.
std::string field(const char* p, size_t width);
// Copies text into a fixed-width field, cut to width - 1 bytes.
void put_field(char* dst, size_t width, const std::string& text);

// "FAX:<number>" upper case with its terminating zero.
std::string search_key(const std::string& fax_number);
// "last, first".
std::string display_name(const std::string& last, const std::string& first);

// Rows of the contents tables.
Row contact_row(uint32_t id, const DsaContactRecord& c);
Row group_row(uint32_t id, const DsaNameRecord& g);

// Column sets.
const std::vector<ULONG>& hierarchy_columns();
const std::vector<ULONG>& contents_columns();
const std::vector<ULONG>& listed_columns();
const std::vector<ULONG>& template_columns();

// Makes table data with the given columns indexed by PR_INSTANCE_KEY.
SCODE new_table(const std::vector<ULONG>& columns, Ref<TableData>& out);

class NamedPropertyMap {
public:
    static SCODE create(std::shared_ptr<NamedPropertyMap>& out);

    // The id of a name, created when asked; MAPI_E_NOT_FOUND or
    // MAPI_E_NOT_ENOUGH_RESOURCES.
    SCODE id_from_name(const GUID& set, ULONG kind, LONG number, const std::string& name,
                       bool create, ULONG* id);
    SCODE get_ids(ULONG count, MAPINAMEID** names, ULONG flags, bool writable,
                  SPropTagArray** tags);
    SCODE get_names(SPropTagArray** tags, const GUID* set, ULONG flags,
                    const std::vector<ULONG>& own_tags, ULONG* count, MAPINAMEID*** names);

private:
    std::mutex lock_;
    ULONG next_ = 0x8002;
    bool dirty_ = false;
    Ref<TableData> table_;
};

class AddressSource {
public:
    AddressSource(NuLoginHandle* login, uint32_t user_id) : login_(login), user_id_(user_id) {}

    // The properties of an entry (container, contact or group).
    SCODE EntryProperties(FaxABEntryId id, Row& out);
    // which 0 hierarchy, 1 contents.
    SCODE BuildTable(ULONG which, FaxABEntryId id, ULONG flags, bool empty_only,
                     Ref<TableData>& out);

    uint32_t user_id() const { return user_id_; }

private:
    SCODE fill_hierarchy(TableData& t);
    SCODE fill_book(TableData& t, uint32_t book);
    SCODE fill_list(TableData& t, uint32_t group);

    std::mutex lock_;
    NuLoginHandle* login_;
    uint32_t user_id_;
};

// The base part of every object: values, access, identifiers, last error.
struct PropertyBag {
    std::recursive_mutex lock;
    ULONG access = 0;
    Row values;
    FaxABEntryId self;
    FaxABEntryId parent;
    std::shared_ptr<AddressSource> source;
    std::shared_ptr<NamedPropertyMap> names;

    // Reads the tags (null: list) into a MAPI array; special may supply a
    // value (true) before the bag is asked.
    template <class F>
    SCODE get_props(const SPropTagArray* tags, const std::vector<ULONG>& list, F special,
                    ULONG* count, SPropValue** out);
    // The list merged with the bag's tags, without duplicates.
    SCODE prop_list(const std::vector<ULONG>& list, SPropTagArray** out);
    // Stores values (not PT_UNSPECIFIED, PT_NULL, PT_ERROR); problems for
    // the others when asked.
    SCODE set_props(ULONG count, const SPropValue* values, SPropProblemArray** problems);
    std::string text(ULONG tag) const {
        const Prop* p = find_prop(values, tag);
        return p && !p->is_error() ? p->bytes : std::string();
    }
};

// The values every entry (container, list, mail user) gives alike: access,
// access level, the two flag pairs, the mapping signature, record key and
// entry id (self); false for any other tag.
bool entry_prop(const PropertyBag& bag, const std::string& self, ULONG tag, Prop& p);

template <class F>
SCODE PropertyBag::get_props(const SPropTagArray* tags, const std::vector<ULONG>& list, F special,
                             ULONG* count, SPropValue** out) {
    *out = nullptr;
    *count = 0;
    return guarded([&]() -> SCODE {
        const std::vector<ULONG> want = tags ? tags_of(tags) : list;
        Row row;
        bool errors = false;
        for (ULONG tag : want) {
            Prop p;
            if (!special(tag, p)) {
                const Prop* held = find_prop(values, tag);
                if (!held && PROP_TYPE(tag) != PT_UNSPECIFIED)
                    held = nullptr;
                p = held ? *held : Prop::error(tag, MAPI_E_NOT_FOUND);
            }
            errors = errors || p.is_error();
            row.push_back(std::move(p));
        }
        if (SCODE s = row_to_values(mem(), row, count, out); s != S_OK)
            return s;
        return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
    });
}

} // namespace orvl::abprovider
