// Enumerations of an object's attribute keys over the 20 shared slots.
#include "attrstash/attrstash.h"
#include "attrstash/stash_state.h"
#include "corekit/byteorder.h"
#include "osglue/boundary.h"
#include "osglue/mutexguard.h"
#include "osglue/reserve.h"

#include <algorithm>
#include <memory>
#include <span>

using namespace orvl::attrstash;
using orvl::osglue::guarded;

namespace orvl::attrstash {

// Lists an object's attribute keys page by page from a snapshot taken at the start, so later
// writes do not show in a running enumeration. A begin takes one count of the shared semaphore,
// fills one of the 20 slots and hangs a record on the handle. Reads move the slot's cursor, and
// ending the enumeration or closing the handle empties the slot and gives the count back. Slots
// and records are touched only under the store's lock, which callers of the release functions must
// already hold. A released record has slot -1, so releasing it again does nothing.
void release_slot(ASEnumRec_& e) {
    if (g_state && e.slot >= 0) {
        Slot& s = g_state->slots[e.slot];
        s = Slot();
        SemSignal(g_state->slots_sync->sem);
    }
    e.slot = -1;
}

// The records hold the slot numbers, so the slots are given back before the records go.
void end_enums(ASHandleRec_& h) {
    for (auto& e : h.enums)
        release_slot(*e);
    h.enums.clear();
}

namespace {

// Applies to the semaphore and then again to the mutex, so the two waits together can last 120000
// ms.
constexpr int kSlotWaitMs = 60000;

// The handle's enumeration record e, or null.
ASEnumRec_* find_enum(ASHandleRec_* h, ASEnum e) {
    // The caller's value is only compared, not dereferenced, so a stale one or one from another
    // handle is simply not found.
    for (const auto& x : h->enums)
        if (x.get() == e)
            return x.get();
    return nullptr;
}

// The open enumeration en of the call's handle: AS_OK with *e set, or the
// answer for a store not started or an unknown handle or enumeration.
uint16_t find_open_enum(const HandleCall& call, ASEnum en, ASEnumRec_** e) {
    if (call.rc)
        return call.rc;
    *e = find_enum(call.h, en);
    // The record stays valid only while the caller's HandleCall holds the lock.
    return *e ? AS_OK : AS_BAD_ARGUMENT;
}

} // namespace
} // namespace orvl::attrstash

extern "C" {

// Arguments are checked before the wait, so that a bad call is answered at once. The lock is then
// dropped, and what was learned about the handle must be established again afterwards.
uint16_t ASObjBeginEnum(ASHandle handle, uint8_t type, uint32_t value, uint32_t caller,
                        uint32_t id_filter, uint32_t index_filter, ASEnum* out) {
    std::shared_ptr<SlotSync> sync;
    {
        const HandleCall call(handle);
        if (call.rc)
            return call.rc;
        if (!out)
            return AS_BAD_ARGUMENT;
        *out = nullptr;
        if (type == 1)
            return AS_ENUM_TYPE_1;
        if (type != 2)
            return AS_BAD_ARGUMENT;
        // This reference keeps the semaphore and mutex alive if the store is shut down during the
        // wait.
        sync = g_state->slots_sync;
    }
    const SysSemaphore sem = sync->sem;
    const SysMutex smx = sync->mutex;
    // A slot may take a while to come free: wait without the store's lock.
    if (SemTake(sem, kSlotWaitMs) != 0)
        return AS_SLOT_TIMEOUT;
    const orvl::osglue::MutexGuard slot_guard(smx, kSlotWaitMs);
    if (!slot_guard.ok()) {
        // The count was already taken; keeping it would leave one slot fewer for later begins.
        SemSignal(sem);
        return AS_SLOT_TIMEOUT;
    }
    // From here on a failure sets result instead of returning, so that it reaches the signal at
    // the end of the block.
    uint16_t result = AS_OK;
    {
        std::lock_guard<orvl::corekit::SpreadSharedMutex> g(g_lock);
        // A shutdown and new start during the wait makes another SlotSync. A count taken from the
        // old semaphore must not pay for a slot in the new store.
        const bool same_store = g_state && g_state->slots_sync == sync;
        ASHandleRec_* h = same_store ? find_handle(handle) : nullptr;
        int slot = -1;
        if (h) {
            for (int i = 0; i < AS_ENUM_SLOTS && slot < 0; ++i) {
                // The search wraps round: with next_slot 18 it tries 18, 19, 0, 1 and so on up to
                // 17.
                int n = (g_state->next_slot + i) % AS_ENUM_SLOTS;
                if (!g_state->slots[n].in_use)
                    slot = n;
            }
        }
        if (!h) {
            // With a store running, the handle was closed during the wait or belongs to an earlier
            // store.
            result = g_state ? AS_BAD_ARGUMENT : AS_NOT_INITIALISED;
        } else if (slot < 0) {
            result = AS_NO_SLOT;
        } else {
            // The record and the snapshot are made before the slot is filled;
            // without memory for them the slot goes back, answered 14.
            std::unique_ptr<ASEnumRec_> e;
            std::vector<EnumEntry> snap;
            const bool made = guarded(
                [&] {
                    // Attributes with id 0 are left out even when the filter is 0.
                    e = std::make_unique<ASEnumRec_>();
                    // Cells are newest first; the snapshot lists them oldest first.
                    for (const Cell& c : h->object->cells)
                        if (c.id != 0 && (id_filter == 0 || c.id == id_filter))
                            snap.push_back({h->object->number, c.id, c.index});
                    orvl::osglue::reserve_one_more(h->enums);
                    return true;
                },
                [] { return false; });
            if (!made) {
                result = AS_SNAPSHOT_FAILED;
            } else {
                // A write that outgrew its cell made a new one at the front, so that attribute is
                // listed as the newest.
                std::reverse(snap.begin(), snap.end());
                Slot& s = g_state->slots[slot];
                s.in_use = true;
                s.id_filter = id_filter;
                s.index_filter = index_filter;
                s.caller = caller;
                s.snapshot = std::move(snap);
                s.cursor = 0;
                e->type = type;
                e->value = value;
                e->id_filter = id_filter;
                e->index_filter = index_filter;
                e->slot = slot;
                // With nothing to list, the first read that has room for an entry reports the end
                // with count 0.
                e->ended = s.snapshot.empty();
                g_state->next_slot = (slot + 1) % AS_ENUM_SLOTS;
                *out = e.get();
                h->enums.push_back(std::move(e)); // room reserved above: does not throw
            }
        }
        // The slot is given back; after a stop, the wake-up is passed on.
        if (result != AS_OK)
            SemSignal(sem);
    }
    return result;
}

// Each read goes on where the last one stopped. With 5 keys and a 30-byte buffer, the reads give
// 2, 2 and 1 entries, with flags 2, 2 and 3; a further read gives count 0 and flags 3.
uint16_t ASObjReadEnum(ASHandle handle, ASEnum en, uint16_t buffer_length, uint16_t* flags,
                       uint16_t* reserved, uint16_t* count, uint16_t* entry_size, void* buffer) {
    const HandleCall call(handle);
    ASEnumRec_* e;
    if (uint16_t rc = find_open_enum(call, en, &e))
        return rc;
    uint16_t size = e->type == 2 ? 12 : e->type == 1 ? 4 : 0;
    if (size == 0)
        return AS_NO_SLOT;
    uint16_t f = 2, n = 0;
    Slot& s = g_state->slots[e->slot];
    // A null buffer skips the loop: the answer is AS_OK with count 0 and the entry size, and the
    // cursor stays put.
    const std::span<uint8_t> out(static_cast<uint8_t*>(buffer), buffer ? buffer_length : 0);
    // Room is checked before the cursor moves, so an entry that does not fit waits for the next
    // read.
    while (buffer && uint32_t(n + 1) * size <= buffer_length) {
        if (e->ended) {
            f |= 1;
            break;
        }
        if (s.cursor >= s.snapshot.size()) {
            e->ended = true;
            f |= 1;
            break;
        }
        const EnumEntry& x = s.snapshot[s.cursor++];
        const size_t at = size_t(n) * size;
        if (size == 12) {
            orvl::corekit::store_le32(out, at, x.object);
            orvl::corekit::store_le32(out, at + 4, x.id);
            orvl::corekit::store_le32(out, at + 8, x.index);
        } else {
            orvl::corekit::store_le32(out, at, x.index);
        }
        ++n;
        // Checked after each entry, so the end is reported together with the last one.
        if (s.cursor >= s.snapshot.size()) {
            e->ended = true;
            f |= 1;
        }
    }
    if (flags)
        *flags = f;
    if (reserved)
        *reserved = 0;
    if (count)
        *count = n;
    if (entry_size)
        *entry_size = size;
    return AS_OK;
}

uint16_t ASObjEndEnum(ASHandle handle, ASEnum en) {
    const HandleCall call(handle);
    ASEnumRec_* e;
    if (uint16_t rc = find_open_enum(call, en, &e))
        return rc;
    // Needs the slot number in the record, so it comes before the erase that frees the record.
    release_slot(*e);
    std::erase_if(call.h->enums,
                  [e](const std::unique_ptr<ASEnumRec_>& x) { return x.get() == e; });
    return AS_OK;
}

} // extern "C"
