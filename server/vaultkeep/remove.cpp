// Removing objects: data files or directory, the parent's entry and every
// attribute value; and whole subtrees, children first.
#include "signalhub/signalhub.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/store_classes.h"
#include "vaultkeep/store_internal.h"

#include <unistd.h>

#include <cerrno>
#include <new>

namespace orvl::vaultkeep {

namespace {

// The database out of memory is the removal's: thrown, so that the batch
// rolls back and the call answers SM_NO_MEMORY.
uint16_t no_memory_check(uint16_t odb) {
    if (odb == ODB_NO_MEMORY)
        throw std::bad_alloc();
    return odb;
}

// Every attribute key of the object, or of one attribute (`attribute` != 0).
bool list_keys(ObjectId id, uint32_t attribute, std::vector<std::pair<uint32_t, uint32_t>>* out) {
    OdbSearchHandle s = 0;
    uint16_t r = no_memory_check(OdbBeginSearch(
        g_store->db, id, attribute, 0, attribute ? ODB_COND_ALL_INDEXES : ODB_COND_ALL_VALUES, &s));
    if (r != ODB_OK && r != ODB_NO_MORE)
        return false;
    struct EndSearch {
        OdbSearchHandle s;
        ~EndSearch() { OdbEndSearch(g_store->db, s); }
    } end{s};
    uint32_t a, i;
    while (r == ODB_OK &&
           (r = no_memory_check(OdbReadSearchResult(g_store->db, s, nullptr, &a, &i, nullptr,
                                                    nullptr, nullptr, nullptr))) == ODB_OK)
        out->emplace_back(a, i);
    return true;
}

uint16_t remove_data(ObjectId id) {
    uint8_t cls = ObjIdClass(id);
    if (!is_data_class(cls) && !is_directory_class(cls))
        return SM_OK;
    std::string path;
    if (form_path(id, 0, true, false, &path) != SM_OK)
        return SM_OK; // no data place: nothing to remove
    if (is_directory_class(cls)) {
        if (rmdir(path.c_str()) != 0 && errno != ENOENT)
            return SM_REMOVE_FAILED;
        return SM_OK;
    }
    // The compound document with its linked page files, then whatever is
    // left of it and any working files beside it.
    delete_compound(path);
    std::string base = path.substr(0, path.size() - 4);
    uint16_t r = SM_OK;
    for (const char* ext : {".qcd", ".tif", ".thm", ".ano", ".imp", ".dat", ".tmp"})
        if (unlink((base + ext).c_str()) != 0 && errno != ENOENT)
            r = SM_NOT_DELETABLE;
    remove_working_files(base);
    return r;
}

uint16_t remove_one(ObjectId id, bool signal) {
    uint16_t r = remove_data(id);
    if (r != SM_OK)
        return r;
    uint32_t parent = 0;
    bool has_parent = read_u32(id, OVAID_PARENT_ID, 0, &parent) && parent;
    std::vector<ObjectId> anc =
        signal && has_parent ? ancestors_of(parent) : std::vector<ObjectId>{};
    {
        // The entry under the parent and the values go together.
        AttrBatch batch;
        if (has_parent) {
            uint16_t d = no_memory_check(OdbDelete(g_store->db, parent, OVAID_CHILDREN, id));
            if (d != ODB_OK && d != ODB_NOT_FOUND)
                return SM_LINK_FAILED;
        }
        std::vector<std::pair<uint32_t, uint32_t>> keys;
        if (!list_keys(id, 0, &keys))
            return SM_REMOVE_FAILED;
        for (const auto& [a, i] : keys)
            if (no_memory_check(OdbDelete(g_store->db, id, a, i)) != ODB_OK)
                return SM_REMOVE_FAILED;
        if (batch.end() != ODB_OK)
            return SM_REMOVE_FAILED;
    }
    if (signal && has_parent) {
        // The object is gone: an event lost for want of memory does not
        // bring it back.
        const uint16_t o = EMOpenObject(parent, uint16_t(anc.size()), anc.data());
        if (o == EM_NO_MEMORY)
            return SM_OK;
        if (o != EM_OK)
            return SM_EVENT_FAILED;
        uint16_t e = EMSignalEventChildIndirect(parent, ObjIdClass(id));
        uint16_t c = EMCloseObject(parent);
        if ((c != EM_OK && c != EM_NO_MEMORY) || (e != EM_OK && e != EM_NO_MEMORY))
            return SM_EVENT_FAILED;
    }
    return SM_OK;
}

uint16_t remove_tree(ObjectId id, int depth) {
    if (depth > kMaxLevels)
        return SM_REMOVE_FAILED;
    std::vector<std::pair<uint32_t, uint32_t>> children;
    if (!list_keys(id, OVAID_CHILDREN, &children))
        return SM_SEARCH_FAILED;
    uint16_t first = SM_OK;
    for (const auto& [a, child] : children) {
        uint16_t r = remove_tree(child, depth + 1);
        if (r != SM_OK && first == SM_OK)
            first = r;
    }
    uint16_t r = remove_one(id, false);
    return first != SM_OK ? first : r;
}

} // namespace

uint16_t remove_object(ObjectId id) {
    return remove_one(id, true);
}

uint16_t remove_subtree(ObjectId id) {
    return remove_tree(id, 0);
}

} // namespace orvl::vaultkeep
