// Deleting a folder with everything below it. The folder is first moved
// out of sight under its default parent, and put back when a child can
// not be deleted.
#include "osglue/boundary.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/store_classes.h"

#include <new>

namespace orvl::vaultkeep {

namespace {

uint16_t delete_folder(StoreConn conn, StoreHandle folder, int depth);

uint16_t delete_children(ObjectId id, int depth) {
    std::vector<ObjectId> kids;
    if (!children_of(id, 0, &kids))
        return SM_SEARCH_FAILED;
    for (ObjectId kid : kids) {
        uint8_t cls = ObjIdClass(kid);
        if (cls != OBJ_CLASS_DOCUMENT && cls != OBJ_CLASS_FOLDER)
            continue;
        StoreHandle h = nullptr;
        uint8_t access = cls == OBJ_CLASS_DOCUMENT
                             ? SM_RIGHT_DELETE
                             : SM_RIGHT_WRITE | SM_RIGHT_DELETE | SM_RIGHT_SET_PARENT;
        uint16_t r = SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, kid, 0, access, 0xFF);
        if (r != SM_OK)
            return r;
        r = cls == OBJ_CLASS_DOCUMENT ? SM_OVObjDeleteObject(nullptr, h)
                                      : delete_folder(nullptr, h, depth + 1);
        SM_OVObjCloseObject(nullptr, h);
        if (r != SM_OK)
            return r;
    }
    return SM_OK;
}

// `conn` is the connection the folder's handle belongs to.
uint16_t delete_folder(StoreConn conn, StoreHandle folder, int depth) {
    if (depth > kMaxLevels)
        return SM_NO_PATH;
    const ObjectId id = folder->id;
    uint32_t former = 0;
    if (!read_u32(id, OVAID_PARENT_ID, 0, &former))
        former = 0;
    if (SM_OVObjSetParent(conn, folder, default_parent(id)) != SM_OK)
        return SM_DB_FAILURE;
    uint16_t r = delete_children(id, depth);
    if (r == SM_OK)
        r = SM_OVObjDeleteObject(conn, folder);
    if (r != SM_OK && former)
        SM_OVObjSetParent(conn, folder, former);
    return r;
}

} // namespace

} // namespace orvl::vaultkeep

using namespace orvl::vaultkeep;

extern "C" uint16_t OVObjDoDeleteFolder(StoreConn conn, StoreHandle folder) {
    uint16_t r = check_handle(conn, folder, 0);
    if (r != SM_OK)
        return r;
    return orvl::osglue::guarded([&]() -> uint16_t { return delete_folder(conn, folder, 0); },
                                 [] { return uint16_t(SM_NO_MEMORY); });
}
