// Paths of objects in the data tree below the database root.
#include "vaultkeep/store_classes.h"
#include "vaultkeep/store_internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace orvl::vaultkeep {

namespace {

// Turns an object id into its file path: the parents are followed up to the root, then the chain
// is written from the root down, one part a level. Users and folders become directories, while a
// data object can only be the last part and gets an extension from its type. When asked, each
// directory is made before the next part is added, so a parent exists before its child.
const char* extension(uint32_t type, bool compound) {
    if (compound)
        return ".qcd";
    switch (type) {
    case 0:
        return ".tmp";
    case 128:
        return ".thm";
    case 256:
        return ".ano";
    case 512:
        return ".imp";
    default:
        // A single bit from 0x10000 to 0x400000 gives .dat; 0x30000 & 0x2FFFF leaves 0x20000, so
        // that type gives .tif.
        return type >= 0x10000 && type <= 0x400000 && (type & (type - 1)) == 0 ? ".dat" : ".tif";
    }
}

} // namespace

uint16_t form_path(ObjectId id, uint32_t type, bool compound, bool make_dirs, std::string* out) {
    // The chain from the object up to the root; default parents stand in
    // where an object has no parent of its own.
    std::vector<ObjectId> chain{id};
    ObjectId cur = id;
    while (cur != OBJID_ROOT) {
        uint32_t parent = 0;
        if (!read_u32(cur, OVAID_PARENT_ID, 0, &parent) || parent == 0)
            parent = default_parent(cur);
        // The limit on levels also ends the walk when parents form a loop.
        if (parent == 0 || chain.size() > kMaxLevels)
            return SM_NO_PATH;
        chain.push_back(parent);
        cur = parent;
    }
    std::string path = g_store->root;
    for (size_t i = chain.size(); i-- > 0;) {
        ObjectId o = chain[i];
        uint8_t cls = ObjIdClass(o);
        char part[16];
        bool dir = true;
        if (o == OBJID_ROOT) {
            std::snprintf(part, sizeof part, "Root");
        } else if (cls == OBJ_CLASS_USER || cls == OBJ_CLASS_FOLDER) {
            // Folder serial 0x1a2b gives _f001a2b.
            std::snprintf(part, sizeof part, "_%c%6.6x", cls == OBJ_CLASS_USER ? 'u' : 'f',
                          ObjIdSerial(o));
        } else if (is_data_class(cls) && i == 0) {
            std::snprintf(part, sizeof part, "_%c%6.6x", cls == OBJ_CLASS_DOCUMENT ? 'j' : 'd',
                          ObjIdSerial(o));
            dir = false;
        } else {
            return SM_NO_PATH;
        }
        path += part;
        if (dir) {
            path += "/";
            if (make_dirs && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
                return SM_NO_PATH;
        } else {
            path += extension(type, compound);
        }
    }
    // The path of a directory is returned without its closing slash.
    if (path.back() == '/')
        path.pop_back();
    *out = std::move(path);
    return SM_OK;
}

} // namespace orvl::vaultkeep
