// Opening and closing objects: new ids, the open-conflict rule, linking
// under the default parent, and the change event sent at close.
#include "osglue/boundary.h"
#include "signalhub/signalhub.h"
#include "vaultkeep/store_classes.h"
#include "vaultkeep/store_internal.h"

#include <optional>

namespace orvl::vaultkeep {

uint16_t new_object_id(uint8_t cls, ObjectId* out) {
    StoreLock lock;
    if (!lock.ok())
        return SM_DB_FAILURE;
    uint32_t next = 0;
    if (!read_u32(OBJID_ROOT, OVAID_NEXT_ID, 0, &next))
        next = SM_FIRST_SERIAL;
    uint16_t r = SM_OK;
    // The serial has 24 bits; an exhausted counter makes no more ids.
    if (next > 0x00FFFFFFu || !write_u32(OBJID_ROOT, OVAID_NEXT_ID, 0, next + 1))
        r = SM_DB_FAILURE;
    else
        *out = ObjIdMake(cls, next);
    return r;
}

uint32_t event_kinds(uint16_t state) {
    uint32_t kind = 0;
    if (state & ST_DELETED)
        kind |= SM_EVENT_DELETED;
    if (state & ST_ATTRS_WRITTEN)
        kind |= SM_EVENT_ATTRIBUTES;
    if (state & ST_PAGES_WRITTEN)
        kind |= SM_EVENT_PAGE_DATA;
    if (state & ST_ANNOTATIONS_WRITTEN)
        kind |= SM_EVENT_ANNOTATIONS;
    return kind;
}

uint16_t close_record(StoreConnection* conn, StoreObject* obj) {
    Store* s = g_store;
    uint16_t result = SM_OK;
    // An open data context is ended (a write committed) before the change
    // event goes out, so that whoever the event wakes finds the new data.
    end_data_context(obj);
    uint16_t st = obj->state.load();
    if (st & ST_REGISTERED) {
        uint16_t signalled = EM_OK;
        if (st & ST_CHANGED) {
            signalled = EMSignalEvent(obj->id, event_kinds(st));
            obj->state.fetch_and(
                uint16_t(~(ST_ATTRS_WRITTEN | ST_PAGES_WRITTEN | ST_ANNOTATIONS_WRITTEN)));
        }
        // The event manager lets the object go whatever the signal gave.
        const uint16_t closed = EMCloseObject(obj->id);
        if (signalled == EM_NO_MEMORY)
            result = SM_NO_MEMORY;
        else if (signalled != EM_OK || closed != EM_OK)
            result = SM_EVENT_FAILED;
    }
    for (OdbSearchHandle search : obj->searches)
        OdbEndSearch(s->db, search);
    obj->searches.clear();
    StoreLock lock(-1);
    s->live_objects.erase(obj);
    obj->tag = 0;
    conn->objects.remove_if(
        [obj](const std::unique_ptr<StoreObject>& x) { return x.get() == obj; });
    return result;
}

namespace {

// Another client's open of the same object whose rights collide with ours.
bool conflicts(ObjectId id, uint8_t access, uint8_t deny, bool with_client, uint32_t client) {
    for (const auto& c : g_store->connections)
        for (const auto& o : c->objects) {
            if (o->id != id)
                continue;
            if (with_client && o->client == client)
                continue;
            if ((access & o->deny) || (deny & o->access))
                return true;
        }
    return false;
}

// A new object that holds no attribute yet still exists while the handle
// that created it is open and has not deleted it.
bool held_open(ObjectId id) {
    for (const auto& c : g_store->connections)
        for (const auto& o : c->objects)
            if (o->id == id && o->created && !(o->state.load() & ST_DELETED))
                return true;
    return false;
}

uint16_t open_object(StoreConn conn, StoreHandle* out, uint16_t mode, uint8_t cls, ObjectId id,
                     uint8_t access, uint8_t deny, bool with_client, uint32_t client) {
    StoreConnection* c = nullptr;
    if (!g_store)
        return SM_BAD_CONNECTION;
    if (check_connection(conn, &c) != SM_OK)
        return SM_BAD_CONNECTION;
    if (!out)
        return SM_INVALID;
    *out = nullptr;
    if (mode == SM_OPEN_NEW) {
        uint16_t r = new_object_id(cls, &id);
        if (r != SM_OK)
            return r;
    } else if (mode != SM_OPEN_BY_ID) {
        return SM_INVALID;
    }

    std::optional<StoreLock> lock(std::in_place);
    if (!lock->ok())
        return SM_DB_FAILURE;
    // Only well-known objects (serials below the first the counter gives)
    // open whether or not they hold anything yet. Any other id opened for a
    // client, or for writing, must name an object that the store holds or
    // that an open handle made and has not deleted: a client's id that was
    // deleted or never given opens nothing, and a write-open could
    // otherwise bring into being an object whose serial a later new object
    // takes. The server's own parts may still look at an absent object.
    if (mode == SM_OPEN_BY_ID && ObjIdSerial(id) >= SM_FIRST_SERIAL &&
        (with_client || (access & SM_RIGHT_WRITE)) && !held_open(id) && !object_exists(id))
        return SM_INVALID;
    if (conflicts(id, access, deny, with_client, client))
        return SM_BUSY;
    auto rec = std::make_unique<StoreObject>();
    rec->conn = c;
    rec->id = id;
    rec->access = access;
    rec->deny = deny;
    rec->client = with_client ? client : 0;
    rec->with_client = with_client;
    rec->created = mode == SM_OPEN_NEW;
    StoreObject* obj = rec.get();
    c->objects.push_back(std::move(rec));
    // From here every failure, running out of memory included, closes the
    // record again: no handle stays open that the caller never received.
    try {
        g_store->live_objects.insert(obj);
    } catch (...) {
        c->objects.pop_back();
        throw;
    }
    try {
        uint16_t r = SM_OK;
        uint32_t parent = 0;
        if ((access & SM_RIGHT_WRITE) && !read_u32(id, OVAID_PARENT_ID, 0, &parent))
            r = link_object(id, default_parent(id));
        lock.reset();
        if (r == SM_OK && (access & (SM_RIGHT_WRITE | SM_RIGHT_DELETE | SM_RIGHT_SET_PARENT))) {
            std::vector<ObjectId> anc = ancestors_of(id);
            const uint16_t e = EMOpenObject(id, uint16_t(anc.size()), anc.data());
            if (e == EM_OK)
                obj->state.fetch_or(ST_REGISTERED);
            else
                r = e == EM_NO_MEMORY ? uint16_t(SM_NO_MEMORY) : uint16_t(SM_EVENT_FAILED);
        }
        if (r != SM_OK) {
            close_record(c, obj);
            return r;
        }
    } catch (...) {
        close_record(c, obj);
        throw;
    }
    *out = obj;
    return SM_OK;
}

} // namespace
} // namespace orvl::vaultkeep

using namespace orvl::vaultkeep;

extern "C" {

uint16_t SM_OVObjOpenObject(StoreConn conn, StoreHandle* out, uint16_t mode, uint8_t cls,
                            ObjectId id, uint32_t /*reserved*/, uint8_t access, uint8_t deny) {
    return orvl::osglue::guarded(
        [&] { return open_object(conn, out, mode, cls, id, access, deny, false, 0); },
        [] { return uint16_t(SM_NO_MEMORY); });
}

uint16_t SM_OVObjOpenObjectWithIP(StoreConn conn, StoreHandle* out, uint16_t mode, uint8_t cls,
                                  ObjectId id, uint32_t /*reserved*/, uint8_t access, uint8_t deny,
                                  uint32_t client) {
    return orvl::osglue::guarded(
        [&] { return open_object(conn, out, mode, cls, id, access, deny, true, client); },
        [] { return uint16_t(SM_NO_MEMORY); });
}

uint16_t SM_OVObjCloseObject(StoreConn conn, StoreHandle h) {
    uint16_t r = check_handle(conn, h, 0);
    if (r != SM_OK)
        return r;
    return close_record(h->conn, h);
}

} // extern "C"
