// Named objects, their attribute cells, handles and notify callbacks.
#include "attrstash/attrstash.h"
#include "attrstash/stash_state.h"
#include "osglue/boundary.h"
#include "osglue/reserve.h"

#include <strings.h>

#include <cstring>
#include <new>

using namespace orvl::attrstash;
using orvl::osglue::guarded;
using orvl::osglue::reserve_one_more;

namespace orvl::attrstash {

corekit::SpreadSharedMutex g_lock;
std::unique_ptr<State> g_state;
int g_count = 0;

ASHandleRec_* find_handle(ASHandle h) {
    if (!g_state || !h)
        return nullptr;
    auto it = g_state->handles.find(h);
    if (it == g_state->handles.end() || it->second->tag != kHandleTag)
        return nullptr;
    return it->second.get();
}

HandleCall::HandleCall(ASHandle handle) : lock(g_lock) {
    if (!g_state)
        rc = AS_NOT_INITIALISED;
    else if (!(h = find_handle(handle)))
        rc = AS_BAD_ARGUMENT;
}

HandleRead::HandleRead(ASHandle handle) : lock(g_lock) {
    if (!g_state)
        rc = AS_NOT_INITIALISED;
    else if (!(h = find_handle(handle)))
        rc = AS_BAD_ARGUMENT;
}

namespace {

Cell* find_cell(Object& o, uint32_t id, uint32_t index) {
    auto it = o.by_key.find(cell_key(id, index));
    return it == o.by_key.end() ? nullptr : &*it->second;
}

// Puts the fresh cell first in place of the old one, if any. The cell and
// its index entry are made before the object changes: running out of memory
// leaves it as it was.
void replace_cell(Object& o, Cell fresh) {
    const uint64_t key = cell_key(fresh.id, fresh.index);
    std::list<Cell> made_cell;
    made_cell.push_back(std::move(fresh));
    auto [slot, made] = o.by_key.try_emplace(key);
    if (!made)
        o.cells.erase(slot->second);
    o.cells.splice(o.cells.begin(), made_cell);
    slot->second = o.cells.begin();
}

using Listeners = std::vector<std::pair<std::shared_ptr<ASHandleRec_>, ASNotifyCallback>>;

// Room for the object's listeners, made before the object changes so that
// collecting them afterwards cannot fail. Without listeners nothing is
// allocated.
void reserve_listeners(const Object& o, Listeners* out) {
    size_t n = 0;
    for (const auto& h : o.handles)
        n += h->callback != nullptr;
    out->reserve(n);
}

// The handles of the object that have a callback, taken under the lock into
// the room reserve_listeners made.
void collect_listeners(Object& o, Listeners* out) {
    for (const auto& h : o.handles)
        if (h->callback)
            out->emplace_back(h, h->callback);
}

// Runs the callbacks after the lock is released. The records stay alive
// through the shared pointers; a handle closed meanwhile is skipped.
void notify(const Listeners& listeners, uint32_t id, uint32_t index, uint16_t reason) {
    for (const auto& [h, cb] : listeners)
        if (h->open.load())
            cb(h.get(), id, index, reason);
}

uint16_t put_value(ASHandle handle, uint32_t id, uint32_t index, uint8_t type, uint16_t length,
                   const void* value, bool create_only) {
    uint16_t result = AS_OK;
    Listeners listeners;
    {
        const HandleCall call(handle);
        if (call.rc)
            return call.rc;
        if (!value)
            return AS_BAD_ARGUMENT;
        Object& o = *call.h->object;
        // Without room for the listener list the write is not made.
        reserve_listeners(o, &listeners);
        Cell* c = find_cell(o, id, index);
        if (c && create_only) {
            result = AS_EXISTS;
        } else if (c && c->capacity >= length) {
            std::memcpy(c->value.get(), value, length);
            c->type = type;
            c->length = length;
        } else {
            // The new cell is made in full before the old one goes, so that
            // running out of memory leaves the old value in place. The
            // listeners hear of the write whatever its result.
            result = guarded(
                [&] {
                    Cell fresh;
                    fresh.id = id;
                    fresh.index = index;
                    fresh.type = type;
                    fresh.capacity = length;
                    fresh.length = length;
                    fresh.value.reset(new uint8_t[length ? length : 1]);
                    std::memcpy(fresh.value.get(), value, length);
                    replace_cell(o, std::move(fresh));
                    return uint16_t(AS_OK);
                },
                [] { return uint16_t(AS_NO_MEMORY); });
        }
        collect_listeners(o, &listeners);
    }
    notify(listeners, id, index, AS_NOTIFY_WRITE);
    return result;
}

// Opens a handle on the object `name`, made when it is new. Everything that
// allocates comes before the store changes.
uint16_t open_object(const char* name, ASHandle* out) {
    std::lock_guard<orvl::corekit::SpreadSharedMutex> g(g_lock);
    if (!g_state)
        return AS_NOT_INITIALISED;
    if (!name || !out || std::strlen(name) > AS_NAME_MAX)
        return AS_BAD_ARGUMENT;
    std::shared_ptr<Object> obj;
    for (const auto& o : g_state->objects)
        if (strcasecmp(o->name.c_str(), name) == 0)
            obj = o;
    const bool made = !obj;
    if (made) {
        obj = std::make_shared<Object>();
        obj->name = name;
        reserve_one_more(g_state->objects);
    }
    auto h = std::make_shared<ASHandleRec_>();
    h->object = obj;
    reserve_one_more(obj->handles);
    g_state->handles.emplace(h.get(), h);
    // Room was made above: nothing below allocates.
    obj->handles.push_back(h);
    if (made) {
        obj->number = g_state->next_object++;
        g_state->objects.push_back(obj);
    }
    *out = h.get();
    return AS_OK;
}

uint16_t delete_attribute(ASHandle handle, uint32_t id, uint32_t index) {
    Listeners listeners;
    {
        const HandleCall call(handle);
        if (call.rc)
            return call.rc;
        Object& o = *call.h->object;
        // A delete answers no out-of-memory code: without room for the
        // listener list it still deletes, and no one is told.
        const bool can_notify = guarded(
            [&] {
                reserve_listeners(o, &listeners);
                return true;
            },
            [] { return false; });
        auto it = o.by_key.find(cell_key(id, index));
        if (it != o.by_key.end()) {
            o.cells.erase(it->second);
            o.by_key.erase(it);
        }
        if (can_notify)
            collect_listeners(o, &listeners);
    }
    notify(listeners, id, index, AS_NOTIFY_DELETE);
    return AS_OK;
}

} // namespace
} // namespace orvl::attrstash

extern "C" {

uint16_t ASInitialize(void) {
    return guarded(
        []() -> uint16_t {
            std::lock_guard<orvl::corekit::SpreadSharedMutex> g(g_lock);
            if (g_count == 0) {
                auto s = std::make_unique<State>();
                s->slots_sync = std::make_shared<SlotSync>();
                s->slots_sync->sem = SemCreate(AS_ENUM_SLOTS);
                s->slots_sync->mutex = MutexCreate();
                if (!s->slots_sync->sem || !s->slots_sync->mutex)
                    return AS_SYNC_FAILED;
                for (int i = 0; i < AS_ENUM_SLOTS; ++i)
                    SemSignal(s->slots_sync->sem);
                g_state = std::move(s);
            }
            ++g_count;
            return AS_OK;
        },
        [] { return uint16_t(AS_SYNC_FAILED); });
}

uint16_t ASShutdown(void) {
    std::unique_ptr<State> old;
    {
        std::lock_guard<orvl::corekit::SpreadSharedMutex> g(g_lock);
        if (g_count == 0)
            return AS_NOT_INITIALISED;
        if (--g_count > 0)
            return AS_OK;
        old = std::move(g_state);
        // Handles still open die with the store; their records and the
        // objects refer to each other, so the links are cut first.
        for (auto& [p, h] : old->handles) {
            h->open = false;
            h->tag = 0;
            h->enums.clear(); // the slots go with the store
        }
        for (auto& o : old->objects)
            o->handles.clear();
    }
    // A begin waiting for a slot is woken; it finds the store stopped and
    // passes the wake-up on to the next waiter. The semaphore lives until
    // the last of them has let go.
    SemSignal(old->slots_sync->sem);
    return AS_OK;
}

uint16_t ASOpenObject(const char* name, ASHandle* out) {
    if (out)
        *out = nullptr;
    return guarded([&] { return open_object(name, out); }, [] { return uint16_t(AS_NO_MEMORY); });
}

uint16_t ASCloseObject(ASHandle handle) {
    std::shared_ptr<ASHandleRec_> keep; // the record outlives the lock
    const HandleCall call(handle);
    if (call.rc)
        return call.rc;
    ASHandleRec_* h = call.h;
    end_enums(*h);
    keep = g_state->handles[h];
    g_state->handles.erase(h);
    h->open = false;
    h->tag = 0;
    Object& o = *h->object;
    std::erase_if(o.handles, [h](const std::shared_ptr<ASHandleRec_>& x) { return x.get() == h; });
    if (o.handles.empty())
        std::erase_if(g_state->objects,
                      [&o](const std::shared_ptr<Object>& x) { return x.get() == &o; });
    return AS_OK;
}

uint16_t ASWriteAttribute(ASHandle handle, uint32_t id, uint32_t index, uint8_t type,
                          uint16_t length, const void* value) {
    return guarded([&] { return put_value(handle, id, index, type, length, value, false); },
                   [] { return uint16_t(AS_NO_MEMORY); });
}

uint16_t ASCreateAttribute(ASHandle handle, uint32_t id, uint32_t index, uint8_t type,
                           uint16_t length, const void* value) {
    return guarded([&] { return put_value(handle, id, index, type, length, value, true); },
                   [] { return uint16_t(AS_NO_MEMORY); });
}

uint16_t ASReadAttribute(ASHandle handle, uint32_t id, uint32_t index, uint16_t buffer_length,
                         uint8_t* type, uint16_t* length, void* buffer) {
    const HandleRead call(handle);
    if (call.rc)
        return call.rc;
    if (!buffer)
        return AS_BAD_ARGUMENT;
    Cell* c = find_cell(*call.h->object, id, index);
    if (!c)
        return AS_NOT_FOUND;
    if (type)
        *type = c->type;
    if (length)
        *length = c->length;
    if (c->length > buffer_length) {
        if (c->type != 4)
            return AS_BUFFER_TOO_SMALL;
        std::memcpy(buffer, c->value.get(), buffer_length);
        return AS_OK;
    }
    std::memcpy(buffer, c->value.get(), c->length);
    return AS_OK;
}

uint16_t ASDeleteAttribute(ASHandle handle, uint32_t id, uint32_t index) {
    return delete_attribute(handle, id, index); // allocates only under its own guard
}

uint16_t ASSetNotifyCallback(ASHandle handle, ASNotifyCallback callback) {
    const HandleCall call(handle);
    if (call.rc)
        return call.rc;
    call.h->callback = callback;
    return AS_OK;
}

} // extern "C"
