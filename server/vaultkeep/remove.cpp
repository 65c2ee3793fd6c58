// Removing objects: data files or directory, the parent's entry and every
// attribute value; and whole subtrees, children first.
#include "osglue/boundary.h"
#include "signalhub/signalhub.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/store_classes.h"
#include "vaultkeep/store_internal.h"

#include <unistd.h>

#include <cerrno>
#include <new>

namespace orvl::vaultkeep {

namespace {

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

// The object's own directory goes first: removing it is the check that it
// is empty, and an empty directory is made again when needed. A data
// object's compound document is named in `*files` for remove_files().
uint16_t remove_directory(ObjectId id, std::string* files) {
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
    *files = std::move(path);
    return SM_OK;
}

// The compound document with its linked page files, then whatever is left
// of it and any working files beside it.
uint16_t remove_files(const std::string& qcd) {
    delete_compound(qcd);
    std::string base = qcd.substr(0, qcd.size() - 4);
    uint16_t r = SM_OK;
    for (const char* ext : {".qcd", ".tif", ".thm", ".ano", ".imp", ".dat", ".tmp"})
        if (unlink((base + ext).c_str()) != 0 && errno != ENOENT)
            r = SM_NOT_DELETABLE;
    remove_working_files(base);
    return r;
}

uint16_t remove_one(ObjectId id, bool signal) {
    std::string files;
    uint16_t r = remove_directory(id, &files);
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
    // The records are gone: the data files follow. What cannot be removed
    // (memory running out included) the start's sweep of the data tree
    // takes later.
    const uint16_t removed = files.empty() ? uint16_t(SM_OK)
                                           : osglue::guarded([&] { return remove_files(files); },
                                                             [] { return uint16_t(SM_OK); });
    if (signal && has_parent) {
        // The object is gone: an event lost for want of memory does not
        // bring it back.
        const uint16_t o = EMOpenObject(parent, uint16_t(anc.size()), anc.data());
        if (o == EM_NO_MEMORY)
            return removed;
        if (o != EM_OK)
            return SM_EVENT_FAILED;
        uint16_t e = EMSignalEventChildIndirect(parent, ObjIdClass(id));
        uint16_t c = EMCloseObject(parent);
        if ((c != EM_OK && c != EM_NO_MEMORY) || (e != EM_OK && e != EM_NO_MEMORY))
            return SM_EVENT_FAILED;
    }
    return removed;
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
