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

// A link made inside a caller's write batch: its data moves, and its
// parents hear of it, once the outermost batch has committed.
struct PendingLink {
    DataMove move;
    ObjectId child = 0, parent = 0, former = 0;
    std::vector<ObjectId> anc, former_anc;
    uint8_t cls = 0;
};

// This thread's caller batches (they nest) and the links made inside them.
thread_local int t_caller_batches = 0;
thread_local std::vector<PendingLink> t_pending;

// Where the data at `p` lies while the pending links have not moved it: the
// moves undone from the last one back.
std::string present_place(std::string p) {
    for (auto it = t_pending.rbegin(); it != t_pending.rend(); ++it) {
        const std::string& to = it->move.to;
        if (to.empty())
            continue;
        if (p == to)
            p = it->move.from;
        else if (p.size() > to.size() && p.compare(0, to.size(), to) == 0 && p[to.size()] == '/')
            p = it->move.from + p.substr(to.size());
    }
    return p;
}

// Whether the object's data is at `p` once the pending moves are made.
bool data_exists(const std::string& p) {
    return path_exists(t_pending.empty() ? p : present_place(p));
}

} // namespace

namespace {

uint16_t link_records(ObjectId child, ObjectId parent, std::vector<ObjectId>* former_anc,
                      ObjectId* former, DataMove* move) {
    uint8_t cls = ObjIdClass(child);
    std::string old_path;
    if (read_parent(child, former) && *former) {
        if (*former == parent)
            return SM_OK;
        if (is_data_class(cls) || cls == OBJ_CLASS_FOLDER) {
            std::string p;
            if (form_path(child, 0, true, false, &p) == SM_OK && data_exists(p))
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

// The data follows the committed records (when it cannot, the records go
// back to where the data still is), then both parents hear of the link.
uint16_t finish_link(const DataMove& move, ObjectId child, ObjectId parent, ObjectId former,
                     const std::vector<ObjectId>& anc, const std::vector<ObjectId>& former_anc,
                     uint8_t cls) {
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
    // Inside a caller's batch the records are committed only at its
    // outermost end: the data and the events wait for it.
    if (t_caller_batches > 0) {
        t_pending.push_back(
            PendingLink{std::move(move), child, parent, former, anc, std::move(former_anc), cls});
        return SM_OK;
    }
    return finish_link(move, child, parent, former, anc, former_anc, cls);
}

void begin_caller_batch() {
    ++t_caller_batches;
}

uint16_t end_caller_batch(bool committed) {
    if (t_caller_batches > 0 && --t_caller_batches > 0)
        return SM_OK;
    std::vector<PendingLink> pending;
    pending.swap(t_pending);
    if (!committed)
        return SM_OK; // the records went back: nothing moved
    StoreLock lock;
    if (!lock.ok())
        return SM_DB_FAILURE;
    uint16_t r = SM_OK;
    for (const PendingLink& p : pending) {
        const uint16_t f =
            finish_link(p.move, p.child, p.parent, p.former, p.anc, p.former_anc, p.cls);
        if (r == SM_OK)
            r = f;
    }
    return r;
}

} // namespace orvl::vaultkeep
