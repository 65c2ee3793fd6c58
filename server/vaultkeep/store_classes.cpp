// Default parents and allowed parent/child pairs of the object classes.
#include "vaultkeep/store_classes.h"

namespace orvl::vaultkeep {

// Settles which parent an object falls back to and which classes may nest, working from the class
// held in the id, with no database access. The root answers 0, which ends a climb up the parents,
// and classes without a case hang directly under the root.
ObjectId default_parent(ObjectId id) {
    switch (ObjIdClass(id)) {
    case OBJ_CLASS_DOCUMENT:
    case OBJ_CLASS_COPY_SOURCE:
        return OBJID_TEMP_FOLDER;
    case OBJ_CLASS_USER:
        return OBJID_ROOT;
    case OBJ_CLASS_FOLDER:
        // Folder ids up to OBJID_TRASH belong to the main user; later ones start under the holding
        // user, which is emptied at start.
        return id <= OBJID_TRASH ? OBJID_USER_MAIN : OBJID_USER_HOLD;
    case OBJ_CLASS_CONTACT:
    case OBJ_CLASS_GROUP:
        return ObjIdMake(OBJ_CLASS_ADDRESS_BOOK, 0x0F);
    case OBJ_CLASS_ADDRESS_BOOK:
        return OBJID_USER_HOLD;
    case OBJ_CLASS_LOG_ENTRY:
        return OBJID_EVENT_LOG;
    case OBJ_CLASS_ROOT:
        return 0;
    default:
        return OBJID_ROOT;
    }
}

// The pair is directional: a folder under a user passes, a user under a folder does not.
bool child_allowed(uint8_t parent, uint8_t child) {
    switch (parent) {
    case OBJ_CLASS_ROOT:
        return child == OBJ_CLASS_USER || child == OBJ_CLASS_PERMISSION ||
               child == OBJ_CLASS_DEVICE;
    case OBJ_CLASS_USER:
        return child == OBJ_CLASS_FOLDER || child == OBJ_CLASS_ADDRESS_BOOK;
    case OBJ_CLASS_FOLDER:
        return child == OBJ_CLASS_DOCUMENT || child == OBJ_CLASS_FOLDER ||
               child == OBJ_CLASS_COPY_SOURCE || child == OBJ_CLASS_LOG_ENTRY;
    case OBJ_CLASS_ADDRESS_BOOK:
        return child == OBJ_CLASS_CONTACT || child == OBJ_CLASS_GROUP;
    default:
        return false;
    }
}

} // namespace orvl::vaultkeep
