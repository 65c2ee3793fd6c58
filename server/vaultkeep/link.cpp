// Linking an object under a parent: the parent and children attributes,
// the object's data moving with it, and the events of both parents.
#include "signalhub/signalhub.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/store_classes.h"
#include "vaultkeep/store_internal.h"

#include <sys/stat.h>

#include <cstdio>

namespace orvl::vaultkeep {

namespace {

// Tells registrations on the children of `parent` that a child of the
// class came or went.
uint16_t signal_parent(ObjectId parent, uint8_t child_class) {
    std::vector<ObjectId> anc = parent ? ancestors_of(parent) : std::vector<ObjectId>{};
    if (EMOpenObject(parent, uint16_t(anc.size()), anc.data()) != EM_OK)
        return SM_EVENT_FAILED;
    uint16_t r = EMSignalEventChildIndirect(parent, child_class);
    if (EMCloseObject(parent) != EM_OK || r != EM_OK)
        return SM_EVENT_FAILED;
    return SM_OK;
}

bool path_exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

} // namespace

uint16_t link_object(ObjectId child, ObjectId parent) {
    if (parent == 0)
        return SM_OK;
    uint8_t cls = ObjIdClass(child);
    if (!child_allowed(ObjIdClass(parent), cls))
        return SM_LINK_FAILED;
    uint32_t former = 0;
    std::string old_path;
    if (read_u32(child, OVAID_PARENT_ID, 0, &former) && former) {
        if (former == parent)
            return SM_OK;
        if (is_data_class(cls) || cls == OBJ_CLASS_FOLDER) {
            std::string p;
            if (form_path(child, 0, true, false, &p) == SM_OK && path_exists(p))
                old_path = p;
        }
        uint16_t d = OdbDelete(g_store->db, former, OVAID_CHILDREN, child);
        if (d != ODB_OK && d != ODB_NOT_FOUND)
            return SM_LINK_FAILED;
    }
    uint16_t r = signal_parent(former, cls);
    if (r != SM_OK)
        return r;
    if (!write_u32(child, OVAID_PARENT_ID, 0, parent) ||
        !write_u32(parent, OVAID_CHILDREN, child, 0))
        return SM_LINK_FAILED;
    if (!old_path.empty()) {
        // The compound document (or the folder's directory with everything
        // in it) moves to the place of the new parent.
        std::string new_path;
        if (form_path(child, 0, true, true, &new_path) != SM_OK)
            return SM_LINK_FAILED;
        if (is_data_class(cls)) {
            // The page files linked beside the document move with it.
            uint16_t m = move_compound(old_path, new_path, former == OBJID_TEMP_FOLDER);
            if (m != SM_OK)
                return m;
        } else if (std::rename(old_path.c_str(), new_path.c_str()) != 0) {
            return SM_DB_FAILURE;
        }
    }
    if ((r = signal_parent(parent, cls)) != SM_OK)
        return r;
    // Default parents come into being on first use.
    uint32_t grand = 0;
    if (parent != OBJID_ROOT && !read_u32(parent, OVAID_PARENT_ID, 0, &grand))
        return link_object(parent, default_parent(parent));
    return SM_OK;
}

} // namespace orvl::vaultkeep
