// The named-property map: names in property sets to ids from 0x8002 up,
// kept as rows of table data indexed by the id.
#include "abprovider/internal.h"

#include <cstring>

namespace orvl::abprovider {

namespace {

// The columns of the map's table. A row has COL_NAME or COL_NUMBER, not both, and COL_KIND says
// which.
constexpr ULONG COL_GUID = 0x1A2C0048;
constexpr ULONG COL_ID = 0x1A2D0003;
constexpr ULONG COL_KIND = 0x1A2E0003;
constexpr ULONG COL_NAME = 0x1A2F001F;
constexpr ULONG COL_NUMBER = 0x1A300003;

// Property sets are stored and compared as their raw bytes, which get_names copies back into a
// GUID.
std::string guid_raw(const GUID& g) {
    return std::string(reinterpret_cast<const char*>(&g), sizeof g);
}

// Tells whether a row stands for the given name. For a string name the number is ignored, and for
// a numbered one the text is. Text must match exactly, including its case.
bool same_name(const Row& r, const std::string& set, ULONG kind, LONG number,
               const std::string& name) {
    const Prop* g = find_prop(r, COL_GUID);
    const Prop* k = find_prop(r, COL_KIND);
    if (!g || !k || g->bytes != set || (k->num == MNID_STRING) != (kind == MNID_STRING))
        return false;
    if (kind == MNID_STRING) {
        const Prop* n = find_prop(r, COL_NAME);
        return n && n->bytes == name;
    }
    const Prop* n = find_prop(r, COL_NUMBER);
    return n && n->num == number;
}

} // namespace

// The map is built aside and handed out only when its table exists, so on failure the caller's
// pointer is unchanged. COL_ID is the index column, so each id has one row.
SCODE NamedPropertyMap::create(std::shared_ptr<NamedPropertyMap>& out) {
    return guarded([&]() -> SCODE {
        auto map = std::make_shared<NamedPropertyMap>();
        std::vector<ULONG> cols{COL_GUID, COL_ID, COL_KIND, COL_NAME, COL_NUMBER};
        ULONG block[6] = {5, COL_GUID, COL_ID, COL_KIND, COL_NAME, COL_NUMBER};
        if (SCODE s = CreateTable(IID_IMAPITableData, mem(), TBLTYPE_DYNAMIC, COL_ID,
                                  reinterpret_cast<const SPropTagArray*>(block), map->table_.out());
            s != S_OK)
            return s;
        out = std::move(map);
        return S_OK;
    });
}

// Finds the id of a name and, if create is set, gives an unknown name the next free one. Search
// and insertion run under one lock, so two threads asking for the same new name get the same id.
SCODE NamedPropertyMap::id_from_name(const GUID& set, ULONG kind, LONG number,
                                     const std::string& name, bool create, ULONG* id) {
    return guarded([&]() -> SCODE {
        std::lock_guard g(lock_);
        const std::string s = guid_raw(set);
        for (const Row& r : table_->rows())
            if (same_name(r, s, kind, number, name)) {
                *id = static_cast<ULONG>(find_prop(r, COL_ID)->num);
                return S_OK;
            }
        if (!create)
            return MAPI_E_NOT_FOUND;
        // Property ids have 16 bits. The last one handed out is 0xFFFE, and after that new names
        // are refused while known ones are still found.
        if (next_ >= 0xFFFF)
            return MAPI_E_NOT_ENOUGH_RESOURCES;
        Row r{Prop::binary(COL_GUID, s), Prop::number(COL_ID, next_),
              Prop::number(COL_KIND, kind == MNID_STRING ? 1 : 0)};
        if (kind == MNID_STRING)
            r.push_back(Prop::text(COL_NAME, name));
        else
            r.push_back(Prop::number(COL_NUMBER, number));
        table_->modify_row(std::move(r));
        // Set only when a name was added; looking up a known name leaves the map unchanged.
        dirty_ = true;
        *id = next_++;
        return S_OK;
    });
}

SCODE NamedPropertyMap::get_ids(ULONG count, MAPINAMEID** names, ULONG flags, bool writable,
                                SPropTagArray** tags) {
    *tags = nullptr;
    // Asking to create names on an object that is not writable fails the whole call, even if each
    // name is already known.
    if ((flags & MAPI_CREATE) && !writable)
        return MAPI_E_NO_ACCESS;
    if (count && !names)
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&]() -> SCODE {
        std::vector<ULONG> out;
        bool errors = false;
        // Each name yields one tag in the same position, so callers can match the results by
        // index. A name that fails keeps the error tag set here, and the call then ends with a
        // warning.
        for (ULONG i = 0; i < count; ++i) {
            const MAPINAMEID* n = names[i];
            ULONG tag = PROP_TAG(PT_ERROR, 0);
            // A name needs a set, and a string name needs its text. PS_MAPI takes numbered names
            // only and PS_PUBLIC_STRINGS string names only.
            const bool bad = !n || !n->lpguid ||
                             (n->ulKind == MNID_STRING && !n->Kind.lpwstrName) ||
                             (*n->lpguid == PS_MAPI && n->ulKind != MNID_ID) ||
                             (*n->lpguid == PS_PUBLIC_STRINGS && n->ulKind != MNID_STRING);
            if (!bad) {
                ULONG id = 0;
                const std::string name = n->ulKind == MNID_STRING ? n->Kind.lpwstrName : "";
                // Kind is a union, so for a string name lID holds part of the pointer. That does
                // no harm, since id_from_name uses the number only for other kinds.
                const SCODE s = id_from_name(*n->lpguid, n->ulKind, n->Kind.lID, name,
                                             (flags & MAPI_CREATE) != 0, &id);
                // Only lack of memory ends the call. An unknown name or a full id range becomes an
                // error tag for that one name.
                if (s == MAPI_E_NOT_ENOUGH_MEMORY)
                    return s;
                // The tag carries the id without a type, which the caller has to add: id 0x8002
                // gives 0x80020000.
                if (s == S_OK)
                    tag = PROP_TAG(PT_UNSPECIFIED, id);
            }
            errors = errors || tag == PROP_TAG(PT_ERROR, 0);
            out.push_back(tag);
        }
        if (SCODE s = make_tag_array(mem(), out, tags); s != S_OK)
            return s;
        return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
    });
}

// Works in one of three ways: it names the given tags, lists the object's own tags for PS_MAPI, or
// lists the whole map. Tags win if both tags and a set are given, and a set other than PS_MAPI
// does not narrow the listing.
SCODE NamedPropertyMap::get_names(SPropTagArray** tags, const GUID* set, ULONG flags,
                                  const std::vector<ULONG>& own_tags, ULONG* count,
                                  MAPINAMEID*** names) {
    *count = 0;
    *names = nullptr;
    return guarded([&]() -> SCODE {
        struct Name {
            bool found = false;
            std::string guid;
            ULONG kind = 0;
            LONG number = 0;
            std::string text;
        };
        std::vector<Name> list;
        bool errors = false;
        std::vector<Row> rows;
        {
            // The rows are copied under the lock, so the rest works on a fixed state while other
            // threads may add names.
            std::lock_guard g(lock_);
            rows = table_->rows();
        }
        auto by_id = [&](ULONG id) {
            Name n;
            // Each row was written by id_from_name with an id, a set and a kind, so these three
            // are used without a null check. Text and number are tested, because a row has just
            // one of them.
            for (const Row& r : rows)
                if (find_prop(r, COL_ID)->num == id) {
                    n.found = true;
                    n.guid = find_prop(r, COL_GUID)->bytes;
                    n.kind = find_prop(r, COL_KIND)->num == 1 ? MNID_STRING : MNID_ID;
                    if (const Prop* t = find_prop(r, COL_NAME))
                        n.text = t->bytes;
                    if (const Prop* t = find_prop(r, COL_NUMBER))
                        n.number = static_cast<LONG>(t->num);
                }
            return n;
        };
        if (tags && *tags) {
            for (ULONG t : tags_of(*tags)) {
                // An unknown id still takes its place in the list, so the result lines up with the
                // given tags.
                list.push_back(by_id(PROP_ID(t)));
                errors = errors || !list.back().found;
            }
        } else if (set && *set == PS_MAPI) {
            // Names in PS_MAPI are not kept in the map: they are the property ids themselves. An
            // own tag with id 0x8005 is reported as number 0x8005, while 0x8000 and below are left
            // out.
            for (ULONG t : own_tags)
                if (PROP_ID(t) > 0x8000)
                    list.push_back(
                        Name{true, guid_raw(PS_MAPI), MNID_ID, static_cast<LONG>(PROP_ID(t)), {}});
        } else {
            // Every name of the map, read in batches of 25 rows.
            for (size_t from = 0; from < rows.size(); from += 25)
                for (size_t i = from; i < std::min(rows.size(), from + 25); ++i) {
                    Name n = by_id(static_cast<ULONG>(find_prop(rows[i], COL_ID)->num));
                    // The two filter flags apply to this full listing only; with both of them set
                    // the result is empty.
                    if ((flags & MAPI_NO_STRINGS) && n.kind == MNID_STRING)
                        continue;
                    if ((flags & MAPI_NO_IDS) && n.kind == MNID_ID)
                        continue;
                    list.push_back(std::move(n));
                }
        }
        // Space for at least one pointer is allocated, so an empty result is still an array that
        // the caller can free, with a count of 0.
        auto** a = static_cast<MAPINAMEID**>(
            mem().alloc(sizeof(MAPINAMEID*) * (list.empty() ? 1 : list.size())));
        if (!a)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        for (size_t i = 0; i < list.size(); ++i) {
            // The slot of an unknown id is left as alloc returned it. It has to be a null pointer,
            // so this too depends on zeroed memory.
            if (!list[i].found)
                continue;
            // Each name, its GUID and its text are attached to the array a, so one release of a
            // frees them all, both on the error paths here and later by the caller.
            auto* n = static_cast<MAPINAMEID*>(mem().more(sizeof(MAPINAMEID), a));
            GUID* g = n ? static_cast<GUID*>(mem().more(sizeof(GUID), a)) : nullptr;
            if (!g) {
                mem().release(a);
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            std::memcpy(g, list[i].guid.data(), sizeof(GUID));
            n->lpguid = g;
            n->ulKind = list[i].kind;
            if (n->ulKind == MNID_STRING) {
                n->Kind.lpwstrName = mem().copy_text(list[i].text, a);
                if (!n->Kind.lpwstrName) {
                    mem().release(a);
                    return MAPI_E_NOT_ENOUGH_MEMORY;
                }
            } else {
                n->Kind.lID = list[i].number;
            }
            a[i] = n;
        }
        *names = a;
        *count = static_cast<ULONG>(list.size());
        return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
    });
}

} // namespace orvl::abprovider
