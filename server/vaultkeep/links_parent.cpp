// Setting and reading the parent of an object.
#include "osglue/boundary.h"
#include "signalhub/signalhub.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/store_classes.h"

using namespace orvl::vaultkeep;

namespace {

// An object linked under itself or under one of its own descendants would
// leave the tree, and its subtree with it.
bool creates_cycle(ObjectId id, ObjectId parent) {
    if (parent == id)
        return true;
    for (ObjectId a : ancestors_of(parent))
        if (a == id)
            return true;
    return false;
}

} // namespace

extern "C" {

uint16_t SM_OVObjSetParent(StoreConn conn, StoreHandle h, ObjectId parent) {
    uint16_t r = check_handle(conn, h, SM_RIGHT_SET_PARENT);
    if (r != SM_OK)
        return r;
    return orvl::osglue::guarded(
        [&] {
            {
                StoreLock lock;
                if (!lock.ok())
                    return uint16_t(SM_DB_FAILURE);
                r = creates_cycle(h->id, parent) ? uint16_t(SM_LINK_FAILED)
                                                 : link_object(h->id, parent);
            }
            if (r != SM_OK)
                return r;
            // The link is made: from here running out of memory loses the
            // event manager's view of the ancestors, not the link.
            const uint16_t e = orvl::osglue::guarded(
                [&] {
                    std::vector<ObjectId> anc = ancestors_of(h->id);
                    return EMChangeAncestors(h->id, uint16_t(anc.size()), anc.data());
                },
                [] { return uint16_t(EM_NO_MEMORY); });
            if (e != EM_OK && e != EM_NO_MEMORY)
                return uint16_t(SM_EVENT_FAILED);
            h->state.fetch_or(ST_CHANGED);
            return uint16_t(SM_OK);
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}

uint16_t SM_OVObjGetParent(StoreConn conn, StoreHandle h, ObjectId* parent) {
    uint16_t r = check_handle(conn, h, 0);
    if (r != SM_OK)
        return r;
    if (!parent)
        return SM_INVALID;
    return orvl::osglue::guarded(
        [&] {
            uint32_t p = 0;
            if (!read_u32(h->id, OVAID_PARENT_ID, 0, &p))
                p = default_parent(h->id);
            *parent = p;
            return uint16_t(SM_OK);
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}

} // extern "C"
