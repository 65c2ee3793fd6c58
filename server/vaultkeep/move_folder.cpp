// Moving a folder under a new parent, making its name unique there first
// when asked.
#include "osglue/boundary.h"
#include "vaultkeep/links_workers.h"

#include <new>

using namespace orvl::vaultkeep;

// Moves a folder by way of SM_OVObjSetParent and, when `rename` is set, gives it a name free under
// the new parent. The parent is then opened through retry_open and held until the name is written,
// so that another worker opening it the same way cannot pick that name meanwhile.
extern "C" uint16_t SM_OVObjMoveFolder(StoreConn conn, StoreHandle folder, uint32_t /*reserved*/,
                                       ObjectId parent, uint16_t rename, uint32_t /*reserved2*/) {
    StoreConnection* c = nullptr;
    if (!folder || !parent)
        return SM_INVALID;
    if (check_connection(conn, &c) != SM_OK)
        return SM_BAD_CONNECTION;
    uint16_t r = check_handle(conn, folder, 0);
    if (r != SM_OK)
        return r;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            char name[SM_NAME_SIZE] = {};
            if (!read_name(folder->id, name, sizeof name))
                return SM_INVALID;
            StoreHandle ph = nullptr;
            if (rename) {
                if (retry_open(parent, &ph) != SM_OK)
                    return SM_DB_FAILURE;
                // Changes only the local `name`; the stored one stays as it is if the move fails.
                r = OVObjAcquireUniqueChildName(nullptr, ph, name, 0, 1, SM_NAME_DIGITS, 1);
                if (r != SM_OK) {
                    SM_OVObjCloseObject(nullptr, ph);
                    return r;
                }
            }
            r = SM_OVObjSetParent(conn, folder, parent);
            if (r == SM_OK && rename) {
                // The move is already made here: a failed write reports an error but leaves the
                // folder under its new parent with its old name.
                if (!write_name(folder->id, name))
                    r = SM_DB_FAILURE;
                else
                    folder->state.fetch_or(ST_CHANGED | ST_ATTRS_WRITTEN);
            }
            if (ph)
                SM_OVObjCloseObject(nullptr, ph);
            return r;
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}
