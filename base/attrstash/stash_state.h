// Inside the attribute store: objects, cells, handles, enumeration slots.
#pragma once

#include "attrstash/attrstash.h"
#include "corekit/spreadlock.h"
#include "osglue/syssync.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct ASHandleRec_;

namespace orvl::attrstash {

constexpr uint16_t kHandleTag = 0x6158;

struct Cell {
    uint32_t id = 0;
    uint32_t index = 0;
    uint8_t type = 0;
    uint16_t capacity = 0;
    uint16_t length = 0;
    std::unique_ptr<uint8_t[]> value;
};

struct Object {
    std::string name;
    uint32_t number = 0;   // the object word of enumeration entries
    std::list<Cell> cells; // newest first
    // Each cell by id and index: a read finds its cell without walking the
    // list while the store's lock is held.
    std::unordered_map<uint64_t, std::list<Cell>::iterator> by_key;
    std::vector<std::shared_ptr<ASHandleRec_>> handles;
};

inline uint64_t cell_key(uint32_t id, uint32_t index) {
    return (uint64_t(id) << 32) | index;
}

struct EnumEntry {
    uint32_t object, id, index;
};

struct Slot {
    bool in_use = false;
    uint32_t id_filter = 0, index_filter = 0, caller = 0;
    std::vector<EnumEntry> snapshot;
    size_t cursor = 0;
};

// The slot semaphore and mutex, shared with the begins that wait on them
// without the store's lock: a stop that runs meanwhile frees them only when
// the last waiter has let go.
struct SlotSync {
    SysSemaphore sem = nullptr; // counts free slots
    SysMutex mutex = nullptr;
    SlotSync() = default;
    SlotSync(const SlotSync&) = delete;
    SlotSync& operator=(const SlotSync&) = delete;
    ~SlotSync() {
        if (sem)
            SemDestroy(sem);
        if (mutex)
            MutexDestroy(mutex);
    }
};

struct State {
    std::vector<std::shared_ptr<Object>> objects;
    std::unordered_map<ASHandle, std::shared_ptr<ASHandleRec_>> handles;
    uint32_t next_object = 1;
    std::shared_ptr<SlotSync> slots_sync;
    Slot slots[AS_ENUM_SLOTS];
    int next_slot = 0;
};

// The store's lock guards everything in State except the slot semaphore.
// Calls that only read hold it shared, so that the readers of a busy server
// do not wait for each other; its readers on different threads lock
// different slots (every request of the server reads through it).
extern orvl::corekit::SpreadSharedMutex g_lock;
extern std::unique_ptr<State> g_state;
extern int g_count;

// The live handle record, or null (call with g_lock held).
ASHandleRec_* find_handle(ASHandle h);

// The opening of a call on a handle: the store's lock held for the call's
// life, and the handle's live record. `rc` is AS_OK, or AS_NOT_INITIALISED
// (no store) or AS_BAD_ARGUMENT (no such handle) with `h` null.
struct HandleCall {
    explicit HandleCall(ASHandle handle);
    std::lock_guard<orvl::corekit::SpreadSharedMutex> lock;
    ASHandleRec_* h = nullptr;
    uint16_t rc = AS_OK;
};

// The same for a call that changes nothing: the lock held shared.
struct HandleRead {
    explicit HandleRead(ASHandle handle);
    std::shared_lock<orvl::corekit::SpreadSharedMutex> lock;
    ASHandleRec_* h = nullptr;
    uint16_t rc = AS_OK;
};

} // namespace orvl::attrstash

struct ASEnumRec_ {
    uint8_t type = 0;
    uint32_t value = 0;
    uint32_t id_filter = 0, index_filter = 0;
    bool ended = false; // end flag (bit 0)
    int slot = -1;
};

struct ASHandleRec_ {
    uint16_t tag = orvl::attrstash::kHandleTag;
    std::shared_ptr<orvl::attrstash::Object> object;
    ASNotifyCallback callback = nullptr;
    std::vector<std::unique_ptr<ASEnumRec_>> enums; // open enumerations
    std::atomic<bool> open{true};
};

namespace orvl::attrstash {
// Frees the enumeration's slot (call with g_lock held).
void release_slot(ASEnumRec_& e);
// Frees the slots of the handle's enumerations and the records (g_lock held).
void end_enums(ASHandleRec_& h);
} // namespace orvl::attrstash
