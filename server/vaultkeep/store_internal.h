// Inside the object store: the records behind connections and handles, the
// store-wide state and the helpers the store's source files share.
#pragma once

#include "attrbase/attrbase.h"
#include "osglue/debuglog.h"
#include "osglue/mutexguard.h"
#include "osglue/syssync.h"
#include "vaultkeep/vaultkeep.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvl::vaultkeep {

constexpr uint32_t kConnectionTag = 0x52624373; // "sCbR"
constexpr uint32_t kObjectTag = 0x52624873;     // "sHbR"
constexpr int kMutexWaitMs = 60000;
constexpr int kMaxLevels = 25;

// State word bits of an open object.
enum : uint16_t {
    ST_DATA_ACTIVE = 1u << 0,
    ST_DATA_READING = 1u << 1,
    ST_DATA_WRITING = 1u << 2,
    ST_CHANGED = 1u << 4,
    ST_REGISTERED = 1u << 5,
    ST_DELETED = 1u << 6,
    ST_ATTRS_WRITTEN = 1u << 7,
    ST_PAGES_WRITTEN = 1u << 8,
    ST_ANNOTATIONS_WRITTEN = 1u << 9,
};

} // namespace orvl::vaultkeep

// One begun enumeration of a handle (its search handle is also listed in
// the handle's `searches`, so that closing the handle ends it).
struct StoreEnumeration {
    uint32_t number = 0; // nonzero, unique on the handle
    uint16_t flags = 0;  // bit 0: search exhausted
    uint16_t mode = 0;   // 1 children of a class, 2 attribute search
    ObjectId object = 0;
    uint8_t cls = 0;
    uint32_t attribute = 0;
    uint32_t key = 0;
    OdbSearchHandle search = 0;
};

// The data-context state of a handle (datactx.h), freed with the handle.
struct DataCtx;
namespace orvl::vaultkeep {
struct DataCtxDeleter {
    void operator()(DataCtx* c) const;
};
} // namespace orvl::vaultkeep

struct StoreObject {
    uint32_t tag = orvl::vaultkeep::kObjectTag;
    StoreConnection* conn = nullptr;
    ObjectId id = 0;
    uint8_t access = 0;
    uint8_t deny = 0;
    std::atomic<uint16_t> state{0};
    uint32_t client = 0; // client word; 0 for in-process opens
    bool with_client = false;
    bool created = false; // opened as a new object (mode 1)
    // Attribute searches still open on the handle (enumerations); each is
    // ended with OdbEndSearch when the handle closes.
    std::vector<OdbSearchHandle> searches;
    std::list<StoreEnumeration> enumerations;
    uint32_t last_enumeration = 0;
    // Path of the working file of the open data context ("" when none).
    std::string data_file;
    std::unique_ptr<DataCtx, orvl::vaultkeep::DataCtxDeleter> data;
};

struct StoreConnection {
    uint32_t tag = orvl::vaultkeep::kConnectionTag;
    std::list<std::unique_ptr<StoreObject>> objects;
};

namespace orvl::vaultkeep {

// A set of live record addresses in 64 shards, each with its own lock, so
// that threads checking different handles do not contend.
class LiveSet {
public:
    void insert(const void* p) {
        Shard& s = shard(p);
        std::lock_guard<std::mutex> g(s.lock);
        s.set.insert(p);
    }
    void erase(const void* p) {
        Shard& s = shard(p);
        std::lock_guard<std::mutex> g(s.lock);
        s.set.erase(p);
    }
    // Runs fn() while `p` is known live and cannot be erased.
    template <class Fn> bool with_live(const void* p, Fn fn) {
        Shard& s = shard(p);
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.set.count(p))
            return false;
        fn();
        return true;
    }

private:
    struct alignas(64) Shard {
        std::mutex lock;
        std::unordered_set<const void*> set;
    };
    static constexpr int kShardBits = 6;
    Shard& shard(const void* p) {
        // Records are allocated at regular strides; a multiplicative hash
        // spreads them over the shards.
        auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
        return shards_[(v * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits)];
    }
    Shard shards_[1 << kShardBits];
};

// The started store; its destructor closes what a start opened.
struct Store {
    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    uint16_t mode = 0;
    OdbHandle db = nullptr;
    std::string root; // database root, with one trailing "/"
    SysMutex mutex = nullptr;
    LogHandle log = 0;
    std::list<std::unique_ptr<StoreConnection>> connections;
    StoreConnection* own = nullptr;
    // Live records, for validating what callers pass in without touching
    // freed memory. Kept apart from the store mutex, so that attribute calls
    // of many threads never queue behind one another.
    LiveSet live_connections;
    LiveSet live_objects;
};

// The started store, or null. Set and cleared by start and stop only.
extern Store* g_store;

// Validates a connection (null = the store's own): SM_OK or SM_BAD_CONNECTION.
uint16_t check_connection(StoreConn conn, StoreConnection** out);
// Validates connection and handle (1, then 2) and the right (23; 0 = none).
uint16_t check_handle(StoreConn conn, StoreHandle h, uint8_t right);

// The store mutex for the guard's scope: with the 60000 ms limit (ok() is
// false on time-out), or without limit given -1.
class StoreLock : public osglue::MutexGuard {
public:
    explicit StoreLock(int timeout_ms = kMutexWaitMs) : MutexGuard(g_store->mutex, timeout_ms) {}
};

// The database's answer, with its out of memory thrown as std::bad_alloc: a
// store call's boundary answers it with SM_NO_MEMORY, and a batch the throw
// leaves rolls back.
inline uint16_t no_memory_check(uint16_t odb) {
    if (odb == ODB_NO_MEMORY)
        throw std::bad_alloc();
    return odb;
}

// u32 attribute (type 3, length 4) of an object; false when absent or not u32.
// These readers throw std::bad_alloc when the database runs out of memory.
bool read_u32(ObjectId id, uint32_t attribute, uint32_t index, uint32_t* value);
bool write_u32(ObjectId id, uint32_t attribute, uint32_t index, uint32_t value);

// True when the object has at least one attribute value.
bool object_exists(ObjectId id);

// Ancestors by attribute 20 upwards (parent first, at most 25).
std::vector<ObjectId> ancestors_of(ObjectId id);

// Makes a fresh id of the class from the serial counter (under the store
// mutex): SM_OK, or SM_DB_FAILURE.
uint16_t new_object_id(uint8_t cls, ObjectId* out);

// Links `child` under `parent` (the caller holds the store mutex); a parent
// without a parent of its own is linked under its default parent in turn.
uint16_t link_object(ObjectId child, ObjectId parent);
// A caller's write batch begun and ended on this thread. Links made inside
// one move their data when the outermost ends: SM_OK, or the first failure
// of a move once the batch committed (that link's records then go back).
void begin_caller_batch();
uint16_t end_caller_batch(bool committed);

// Data-tree path of an object: the database root, "Root", one component per
// user and folder level and, for classes 3 and 7, the document's name with
// the extension of the data-context type (".qcd" with `compound`). User,
// folder and root directories on the way are created when `make_dirs`.
uint16_t form_path(ObjectId id, uint32_t type, bool compound, bool make_dirs, std::string* out);

// Removes an object: its data files or directory, its entry under its
// parent and every attribute value. Children are not touched.
uint16_t remove_object(ObjectId id);

// Removes the object and everything linked below it, children first.
uint16_t remove_subtree(ObjectId id);

// Ends the handle's data context when one is active (committing a write).
void end_data_context(StoreObject* obj);
// Attribute 6506 written: the named file replaces the working file.
uint16_t replace_working_file(StoreObject* obj, uint8_t type, uint16_t length, const void* value);
// Deletes the working files of contexts left beside a document (path
// without its extension): the numbered ones by name, those of the random
// form as the folder held them when it was first read in this run.
void remove_working_files(const std::string& base);
// Forgets what earlier reads of folders found (at start).
void forget_working_file_folders();
// Empties the holding user at start, keeping well-known objects.
uint16_t purge_holding_user();
// At start: removes the working files and commit temporaries that a killed
// run left in the data tree, and compound documents of objects the
// database does not hold.
void sweep_data_tree();
// Before a data context of a document: removes working files left beside
// it, the first time in this run that no other handle has it open.
void remove_stale_working_files(StoreObject* obj, const std::string& qcd);

// Closes one open-object record: events, open enumerations, unlink, free.
uint16_t close_record(StoreConnection* conn, StoreObject* obj);
// The attribute writes of this thread while it lives form one transaction;
// end() commits them, leaving without end() rolls them back.
class AttrBatch {
public:
    AttrBatch() : open_(OdbBeginBatch(g_store->db) == ODB_OK) {}
    ~AttrBatch() {
        if (open_)
            OdbEndBatch(g_store->db, 0);
    }
    AttrBatch(const AttrBatch&) = delete;
    AttrBatch& operator=(const AttrBatch&) = delete;
    // ODB_OK once every write is committed.
    uint16_t end() {
        if (!open_)
            return ODB_IO_ERROR;
        open_ = false;
        return OdbEndBatch(g_store->db, 1);
    }

private:
    bool open_;
};

// The change-event kinds (SM_EVENT_*) that a handle's state bits call for.
uint32_t event_kinds(uint16_t state);

} // namespace orvl::vaultkeep
