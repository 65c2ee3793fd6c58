// The registry of database connections handed to clients as indexing
// handles, and the EDMS switches of the server.
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "indexstore/indexstore.h"
#include "indexwire/isrserver.h"
#include "indexwire/isrserver_internal.h"
#include "osglue/boundary.h"
#include "osglue/profile.h"

namespace orvl::indexwire::server {
namespace {

constexpr const char* kSection = "EDMS";

struct Entry {
    Connection connection;
    SessionKey owner = 0;
};

struct Registry {
    std::mutex mutex;
    std::map<uint32_t, Entry> connections;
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

uint32_t register_connection(std::shared_ptr<CDatabase> db, SessionKey owner) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    uint32_t handle;
    do {
        handle = r.next++;
        if (r.next == 0)
            r.next = 1;
    } while (handle == 0 || r.connections.count(handle));
    Entry e;
    e.connection.db = std::move(db);
    e.connection.serial = std::make_shared<std::mutex>();
    e.owner = owner;
    r.connections.emplace(handle, std::move(e));
    return handle;
}

Connection lookup_connection(uint32_t handle, SessionKey session) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.connections.find(handle);
    if (it == r.connections.end() || it->second.owner != session)
        return {};
    return it->second.connection;
}

IsrDefs::ISTAT release_connection(uint32_t handle, SessionKey session) {
    if (handle == 0)
        return IsrDefs::OK_STATUS;
    Connection dropped;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.connections.find(handle);
        if (it == r.connections.end() || it->second.owner != session)
            return IsrDefs::PARAMETER_ERROR;
        dropped = std::move(it->second.connection);
        r.connections.erase(it);
    }
    // Closed here, or by the last server object still working on it.
    return IsrDefs::OK_STATUS;
}

uint32_t new_handle_for(SessionKey owner, IsrDefs::ISTAT* status) {
    auto db = open_connection(status);
    return db ? register_connection(std::move(db), owner) : 0;
}

} // namespace orvl::indexwire::server

using namespace orvl::indexwire::server;

IsrDefs::ISTAT IsrServerApi::EdmsActivation(int* active) {
    // Read once; a race reads the same value twice. A store that could not
    // be read (memory running out included) is not cached: the default
    // would switch on what the administrator switched off.
    static std::atomic<int> cached{-1};
    int v = cached.load(std::memory_order_relaxed);
    if (v < 0) {
        int flag = 1;
        if (orvl::osglue::read_profile_number(kSection, "Edms Activation Flag", &flag) ==
            orvl::osglue::ProfileRead::Failed) {
            *active = 0;
            return IsrDefs::MEMORY_ALLOCATION_ERROR;
        }
        v = flag != 0 ? 1 : 0;
        cached.store(v, std::memory_order_relaxed);
    }
    *active = v;
    return IsrDefs::OK_STATUS;
}

int IsrServerApi::IsEdmsActive() {
    int active = 0;
    EdmsActivation(&active);
    return active;
}

int32_t IsrServerApi::GetEdmsIndexingMask() {
    // A store that could not be read (memory running out included) is not
    // a missing value: the default would unmask what the administrator
    // masked out.
    std::string text;
    switch (orvl::osglue::read_profile_text(kSection, "Edms Indexing Mask", &text)) {
    case orvl::osglue::ProfileRead::Failed:
        return -1;
    case orvl::osglue::ProfileRead::Missing:
        return 7;
    case orvl::osglue::ProfileRead::Found:
        break;
    }
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() ? -1 : static_cast<int32_t>(v);
}

IsrDefs::ISTAT IsrServerApi::SetEdmsIndexingMask(int32_t mask) {
    const std::string text = std::to_string(mask);
    return WrtProfileString(kSection, "Edms Indexing Mask", text.c_str()) == 0
               ? IsrDefs::OK_STATUS
               : IsrDefs::INTERNAL_ERROR;
}

IsrDefs::ISTAT IsrServerApi::GetNewEdmsHandle(uint32_t* handle) {
    *handle = 0;
    return orvl::osglue::guarded(
        [&] {
            IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
            *handle = new_handle_for(0, &st);
            return *handle ? IsrDefs::OK_STATUS : st;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrDefs::ISTAT IsrServerApi::ReleaseEdmsHandle(uint32_t* handle) {
    const uint32_t h = *handle;
    *handle = 0;
    return release_connection(h, 0);
}

void orvl::indexwire::SessionEnded(SessionKey session) {
    // The session's entries move over whole (no allocation, so a session
    // ends also when memory is short) and are closed outside the lock.
    std::map<uint32_t, Entry> dropped;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto it = r.connections.begin(); it != r.connections.end();) {
            auto next = std::next(it);
            if (it->second.owner == session)
                dropped.insert(r.connections.extract(it));
            it = next;
        }
    }
    dropped.clear();
    drop_session_jobs(session);
    process_reply_storage().RemoveSession(session);
}

IsrDefs::ISTAT IsrServerApi::ReleaseAllEdmsHandles() {
    std::map<uint32_t, Entry> all;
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
