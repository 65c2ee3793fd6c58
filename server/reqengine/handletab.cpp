// The session-owned handle table.
#include "reqengine/handletab.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace orvl::reqengine {

HandleTable& handles() {
    static HandleTable t;
    return t;
}

uint32_t HandleTable::add(HandleEntry entry) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    if (map_.size() >= kMaxHandles)
        return 0;
    // Handles count up and skip 0 and values still live.
    for (;;) {
        const uint32_t h = next_++;
        if (h == 0 || map_.count(h))
            continue;
        map_.emplace(h, std::move(entry));
        return h;
    }
}

std::optional<HandleEntry> HandleTable::get(uint32_t handle, HandleKind kind, uint32_t owner) {
    std::shared_lock<std::shared_mutex> lock(mu_);
    auto it = map_.find(handle);
    if (it == map_.end() || it->second.kind != kind || it->second.owner != owner)
        return std::nullopt;
    return it->second;
}

std::optional<HandleEntry> HandleTable::take(uint32_t handle, HandleKind kind, uint32_t owner) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    auto it = map_.find(handle);
    if (it == map_.end() || it->second.kind != kind || it->second.owner != owner)
        return std::nullopt;
    HandleEntry e = std::move(it->second);
    map_.erase(it);
    return e;
}

std::optional<HandleEntry> HandleTable::take_any(uint32_t handle) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    auto it = map_.find(handle);
    if (it == map_.end())
        return std::nullopt;
    HandleEntry e = std::move(it->second);
    map_.erase(it);
    return e;
}

uint32_t HandleTable::find_registration(uint32_t owner, uintptr_t id) {
    std::shared_lock<std::shared_mutex> lock(mu_);
    for (auto& [h, e] : map_)
        if (e.kind == HandleKind::Registration && e.owner == owner && e.value == id)
            return h;
    return 0;
}

std::vector<std::pair<uint32_t, HandleEntry>>
HandleTable::take_enumerations(const ObjectRecord* record) {
    std::vector<std::pair<uint32_t, HandleEntry>> out;
    std::unique_lock<std::shared_mutex> lock(mu_);
    for (auto it = map_.begin(); it != map_.end();) {
        if (it->second.kind == HandleKind::Enumeration && it->second.record.get() == record) {
            out.emplace_back(it->first, std::move(it->second));
            it = map_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

size_t HandleTable::size() {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return map_.size();
}

} // namespace orvl::reqengine
