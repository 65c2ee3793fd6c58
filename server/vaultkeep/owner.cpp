// The user an object belongs to, read up its parent chain in one call.
#include "osglue/boundary.h"
#include "vaultkeep/store_classes.h"
#include "vaultkeep/store_internal.h"

using namespace orvl::vaultkeep;

extern "C" {

uint16_t SM_OVObjGetOwner(StoreConn conn, ObjectId id, ObjectId* owner) {
    StoreConnection* c = nullptr;
    if (!g_store || check_connection(conn, &c) != SM_OK)
        return SM_BAD_CONNECTION;
    if (!owner)
        return SM_INVALID;
    *owner = 0;
    // Every link is read from the database as it stands now: a parent that
    // a move changed a moment ago is the new one, whoever moved it.
    return orvl::osglue::guarded(
        [&] {
            ObjectId cur = id;
            for (int level = 0; level <= kMaxLevels; ++level) {
                if (ObjIdClass(cur) == OBJ_CLASS_USER) {
                    *owner = cur;
                    return uint16_t(SM_OK);
                }
                uint32_t parent = 0;
                if (!read_u32(cur, OVAID_PARENT_ID, 0, &parent))
                    parent = default_parent(cur);
                if (parent == 0 || parent == cur)
                    return uint16_t(SM_OK);
                cur = parent;
            }
            return uint16_t(SM_OK);
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}

} // extern "C"
