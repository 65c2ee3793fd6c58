// The registry of database connections handed to clients as indexing
// handles, and the EDMS switches of the server.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "indexstore/indexstore.h"
#include "indexwire/isrserver.h"
#include "indexwire/isrserver_internal.h"
#include "osglue/profile.h"

namespace orvl::indexwire::server {
namespace {

constexpr const char* kSection = "EDMS";

struct Registry {
    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<CDatabase>> connections;
    uint32_t next = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

std::shared_ptr<CDatabase> open_connection(IsrDefs::ISTAT* status) {
    std::unique_ptr<CDatabase> db;
    *status = IsrDbDefs::GetDbsHandle(&db);
    if (*status != IsrDefs::OK_STATUS || !db) {
        if (*status == IsrDefs::OK_STATUS)
            *status = IsrDefs::INTERNAL_ERROR;
        return nullptr;
    }
    // The deleter closes through the index database's own release.
    return std::shared_ptr<CDatabase>(db.release(), [](CDatabase* p) {
        std::unique_ptr<CDatabase> owned(p);
        IsrDbDefs::ReleaseDbsHandle(&owned);
    });
}

uint32_t register_connection(std::shared_ptr<CDatabase> db) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    uint32_t handle;
    do {
        handle = r.next++;
        if (r.next == 0)
            r.next = 1;
    } while (handle == 0 || r.connections.count(handle));
    r.connections.emplace(handle, std::move(db));
    return handle;
}

std::shared_ptr<CDatabase> lookup_connection(uint32_t handle) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.connections.find(handle);
    return it == r.connections.end() ? nullptr : it->second;
}

} // namespace orvl::indexwire::server

using namespace orvl::indexwire::server;

int IsrServerApi::IsEdmsActive() {
    // Read once; a race reads the same value twice.
    static std::atomic<int> cached{-1};
    int v = cached.load(std::memory_order_relaxed);
    if (v < 0) {
        v = ReadProfileInt(kSection, "Edms Activation Flag", 1) != 0 ? 1 : 0;
        cached.store(v, std::memory_order_relaxed);
    }
    return v;
}

int32_t IsrServerApi::GetEdmsIndexingMask() {
    char text[32];
    ReadProfileStr(kSection, "Edms Indexing Mask", text, sizeof text, "7");
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    return end == text ? -1 : static_cast<int32_t>(v);
}

IsrDefs::ISTAT IsrServerApi::SetEdmsIndexingMask(int32_t mask) {
    const std::string text = std::to_string(mask);
    return WrtProfileString(kSection, "Edms Indexing Mask", text.c_str()) == 0
               ? IsrDefs::OK_STATUS
               : IsrDefs::INTERNAL_ERROR;
}

IsrDefs::ISTAT IsrServerApi::GetNewEdmsHandle(uint32_t* handle) {
    *handle = 0;
    IsrDefs::ISTAT st;
    auto db = open_connection(&st);
    if (!db)
        return st;
    *handle = register_connection(std::move(db));
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrServerApi::ReleaseEdmsHandle(uint32_t* handle) {
    const uint32_t h = *handle;
    *handle = 0;
    if (h == 0)
        return IsrDefs::OK_STATUS;
    std::shared_ptr<CDatabase> db;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.connections.find(h);
        if (it == r.connections.end())
            return IsrDefs::PARAMETER_ERROR;
        db = std::move(it->second);
        r.connections.erase(it);
    }
    // Closed here, or by the last server object still working on it.
    db.reset();
    return IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT IsrServerApi::ReleaseAllEdmsHandles() {
    std::map<uint32_t, std::shared_ptr<CDatabase>> all;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        all.swap(r.connections);
    }
    all.clear();
    return IsrDefs::OK_STATUS;
}

size_t IsrServerApi::RegisteredHandleCount() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.connections.size();
}
