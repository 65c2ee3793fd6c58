// Object sets (ids of a parent's children of one class) and attribute sets
// (keys of an attribute enumeration), grown as the server delivers them.
#include "dsa/internal.h"
#include "dsa/on_exit.h"

#include "corekit/byteorder.h"

using orvl::corekit::load_le32;

namespace orvl::dsa {
namespace {

// Entries added whenever a set is full, which also bounds one read: 64 ids of 4 bytes ask for 256
// bytes, 5 keys of 12 bytes for 60.
constexpr uint16_t kIdGrowth = 64;
constexpr uint16_t kKeyGrowth = 5;

// Reads an open enumeration to its end into the set, growing it by `growth`
// entries whenever it is full. Keys (12 bytes) when `keys`, else ids.
DsaResult read_all(ObjectHandle h, uint32_t enumeration, SetHandle* set, bool keys,
                   uint16_t growth) {
    const uint16_t entry = keys ? 12 : 4;
    DsaSet& pub = set->pub;
    std::vector<uint8_t> buffer;
    // The bound stops a server that keeps answering without entries and without the end flag.
    for (int guard = 0; guard < 100000; ++guard) {
        if (pub.count == pub.capacity) {
            // Count and capacity are 16-bit. Ids grow up to 65472 entries, as 64 more would make
            // 65536; keys can reach exactly 65535.
            if (uint32_t(pub.capacity) + growth > 0xFFFF)
                return DSAERR_OUT_OF_MEMORY;
            pub.capacity = uint16_t(pub.capacity + growth);
            if (keys)
                set->keys.resize(pub.capacity);
            else
                set->ids.resize(pub.capacity);
            // Resizing may move the storage, so the public pointer is set anew after each growth.
            pub.entries =
                keys ? static_cast<void*>(set->keys.data()) : static_cast<void*>(set->ids.data());
        }
        uint16_t room = uint16_t(pub.capacity - pub.count);
        buffer.assign(size_t(room) * entry, 0);
        uint16_t flags = 0;
        uint16_t n = 0;
        uint16_t size = 0;
        if (ck(NW_OVObjReadEnum(conn(), h, enumeration, uint16_t(buffer.size()), &flags, nullptr,
                                &n, &size, buffer.data())) != OBJ_OK)
            return DSAERR_DATABASE_FAULT;
        // More entries than there is room for would be written past the end of the vector. The
        // entry size is checked only when entries came.
        if (n > room || (n && size != entry))
            return DSAERR_DATABASE_FAULT;
        for (uint16_t i = 0; i < n; ++i) {
            const size_t at = size_t(i) * entry;
            if (keys)
                set->keys[pub.count + i] = OVENUM_ATTR_KEY{
                    // A key is three little-endian 32-bit words, at bytes 0, 4 and 8 of its entry.
                    load_le32(buffer, at), load_le32(buffer, at + 4), load_le32(buffer, at + 8)};
            else
                set->ids[pub.count + i] = load_le32(buffer, at);
        }
        pub.count = uint16_t(pub.count + n);
        // Tested after the entries are taken over, because the last of them may arrive together
        // with the flag.
        if (flags & OBJ_ENUM_END)
            return 0;
    }
    return DSAERR_DATABASE_FAULT;
}

// Builds the set without the connection check (internal walks run during
// a login too). On failure nothing is left behind.
DsaResult build(ObjectId object, bool keys, uint8_t cls, uint16_t search_mode, uint32_t attribute,
                uint32_t value, SetHandle** out) {
    SetHandle* set = make_handle<SetHandle>();
    if (!set)
        return DSAERR_OUT_OF_MEMORY;
    // The set is dropped unless it is handed out.
    OnExit drop([&] { drop_handle(&set->pub); });
    // find_handle is given this signature to look the set up; drop_handle sets it to 0 again.
    set->pub.signature = DSA_SIG_SET;
    ObjectHandle h = 0;
    if (open_by_id(object, OBJ_CLASS_ANY, 1, 12, &h) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    OnExit close([&] { close_handle(h); });
    uint32_t enumeration = 0;
    // Only a key enumeration uses the search mode, attribute and value; only a child enumeration
    // uses the class.
    uint16_t rc = keys
                      ? NW_OVObjBeginEnum(conn(), h, OBJ_ENUM_BY_KEY, 0, search_mode, attribute,
                                          value, &enumeration)
                      : NW_OVObjBeginEnum(conn(), h, OBJ_ENUM_CHILDREN, cls, 0, 0, 0, &enumeration);
    if (ck(rc) != OBJ_OK)
        return DSAERR_DATABASE_FAULT;
    DsaResult result = 0;
    {
        // The inner block ends the enumeration while its object handle is still open, on failure
        // and on success alike.
        OnExit end([&] { ck(NW_OVObjEndEnum(conn(), h, enumeration)); });
        result = read_all(h, enumeration, set, keys, keys ? kKeyGrowth : kIdGrowth);
    }
    if (result != 0)
        return result;
    // From here the set belongs to the caller, who must give it to drop_handle, directly or
    // through a release call.
    drop.dismiss();
    *out = set;
    return 0;
}

// Adds the connection check and the public outputs to build. The set pointer is cleared before
// anything can fail, so a caller never keeps an old one after an error; the count is optional.
DsaResult establish(ObjectId object, bool keys, uint8_t cls, uint16_t search_mode,
                    uint32_t attribute, uint32_t value, DsaSet** out, uint16_t* count) {
    if (!out)
        return DSAERR_INVALID_PARAMETER;
    *out = nullptr;
    if (DsaResult rc = check_connection())
        return rc;
    SetHandle* set = nullptr;
    if (DsaResult rc = build(object, keys, cls, search_mode, attribute, value, &set))
        return rc;
    if (count)
        *count = set->pub.count;
    *out = &set->pub;
    return 0;
}

} // namespace

// Builds a set, copies its ids and drops it, so the caller has nothing to release. The vector is
// replaced on success and left alone when the build fails.
DsaResult children_of(uint32_t cls, ObjectId parent, std::vector<uint32_t>* ids) {
    SetHandle* set = nullptr;
    if (DsaResult rc = build(parent, false, uint8_t(cls), 0, 0, 0, &set))
        return rc;
    OnExit drop([&] { drop_handle(&set->pub); });
    // The storage is as long as the capacity, not the count: 10 children sit in 64 entries, and
    // the 54 zeros behind them must not be copied.
    ids->assign(set->ids.begin(), set->ids.begin() + set->pub.count);
    return 0;
}

} // namespace orvl::dsa

using namespace orvl::dsa;

// The caller keeps the set until DsaReleaseSet.
extern "C" DsaResult DsaEstablishSet(uint32_t object_class, uint32_t parent_id,
                                     uint32_t /*reserved*/, DsaSet** out, uint16_t* count) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return establish(parent_id, false, uint8_t(object_class), 0, 0, 0, out, count);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetMember(DsaSet* set, uint16_t index, uint32_t* id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            SetHandle* h = find_handle<SetHandle>(set, DSA_SIG_SET);
            // Indexes run from 0 to count - 1. An attribute set has the same signature but fills
            // only its keys, so the empty id list is what refuses it here.
            if (!h || !id || index >= h->pub.count || h->ids.empty())
                return DSAERR_INVALID_PARAMETER;
            *id = h->ids[index];
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaReleaseSet(DsaSet* set) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!find_handle<SetHandle>(set, DSA_SIG_SET))
                return DSAERR_INVALID_PARAMETER;
            // Frees the block and its entries, so pointers taken from the set end with it.
            drop_handle(set);
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaEstablishAttributeSet(uint32_t object_id, uint16_t search_mode,
                                              uint32_t attribute, uint32_t value, DsaAttrSet** out,
                                              uint16_t* count) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            return establish(object_id, true, 0, search_mode, attribute, value, out, count);
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaGetAttribute(DsaAttrSet* set, uint16_t index, OVENUM_ATTR_KEY* key) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            SetHandle* h = find_handle<SetHandle>(set, DSA_SIG_SET);
            // The reverse of DsaGetMember: a set of ids has no keys and is refused.
            if (!h || !key || index >= h->pub.count || h->keys.empty())
                return DSAERR_INVALID_PARAMETER;
            *key = h->keys[index];
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Both kinds of set share one handle type and signature, so one release serves both.
extern "C" DsaResult DsaReleaseAttrSet(DsaAttrSet* set) {
    return orvl::dsa::guarded_call([&]() -> DsaResult { return DsaReleaseSet(set); },
                                   [] { return DSAERR_OUT_OF_MEMORY; });
}
