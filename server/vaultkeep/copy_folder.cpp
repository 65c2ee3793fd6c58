// Copying a folder with its documents and folders: the copy is built under
// the holding user and moved under its destination only when complete.
#include "osglue/boundary.h"
#include "vaultkeep/links_workers.h"

#include <cstring>
#include <new>

namespace orvl::vaultkeep {

namespace {

// Copies a folder tree depth first, working by object ids. copy_folder makes one new folder, gives
// it attributes, lets copy_children fill it and then moves it below its parent; copy_children
// calls back into copy_folder for each subfolder, with the new folder as the parent. A failure
// after a folder is made discards that folder's tree, and the error passes up so that the levels
// above discard theirs.
bool copy_folder_attributes(ObjectId from, ObjectId to, ObjectId creator) {
    bool ok = true;
    for (uint32_t a : {uint32_t(OVAID_GIVEN_NAME), uint32_t(OVAID_FOLDER_TYPE),
                       uint32_t(OVAID_CREATION_DATE_TIME)}) {
        RawValue v;
        // An attribute the source lacks is skipped without failing; a failed write stops the
        // remaining ones.
        if (ok && read_raw(from, a, 0, &v))
            ok = write_raw(to, a, 0, v);
    }
    char user[256] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    // Creator name and id are written as a pair from one origin: the given user if its name reads
    // as a string, else the source folder.
    if (creator &&
        OdbRead(g_store->db, creator, OVAID_USER_NOS_NAME, 0, sizeof user - 1, &type, &len, user) ==
            ODB_OK &&
        type == OV_TYPE_STRING) {
        // The read is limited to 255 bytes of a zeroed 256, so the name is terminated; "anna"
        // gives n = 4 and is stored with length 5, its zero included.
        size_t n = strnlen(user, sizeof user - 1);
        ok = ok &&
             OdbWrite(g_store->db, to, OVAID_CREATOR, 0, OV_TYPE_STRING, uint16_t(n + 1), user) ==
                 ODB_OK &&
             write_u32(to, OVAID_CREATOR_ID, 0, creator);
    } else {
        for (uint32_t a : {uint32_t(OVAID_CREATOR), uint32_t(OVAID_CREATOR_ID)}) {
            RawValue v;
            if (ok && read_raw(from, a, 0, &v))
                ok = write_raw(to, a, 0, v);
        }
    }
    return ok && write_now(to, OVAID_MODIFY_DATE_TIME);
}

uint16_t copy_folder(ObjectId source, ObjectId creator, ObjectId parent, int depth, ObjectId* out);

// Copies every document and folder below `source` into `target`; the
// first failure ends the walk.
uint16_t copy_children(ObjectId source, ObjectId creator, ObjectId target, int depth) {
    // The ids are collected before the first copy is made, so the walk does not follow changes
    // made during it.
    std::vector<ObjectId> kids;
    if (!children_of(source, 0, &kids))
        return SM_SEARCH_FAILED;
    for (ObjectId kid : kids) {
        uint8_t cls = ObjIdClass(kid);
        if (cls != OBJ_CLASS_DOCUMENT && cls != OBJ_CLASS_FOLDER)
            continue;
        StoreHandle h = nullptr;
        uint16_t r = SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, kid, 0, SM_RIGHT_READ, 0);
        if (r != SM_OK)
            return r;
        ObjectId made = 0;
        if (cls == OBJ_CLASS_DOCUMENT)
            r = copy_document_of(h, creator, target, 3, &made);
        else
            r = copy_folder(kid, creator, target, depth + 1, &made);
        // Closed before the result is tested, so a failed copy does not leave the child's handle
        // open.
        SM_OVObjCloseObject(nullptr, h);
        if (r != SM_OK)
            return r;
    }
    return SM_OK;
}

void discard_tree(ObjectId id) {
    // The subtree is removed only while the store lock is held; without the lock it stays, and the
    // caller is not told.
    StoreLock lock;
    if (lock.ok())
        remove_subtree(id);
}

uint16_t copy_folder(ObjectId source, ObjectId creator, ObjectId parent, int depth, ObjectId* out) {
    // The top folder has depth 0 and each level adds 1. Testing before anything is made leaves
    // nothing to discard.
    if (depth > kMaxLevels)
        return SM_NO_PATH;
    StoreHandle nh = nullptr;
    if (SM_OVObjOpenObject(nullptr, &nh, SM_OPEN_NEW, OBJ_CLASS_FOLDER, 0, 0, 0xFF, 0) != SM_OK)
        return SM_COPY_FAILED;
    // The id outlives the handle, which is closed before the children are copied; discarding and
    // reopening both need it.
    ObjectId made = nh->id;
    bool ok = copy_folder_attributes(source, made, creator);
    nh->state.fetch_or(ST_CHANGED | ST_ATTRS_WRITTEN);
    SM_OVObjCloseObject(nullptr, nh);
    // Failed attributes skip the children altogether. Any error from below, such as SM_NO_PATH, is
    // answered as SM_DB_FAILURE here.
    if (!ok || copy_children(source, creator, made, depth) != SM_OK) {
        discard_tree(made);
        return SM_DB_FAILURE;
    }
    uint16_t r = SM_OVObjOpenObject(
        nullptr, &nh, SM_OPEN_BY_ID, 0, made, 0,
        SM_RIGHT_READ | SM_RIGHT_WRITE | SM_RIGHT_DELETE | SM_RIGHT_SET_PARENT, 0xFF);
    if (r == SM_OK) {
        // For an inner folder, parent is the new folder one level up, itself not yet moved.
        r = SM_OVObjMoveFolder(nullptr, nh, 0, parent, 1, 0);
        SM_OVObjCloseObject(nullptr, nh);
    }
    // Covers both a failed reopening and a failed move.
    if (r != SM_OK) {
        discard_tree(made);
        return r;
    }
    *out = made;
    return SM_OK;
}

} // namespace

} // namespace orvl::vaultkeep

using namespace orvl::vaultkeep;

extern "C" uint16_t OVObjDoCopyFolder(StoreConn conn, StoreHandle source, ObjectId creator,
                                      ObjectId parent, ObjectId* out) {
    if (!source)
        return SM_INVALID;
    uint16_t r = check_handle(conn, source, 0);
    if (r != SM_OK)
        return r;
    return OVObjDoCopyFolderOfId(conn, source->id, creator, parent, out);
}

uint16_t OVObjDoCopyFolderOfId(StoreConn conn, ObjectId source, ObjectId creator, ObjectId parent,
                               ObjectId* out) {
    StoreConnection* c = nullptr;
    if (!source || !parent)
        return SM_INVALID;
    // Checked here as well, since this call can be entered with an id and no handle.
    if (check_connection(conn, &c) != SM_OK)
        return SM_BAD_CONNECTION;
    // The copy works by ids from here: it opens what it reads itself.
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            ObjectId id = 0;
            uint16_t r = copy_folder(source, creator, parent, 0, &id);
            // The caller's out may be null and is written only on success.
            if (r == SM_OK && out)
                *out = id;
            return r;
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}
