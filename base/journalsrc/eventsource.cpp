// NTERegisterEventSource and the other event source calls.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "journalsrc/eventsink.h"
#include "journalsrc/journalsrc.h"
#include "osglue/boundary.h"
#include "osglue/profile.h"

// Callers hold only its address, as an opaque EventLogHandle.
struct JournalSource_ {
    std::string name;
};

namespace {

// Guards g_live and g_process_handle. It is not recursive, so it must not be held when calling
// add_source or deliver_event.
std::mutex g_mutex;
// The live sources, owned here; a handle is the key of its entry.
std::map<JournalSource_*, std::unique_ptr<JournalSource_>> g_live;
// May outlive its source, since deregistering does not reset it. That is why a handle is looked up
// in g_live before it is dereferenced.
EventLogHandle g_process_handle = nullptr;

// A new live source named `name`; its handle.
JournalSource_* add_source(const char* name) {
    auto src = std::make_unique<JournalSource_>();
    src->name = name;
    // Taken before the move, which leaves src null.
    JournalSource_* handle = src.get();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_live.emplace(handle, std::move(src));
    return handle;
}

// The event as one record, handed to the sinks: 1 when delivered.
int deliver_event(EventLogHandle handle, uint16_t type, uint32_t event_id, uint16_t string_count,
                  uint32_t data_size, const char** strings, const void* data) {
    orvl::journalsrc::EventRecord r;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The lookup compares the address alone, so a stale handle is refused without being read.
        // The name is copied under the same lock, because a deregistration on another thread could
        // free the source right after; delivery then runs unlocked.
        if (!handle || g_live.count(handle) == 0)
            return 0;
        r.source = handle->name;
    }
    r.type = type;
    r.id = event_id;
    for (uint16_t i = 0; i < string_count; ++i)
        r.strings.emplace_back(strings[i] ? strings[i] : "");
    // Assigned by length, so zero bytes inside the data are kept.
    if (data_size)
        r.data.assign(static_cast<const char*>(data), data_size);
    return orvl::journalsrc::detail::deliver(r) ? 1 : 0;
}

} // namespace

using orvl::osglue::guarded;

extern "C" EventLogHandle NTERegisterEventSource(void) {
    char name[256];
    ReadProfileStr("SERVER-SERVICE", "Service Name", name, sizeof name, "");
    return guarded(
        [&]() -> EventLogHandle {
            // add_source locks and releases g_mutex itself, so the lock for the stored handle can
            // only be taken afterwards. An earlier process source stays live and must still be
            // deregistered by its own handle.
            JournalSource_* handle = add_source(name);
            std::lock_guard<std::mutex> lock(g_mutex);
            g_process_handle = handle;
            return handle;
        },
        [] { return EventLogHandle(nullptr); });
}

extern "C" EventLogHandle NTERegisterNamedEventSource(const char* name) {
    if (!name)
        return nullptr;
    return guarded([&] { return EventLogHandle(add_source(name)); },
                   [] { return EventLogHandle(nullptr); });
}

extern "C" int NTEDERegisterEventSource(EventLogHandle handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Erasing the entry destroys the source, so a second call with the same handle finds nothing
    // and answers 0.
    return handle && g_live.erase(handle) != 0 ? 1 : 0;
}

extern "C" int NTEEventMessage(EventLogHandle handle, uint16_t type, uint32_t event_id,
                               uint16_t string_count, uint32_t data_size, const char** strings,
                               const void* data) {
    // Null pointers are fine with a zero count or size, since deliver_event then does not read
    // them.
    if ((string_count && !strings) || (data_size && !data))
        return 0;
    // Running out of memory is not reported, like any other failure to log.
    return guarded(
        [&] {
            return deliver_event(handle, type, event_id, string_count, data_size, strings, data);
        },
        [] { return 0; });
}

extern "C" EventLogHandle NTEGetServerLogEventHandle(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_process_handle;
}
