// Enumerations: children of a class, or a search over one attribute, read
// in whole entries until the search is exhausted.
#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/store_classes.h"

#include <algorithm>
#include <new>

using namespace orvl::vaultkeep;

namespace {

// Runs numbered enumerations over the object database for an open store handle. Begin opens a
// database search and files it twice on the handle, as a record in `enumerations` and as a search
// handle in `searches`; read finds the record by number and carries the same search on from call
// to call; end removes both entries and closes the search. Numbers are counted per handle, so two
// handles can use the same one.
StoreEnumeration* find_enumeration(StoreObject* h, uint32_t number) {
    for (StoreEnumeration& e : h->enumerations)
        if (e.number == number && number != 0)
            return &e;
    return nullptr;
}

} // namespace

extern "C" {

uint16_t SM_OVObjBeginEnum(StoreConn conn, StoreHandle h, uint16_t mode, uint8_t cls,
                           uint16_t condition, uint32_t attribute, uint32_t key, uint32_t* out) {
    uint16_t r = check_handle(conn, h, 0);
    if (r != SM_OK)
        return r;
    if (!out)
        return SM_INVALID;
    StoreEnumeration e;
    e.mode = mode;
    e.object = h->id;
    if (mode == SM_ENUM_CHILDREN) {
        if (!child_allowed(ObjIdClass(h->id), cls))
            return SM_NO_SUCH_CHILDREN;
        e.cls = cls;
        e.attribute = OVAID_CHILDREN;
        // The class goes into the top byte of the key: class 5 gives 0x05000000. The caller's
        // `condition` is replaced to match.
        e.key = uint32_t(cls) << 24;
        condition = ODB_COND_INDEX_CLASS;
    } else if (mode == SM_ENUM_SEARCH) {
        e.attribute = attribute;
        e.key = key;
    } else {
        return SM_INVALID;
    }
    return orvl::osglue::guarded(
        [&] {
            // Reserve the list entries first, so that no search is left open
            // when memory runs out.
            h->searches.reserve(h->searches.size() + 1);
            std::list<StoreEnumeration> node(1);
            uint16_t s =
                OdbBeginSearch(g_store->db, e.object, e.attribute, e.key, condition, &e.search);
            // An empty result still makes a valid enumeration: it gets a number, and reading it
            // yields no entries and the end bit.
            if (s == ODB_NO_MORE)
                e.flags |= SM_ENUM_END;
            else if (s != ODB_OK)
                return uint16_t(SM_SEARCH_FAILED);
            // Numbers go up and skip 0 and any still in use.
            do {
                e.number = ++h->last_enumeration;
            } while (e.number == 0 || find_enumeration(h, e.number));
            node.front() = e;
            // Neither step allocates: the vector has its spare slot and splice relinks the node
            // made above.
            h->searches.push_back(e.search);
            h->enumerations.splice(h->enumerations.end(), node);
            *out = e.number;
            return uint16_t(SM_OK);
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}

uint16_t SM_OVObjReadEnum(StoreConn conn, StoreHandle h, uint32_t enumeration, uint16_t buffer_size,
                          uint16_t* status, uint16_t* reserved, uint16_t* count,
                          uint16_t* entry_size, void* buffer) {
    uint16_t r = check_handle(conn, h, 0);
    if (r != SM_OK)
        return r;
    StoreEnumeration* e = find_enumeration(h, enumeration);
    if (!e)
        return SM_INVALID;
    uint16_t st = 2, n = 0;
    uint16_t size = e->mode == SM_ENUM_CHILDREN ? 4 : 12;
    // Outputs are set before the buffer is checked, so a call with a null or short buffer still
    // learns the entry size. It gets count 0 and no end bit, even after the search is exhausted.
    if (status)
        *status = st;
    if (reserved)
        *reserved = 0;
    if (count)
        *count = 0;
    if (entry_size)
        *entry_size = size;
    if (e->mode != SM_ENUM_CHILDREN && e->mode != SM_ENUM_SEARCH)
        return SM_NOT_DELETABLE;
    if (!buffer || buffer_size < size)
        return SM_OK;
    auto* out = static_cast<uint8_t*>(buffer);
    if (e->flags & SM_ENUM_END)
        st |= SM_ENUM_END;
    // Room is tested before reading, as a result fetched without space would be lost. With 12-byte
    // entries and a 30-byte buffer, 24 fits and 36 does not: two are stored. A buffer filled
    // exactly by the last entry ends the loop before the end is seen, so the end bit comes with
    // the next read.
    while (!(e->flags & SM_ENUM_END) && size_t(n + 1) * size <= buffer_size) {
        uint32_t first = 0, attribute = 0, index = 0;
        uint16_t s = OdbReadSearchResult(g_store->db, e->search, &first, &attribute, &index,
                                         nullptr, nullptr, nullptr, nullptr);
        if (s == ODB_NO_MORE) {
            e->flags |= SM_ENUM_END;
            st |= SM_ENUM_END;
            break;
        }
        if (s != ODB_OK) {
            // Entries stored before the failure stay in the buffer and are counted below.
            r = SM_SEARCH_FAILED;
            break;
        }
        uint8_t* p = out + size_t(n) * size;
        if (size == 4) {
            orvl::corekit::store_le32({p, 4}, 0, index);
        } else {
            orvl::corekit::store_le32({p, 4}, 0, first);
            orvl::corekit::store_le32({p, 8}, 4, attribute);
            orvl::corekit::store_le32({p, 12}, 8, index);
        }
        ++n;
    }
    if (status)
        *status = st;
    if (count)
        *count = n;
    return r;
}

uint16_t SM_OVObjEndEnum(StoreConn conn, StoreHandle h, uint32_t enumeration) {
    uint16_t r = check_handle(conn, h, 0);
    if (r != SM_OK)
        return r;
    StoreEnumeration* e = find_enumeration(h, enumeration);
    if (!e)
        return SM_INVALID;
    // Copied first, because remove_if destroys the record that `e` points to.
    OdbSearchHandle s = e->search;
    auto it = std::find(h->searches.begin(), h->searches.end(), s);
    if (it != h->searches.end())
        h->searches.erase(it);
    h->enumerations.remove_if(
        [enumeration](const StoreEnumeration& x) { return x.number == enumeration; });
    OdbEndSearch(g_store->db, s);
    return SM_OK;
}

} // extern "C"
