// The session-owned handle table.
#include "reqengine/handletab.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace orvl::reqengine {

// Hands out handle numbers and keeps their entries in one table for the process, spread over
// shards by number modulo 64, so handle 130 lies in shard 2. Adding and removing take add_mu_
// first and then a shard's lock; keep that order, or two threads could deadlock. Lookups take just
// the shard's lock, shared, and so run beside each other.
HandleTable& handles() {
    static HandleTable t;
    return t;
}

uint32_t HandleTable::add(HandleEntry entry) {
    std::lock_guard<std::mutex> numbering(add_mu_);
    if (count_ >= kMaxHandles)
        return 0;
    // Handles count up and skip 0 and values still live.
    for (;;) {
        // The counter wraps from its largest value to 0, which is skipped because 0 means no
        // handle. The loop ends, since at most 65536 numbers are live.
        const uint32_t h = next_++;
        if (h == 0)
            continue;
        Shard& s = shard_of(h);
        std::unique_lock<std::shared_mutex> lock(s.mu);
        if (s.map.count(h))
            continue;
        s.map.emplace(h, std::move(entry));
        ++count_;
        return h;
    }
}

std::optional<HandleEntry> HandleTable::get(uint32_t handle, HandleKind kind, uint32_t owner) {
    Shard& s = shard_of(handle);
    std::shared_lock<std::shared_mutex> lock(s.mu);
    auto it = s.map.find(handle);
    if (it == s.map.end() || it->second.kind != kind || it->second.owner != owner)
        return std::nullopt;
    // A copy made under the lock: its shared pointers keep the record alive even if another thread
    // removes the handle right after.
    return it->second;
}

namespace {

// Takes the entry out of its shard's map (shard locked); the count is
// lowered by the caller.
HandleEntry take_out(std::unordered_map<uint32_t, HandleEntry>& map,
                     std::unordered_map<uint32_t, HandleEntry>::iterator it) {
    HandleEntry e = std::move(it->second);
    map.erase(it);
    return e;
}

} // namespace

// A wrong kind or owner leaves the entry in place and the count unchanged.
std::optional<HandleEntry> HandleTable::take(uint32_t handle, HandleKind kind, uint32_t owner) {
    std::lock_guard<std::mutex> numbering(add_mu_);
    Shard& s = shard_of(handle);
    std::unique_lock<std::shared_mutex> lock(s.mu);
    auto it = s.map.find(handle);
    if (it == s.map.end() || it->second.kind != kind || it->second.owner != owner)
        return std::nullopt;
    --count_;
    return take_out(s.map, it);
}

std::optional<HandleEntry> HandleTable::take_any(uint32_t handle) {
    std::lock_guard<std::mutex> numbering(add_mu_);
    Shard& s = shard_of(handle);
    std::unique_lock<std::shared_mutex> lock(s.mu);
    auto it = s.map.find(handle);
    if (it == s.map.end())
        return std::nullopt;
    --count_;
    return take_out(s.map, it);
}

// Scans shard by shard, holding one lock at a time, so a registration added meanwhile may be
// missed.
uint32_t HandleTable::find_registration(uint32_t owner, uintptr_t id) {
    for (Shard& s : shards_) {
        std::shared_lock<std::shared_mutex> lock(s.mu);
        for (auto& [h, e] : s.map)
            if (e.kind == HandleKind::Registration && e.owner == owner && e.value == id)
                return h;
    }
    return 0;
}

std::vector<std::pair<uint32_t, HandleEntry>>
HandleTable::take_enumerations(const ObjectRecord* record) {
    std::vector<std::pair<uint32_t, HandleEntry>> out;
    std::lock_guard<std::mutex> numbering(add_mu_);
    for (Shard& s : shards_) {
        std::unique_lock<std::shared_mutex> lock(s.mu);
        for (auto it = s.map.begin(); it != s.map.end();) {
            if (it->second.kind == HandleKind::Enumeration && it->second.record.get() == record) {
                out.emplace_back(it->first, std::move(it->second));
                // erase returns the next position; the erased iterator must not be advanced.
                it = s.map.erase(it);
                --count_;
            } else {
                ++it;
            }
        }
    }
    return out;
}

size_t HandleTable::size() {
    std::lock_guard<std::mutex> numbering(add_mu_);
    return count_;
}

} // namespace orvl::reqengine
