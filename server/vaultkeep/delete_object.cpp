// Deleting an object through its handle: a job's source documents, the
// object's data, its entry under its parent and its attributes.
#include "osglue/boundary.h"
#include "signalhub/signalhub.h"
#include "vaultkeep/links_workers.h"
#include "vaultkeep/store_classes.h"

#include <new>

namespace orvl::vaultkeep {

namespace {

// Deletes the document a job owns alone (index 0 of 6507).
uint16_t delete_own_source(ObjectId doc) {
    StoreHandle h = nullptr;
    uint16_t r = SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, doc, 0, SM_RIGHT_DELETE,
                                    SM_RIGHT_SET_PARENT);
    if (r != SM_OK)
        return r;
    r = SM_OVObjDeleteObject(nullptr, h);
    SM_OVObjCloseObject(nullptr, h);
    return r;
}

// Counts down the jobs sharing a document (index 1 of 6507); the last one
// deletes it.
uint16_t release_shared_source(ObjectId doc) {
    StoreHandle h = nullptr;
    uint16_t r =
        SM_OVObjOpenObject(nullptr, &h, SM_OPEN_BY_ID, 0, doc, 0,
                           SM_RIGHT_READ | SM_RIGHT_WRITE | SM_RIGHT_DELETE, SM_RIGHT_SET_PARENT);
    if (r != SM_OK)
        return r;
    uint32_t count = 0;
    if (!read_u32(doc, OVAID_SHARE_COUNT, 0, &count))
        r = SM_DB_FAILURE;
    else if (count <= 1)
        r = SM_OVObjDeleteObject(nullptr, h);
    else if (!write_u32(doc, OVAID_SHARE_COUNT, 0, count - 1))
        r = SM_DB_FAILURE;
    else
        h->state.fetch_or(ST_CHANGED | ST_ATTRS_WRITTEN);
    SM_OVObjCloseObject(nullptr, h);
    return r;
}

} // namespace

uint16_t delete_through(StoreHandle h) {
    const ObjectId id = h->id;
    const uint8_t cls = ObjIdClass(id);
    if (is_directory_class(cls)) {
        // A folder never vanishes under children still linked to it, even
        // when its directory is empty.
        std::vector<ObjectId> kids;
        if (!children_of(id, 0, &kids))
            return SM_SEARCH_FAILED;
        if (!kids.empty())
            return SM_REMOVE_FAILED;
    }
    uint32_t own = 0, shared = 0;
    if (cls == OBJ_CLASS_DOCUMENT && read_u32(id, OVAID_JOB_SOURCES, 0, &own) &&
        read_u32(id, OVAID_JOB_SOURCES, 1, &shared)) {
        uint16_t r;
        if (own && (r = delete_own_source(own)) != SM_OK)
            return r;
        if (shared && (r = release_shared_source(shared)) != SM_OK)
            return r;
    }
    uint16_t r = remove_object(id);
    if (r == SM_OK)
        h->state.fetch_or(ST_CHANGED | ST_DELETED);
    return r;
}

} // namespace orvl::vaultkeep

using namespace orvl::vaultkeep;

extern "C" uint16_t SM_OVObjDeleteObject(StoreConn conn, StoreHandle h) {
    uint16_t r = check_handle(conn, h, SM_RIGHT_DELETE);
    if (r != SM_OK)
        return r;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            const ObjectId id = h->id;
            bool registered = false;
            if (h->access & (SM_RIGHT_WRITE | SM_RIGHT_DELETE | SM_RIGHT_SET_PARENT)) {
                std::vector<ObjectId> anc = ancestors_of(id);
                const uint16_t e = EMOpenObject(id, uint16_t(anc.size()), anc.data());
                if (e != EM_OK)
                    return e == EM_NO_MEMORY ? uint16_t(SM_NO_MEMORY) : uint16_t(SM_EVENT_FAILED);
                registered = true;
            }
            r = delete_through(h);
            if (registered) {
                uint16_t st = h->state.load();
                // Once the work is done, an event lost for want of memory
                // does not undo it.
                const uint16_t sig =
                    (st & ST_CHANGED) ? EMSignalEvent(id, event_kinds(st)) : uint16_t(EM_OK);
                const uint16_t c = EMCloseObject(id);
                if ((sig != EM_OK && sig != EM_NO_MEMORY) || (c != EM_OK && c != EM_NO_MEMORY))
                    r = r == SM_OK ? uint16_t(SM_EVENT_FAILED) : r;
            }
            return r;
        },
        [] { return uint16_t(SM_NO_MEMORY); });
}
