// Object classes as the store sees them: default parents, allowed
// parent/child pairs and the data-tree component of each class.
#pragma once

#include "remoteobj/objids.h"

namespace orvl::vaultkeep {

// The parent an object hangs under when it has none of its own (0 for the root).
ObjectId default_parent(ObjectId id);

// True when objects of class `child` may be linked under class `parent`.
bool child_allowed(uint8_t parent, uint8_t child);

// Classes 3 and 7 hold data files; 5, 6 and the root are directories.
inline bool is_data_class(uint8_t c) {
    return c == OBJ_CLASS_DOCUMENT || c == OBJ_CLASS_COPY_SOURCE;
}
inline bool is_directory_class(uint8_t c) {
    return c == OBJ_CLASS_USER || c == OBJ_CLASS_FOLDER || c == OBJ_CLASS_ROOT;
}

} // namespace orvl::vaultkeep
