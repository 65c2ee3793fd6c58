// The handle table. One lock guards the table's creation, its users and every
// slot, so a handle deleted by one thread is never reported live to another.
#include "corekit/handletable.h"

#include "osglue/boundary.h"

#include <mutex>
#include <vector>

namespace {

// Keeps parameters in a fixed array in which a handle's number decides its slot, so checking or
// deleting looks at one slot and only the search by parameter scans. Each slot stores the full
// handle number, which tells a live handle from an older one that used the same slot.
// InitializeHandleFuncs has to come first; without a table the other calls return 0 or do nothing.
constexpr uint16_t kSlots = 4096;

struct Slot {
    uint32_t handle; // 0 = free
    uint32_t parameter;
};

struct Table {
    std::vector<Slot> slots; // empty while no user holds the table
    uint16_t size = 0;
    uint16_t live = 0;
    uint32_t last = 0;
    uint16_t users = 0;
};

// Allocated once and never freed, so it stays usable while static objects are destroyed at exit.
std::mutex& table_lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

Table& table() {
    static Table* t = new Table;
    return *t;
}

// Needs a nonzero handle and an existing table, since size 0 would divide by zero. Handles 1 and
// 4097 both give slot 0.
uint32_t slot_of(const Table& t, uint32_t handle) {
    return (handle - 1) % t.size;
}

} // namespace

extern "C" {

int InitializeHandleFuncs(uint16_t reserved) {
    (void)reserved; // every size request gives the standard 4096 slots
    std::lock_guard lk(table_lock());
    Table& t = table();
    // Refuses the call, as one more user would wrap the count to 0.
    if (t.users == UINT16_MAX)
        return 0;
    if (t.users == 0) {
        // On failure the user count is still 0, so a later call tries again.
        if (!orvl::osglue::guarded(
                [&] {
                    t.slots.assign(kSlots, Slot{0, 0});
                    return true;
                },
                [] { return false; }))
            return 0;
        t.size = kSlots;
        t.live = 0;
        t.last = 0;
    }
    ++t.users;
    return 1;
}

void ShutdownHandleFuncs(void) {
    std::lock_guard lk(table_lock());
    Table& t = table();
    if (t.users == 0)
        return;
    if (--t.users == 0) {
        // Swapping with an empty vector gives the memory back, which clear() need not do.
        std::vector<Slot>().swap(t.slots);
        t.size = 0;
        t.live = 0;
    }
}

uint32_t NewHandle(uint32_t parameter) {
    std::lock_guard lk(table_lock());
    Table& t = table();
    // The live count guarantees a free slot, without which the search below would never end.
    if (t.slots.empty() || t.live >= t.size)
        return 0;
    uint32_t candidate = t.last;
    do {
        // Skips 0 on wrap-around, because 0 marks a free slot and a failed call.
        candidate = candidate == UINT32_MAX ? 1 : candidate + 1;
    } while (t.slots[slot_of(t, candidate)].handle != 0);
    t.slots[slot_of(t, candidate)] = Slot{candidate, parameter};
    ++t.live;
    t.last = candidate;
    return candidate;
}

uint32_t CheckHandle(uint32_t handle) {
    std::lock_guard lk(table_lock());
    const Table& t = table();
    if (t.slots.empty() || handle == 0)
        return 0;
    const Slot& s = t.slots[slot_of(t, handle)];
    return s.handle == handle ? s.parameter : 0;
}

uint32_t DeleteHandle(uint32_t handle) {
    std::lock_guard lk(table_lock());
    Table& t = table();
    if (t.slots.empty() || handle == 0)
        return 0;
    Slot& s = t.slots[slot_of(t, handle)];
    // A stale number must not free the newer handle in its slot.
    if (s.handle != handle)
        return 0;
    uint32_t parameter = s.parameter;
    s = Slot{0, 0};
    --t.live;
    return parameter;
}

uint32_t GetHandleByParam(uint32_t parameter) {
    std::lock_guard lk(table_lock());
    const Table& t = table();
    if (t.slots.empty())
        return 0;
    // Free slots hold parameter 0, hence the extra test on the handle.
    for (uint16_t i = 0; i < t.size; ++i)
        if (t.slots[i].handle != 0 && t.slots[i].parameter == parameter)
            return t.slots[i].handle;
    return 0;
}

} // extern "C"
