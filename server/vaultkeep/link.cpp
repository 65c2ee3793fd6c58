// Linking an object under a parent: the parent and children attributes,
// the object's data moving with it, and the events of both parents.
#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "signalhub/signalhub.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/store_classes.h"
#include "vaultkeep/store_internal.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>

namespace orvl::vaultkeep {

namespace {

// Tells registrations on the children of `parent` (ancestors `anc`) that a
// child of the class came or went. The link is made by then: an event
// manager out of memory loses the event, not the link.
uint16_t signal_parent(ObjectId parent, const std::vector<ObjectId>& anc, uint8_t child_class) {
    const uint16_t o = EMOpenObject(parent, uint16_t(anc.size()), anc.data());
    if (o != EM_OK)
        return o == EM_NO_MEMORY ? uint16_t(SM_OK) : uint16_t(SM_EVENT_FAILED);
    const uint16_t r = EMSignalEventChildIndirect(parent, child_class);
    const uint16_t c = EMCloseObject(parent);
    if ((r != EM_OK && r != EM_NO_MEMORY) || (c != EM_OK && c != EM_NO_MEMORY))
        return SM_EVENT_FAILED;
    return SM_OK;
}

bool read_parent(ObjectId id, uint32_t* parent) {
    uint8_t type = 0;
    uint16_t len = 0;
    uint8_t b[4];
    const uint16_t r = OdbRead(g_store->db, id, OVAID_PARENT_ID, 0, sizeof b, &type, &len, b);
    no_memory_check(r);
    if (r != ODB_OK || type != OV_TYPE_DWORD || len != 4)
        return false;
    *parent = corekit::load_le32(b);
    return true;
}

bool write_link(ObjectId id, uint32_t attribute, uint32_t index, uint32_t v) {
    uint8_t b[4];
    corekit::store_le32(b, 0, v);
    const uint16_t r = OdbWrite(g_store->db, id, attribute, index, OV_TYPE_DWORD, 4, b);
    no_memory_check(r);
    return r == ODB_OK;
}

bool path_exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

} // namespace

namespace {

// The data that moves with a link: the compound document (with the page
// files linked beside it) or the folder's directory with everything in it.
struct DataMove {
    std::string from, to;
    bool compound = false;
    bool scratch = false; // from the temporary folder
};

uint16_t link_records(ObjectId child, ObjectId parent, std::vector<ObjectId>* former_anc,
                      ObjectId* former, DataMove* move) {
    uint8_t cls = ObjIdClass(child);
    std::string old_path;
    if (read_parent(child, former) && *former) {
        if (*former == parent)
            return SM_OK;
        if (is_data_class(cls) || cls == OBJ_CLASS_FOLDER) {
            std::string p;
            if (form_path(child, 0, true, false, &p) == SM_OK && path_exists(p))
                old_path = p;
        }
        uint16_t d = OdbDelete(g_store->db, *former, OVAID_CHILDREN, child);
        no_memory_check(d);
        if (d != ODB_OK && d != ODB_NOT_FOUND)
            return SM_LINK_FAILED;
    }
    *former_anc = *former ? ancestors_of(*former) : std::vector<ObjectId>{};
    if (!write_link(child, OVAID_PARENT_ID, 0, parent) ||
        !write_link(parent, OVAID_CHILDREN, child, 0))
        return SM_LINK_FAILED;
    // Default parents come into being on first use.
    uint32_t grand = 0;
    if (parent != OBJID_ROOT && !read_parent(parent, &grand)) {
        uint16_t r = link_object(parent, default_parent(parent));
        if (r != SM_OK)
            return r;
    }
    if (!old_path.empty()) {
        // The new place is formed from the changed records; the data moves
        // once they are committed.
        if (form_path(child, 0, true, true, &move->to) != SM_OK)
            return SM_LINK_FAILED;
        move->from = old_path;
        move->compound = is_data_class(cls);
        move->scratch = *former == OBJID_TEMP_FOLDER;
    }
    return SM_OK;
}

// 0, or the move's failure (19, or 5 when memory ran out).
uint16_t move_data(const DataMove& m) {
    if (m.compound)
        return move_compound(m.from, m.to, m.scratch);
    return std::rename(m.from.c_str(), m.to.c_str()) == 0 ? uint16_t(SM_OK)
                                                          : uint16_t(SM_DB_FAILURE);
}

// Puts the records of a committed link back: `child` under `former` again.
void unlink_records(ObjectId child, ObjectId parent, ObjectId former) {
    AttrBatch batch;
    if (OdbDelete(g_store->db, parent, OVAID_CHILDREN, child) != ODB_OK ||
        !write_link(child, OVAID_PARENT_ID, 0, former) ||
        !write_link(former, OVAID_CHILDREN, child, 0))
        return;
    batch.end();
}

} // namespace

uint16_t link_object(ObjectId child, ObjectId parent) {
    if (parent == 0)
        return SM_OK;
    uint8_t cls = ObjIdClass(child);
    if (!child_allowed(ObjIdClass(parent), cls))
        return SM_LINK_FAILED;
    const std::vector<ObjectId> anc = ancestors_of(parent);
    std::vector<ObjectId> former_anc;
    ObjectId former = 0;
    DataMove move;
    {
        // The records change together: a failure part way, running out of
        // memory included, leaves the object linked where it was.
        AttrBatch batch;
        uint16_t r = link_records(child, parent, &former_anc, &former, &move);
        if (r != SM_OK)
            return r;
        // Ended with a commit even when nothing changed: a batch of the
        // caller's that holds this one stays whole.
        if (batch.end() != ODB_OK)
            return SM_LINK_FAILED;
        if (former == parent)
            return SM_OK;
    }
    // The data follows the committed records; when it cannot, the records
    // go back to where the data still is.
    if (!move.from.empty()) {
        const uint16_t m = move_data(move);
        if (m != SM_OK) {
            osglue::guarded([&] { unlink_records(child, parent, former); }, [] {});
            return m;
        }
    }
    uint16_t r = signal_parent(former, former_anc, cls);
    uint16_t s = signal_parent(parent, anc, cls);
    return r != SM_OK ? r : s;
}

} // namespace orvl::vaultkeep
