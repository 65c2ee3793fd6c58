// NTERegisterEventSource and the other event source calls.
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "journalsrc/eventsink.h"
#include "journalsrc/journalsrc.h"
#include "osglue/profile.h"

struct JournalSource_ {
    std::string name;
};

namespace {

std::mutex g_mutex;
std::set<JournalSource_*> g_live;
EventLogHandle g_process_handle = nullptr;

} // namespace

extern "C" EventLogHandle NTERegisterEventSource(void) {
    char name[256];
    ReadProfileStr("SERVER-SERVICE", "Service Name", name, sizeof name, "");
    auto* src = new (std::nothrow) JournalSource_;
    if (!src)
        return nullptr;
    src->name = name;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_live.insert(src);
    g_process_handle = src;
    return src;
}

extern "C" int NTEDERegisterEventSource(EventLogHandle handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!handle || g_live.erase(handle) == 0)
        return 0;
    delete handle;
    return 1;
}

extern "C" int NTEEventMessage(EventLogHandle handle, uint16_t type, uint32_t event_id,
                               uint16_t string_count, uint32_t data_size, const char** strings,
                               const void* data) {
    if ((string_count && !strings) || (data_size && !data))
        return 0;
    journalsrc::EventRecord r;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!handle || g_live.count(handle) == 0)
            return 0;
        r.source = handle->name;
    }
    r.type = type;
    r.id = event_id;
    for (uint16_t i = 0; i < string_count; ++i)
        r.strings.emplace_back(strings[i] ? strings[i] : "");
    if (data_size)
        r.data.assign(static_cast<const char*>(data), data_size);
    return journalsrc::detail::deliver(r) ? 1 : 0;
}

extern "C" EventLogHandle NTEGetServerLogEventHandle(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_process_handle;
}
