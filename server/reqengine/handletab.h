// The server's handles: object handles, enumeration handles, event
// registrations and user enumerations. Each belongs to the session that
// made it; a handle of another session, or of another kind, is not live
// for the asker.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

typedef struct NosSession NosSession;

namespace orvl::reqengine {

struct ObjectRecord;

enum class HandleKind : uint8_t {
    Object,
    Enumeration,
    Registration,
    UserEnum,
    SessionMark,
    WorkstationMark
};

struct HandleEntry {
    HandleKind kind = HandleKind::Object;
    uint32_t owner = 0;                   // session number
    std::shared_ptr<ObjectRecord> record; // objects, and the object of an enumeration
    uintptr_t value = 0;                  // enumeration token or registration id
    // User enumerations: shared, so that a request using it keeps it alive
    // while the session's drop removes the handle (the last one closes it).
    std::shared_ptr<NosSession> nos;
};

class HandleTable {
public:
    // Live handles at most; a further one is refused (0).
    static constexpr size_t kMaxHandles = 65536;

    // A new nonzero handle, or 0 when the table is full.
    uint32_t add(HandleEntry entry);
    std::optional<HandleEntry> get(uint32_t handle, HandleKind kind, uint32_t owner);
    // Removes and returns the entry when it is live for the asker.
    std::optional<HandleEntry> take(uint32_t handle, HandleKind kind, uint32_t owner);
    // Removes whatever the handle is (drop path).
    std::optional<HandleEntry> take_any(uint32_t handle);
    // The registration handle of a session bound to a registration id, or 0.
    uint32_t find_registration(uint32_t owner, uintptr_t id);
    // Removes the enumeration handles of a record; returns them.
    std::vector<std::pair<uint32_t, HandleEntry>> take_enumerations(const ObjectRecord* record);
    size_t size();

private:
    // The handles spread over shards by number, each with its own lock held
    // shared by lookups: every request looks its handle up, from every
    // transport and worker thread at once, and one lock for all of them
    // had every thread's lookups contend on one cache line.
    static constexpr size_t kShards = 64;
    struct alignas(64) Shard {
        std::shared_mutex mu;
        std::unordered_map<uint32_t, HandleEntry> map;
    };
    Shard& shard_of(uint32_t handle) { return shards_[handle % kShards]; }
    Shard shards_[kShards];
    std::mutex add_mu_; // numbering and the count of live handles
    size_t count_ = 0;  // under add_mu_, and changed with a shard's lock too
    uint32_t next_ = 1;
};

HandleTable& handles();

} // namespace orvl::reqengine
