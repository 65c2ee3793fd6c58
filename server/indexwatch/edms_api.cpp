// EDMSInitialize and EDMSShutdown: the monitor's own session with the
// local server, its collector registration and its thread.
#include "indexwatch/indexwatch.h"

#include "indexwatch/monitor.h"
#include "osglue/boundary.h"

#include "indexfaults/isrerr.h"
#include "journalsrc/journalsrc.h"

#include <memory>
#include <mutex>

namespace orvl::indexwatch {

namespace {

constexpr uint32_t kMonitorClientType = 7;
constexpr int64_t kStopWaitMs = 30000;
constexpr const char* kModule = "indexwatch";

// The collector over the object protocol's event function (opcode 19).
class ServerEvents : public EventCollector {
public:
    explicit ServerEvents(OBJ_CONN_HANDLE conn) : conn_(conn) {}
    uint16_t Register(ObjectId object, uint32_t cls, uint32_t* handle) override {
        OVObjEventKey key{3, object, cls};
        uint16_t returned = 0;
        uint32_t h = 0;
        uint16_t rc = NW_OVObjEventFunc(conn_, OBJ_EVENT_REGISTER, 1, &key, &returned, &h);
        if (rc == 0 && returned != 1)
            rc = OBJERR_BAD_REPLY;
        if (rc == 0 && handle)
            *handle = h;
        return rc;
    }
    uint16_t Query(uint16_t maximum, uint32_t* words, uint16_t* count) override {
        return NW_OVObjEventFunc(conn_, OBJ_EVENT_QUERY, maximum, nullptr, count, words);
    }
    uint16_t Unregister(uint32_t handle) override {
        return NW_OVObjEventFunc(conn_, OBJ_EVENT_UNREGISTER, 1, &handle, nullptr, nullptr);
    }

private:
    OBJ_CONN_HANDLE conn_;
};

// Whether the indexing server can open the index database: 0, 11 when
// memory ran out, else a failure that one event and one log line tell
// (rather than every later request failing on its own).
IsrDefs::ISTAT index_database_opens(IndexServer& server) {
    std::unique_ptr<IndexServerApi> probe = server.Create();
    unsigned long handle = 0;
    const IsrDefs::ISTAT st = probe ? probe->GetEdmsHandle(&handle) : IsrDefs::CALL_ERROR;
    if (st == IsrDefs::OK_STATUS && handle != 0) {
        probe.reset();
        server.ReleaseEdmsHandle(&handle);
        return IsrDefs::OK_STATUS;
    }
    if (st == IsrDefs::MEMORY_ALLOCATION_ERROR)
        return st;
    IsrErr::LogErr(IsrDefs::INTERNAL_ERROR,
                   "The index database is missing or can not be opened: indexing is off "
                   "until the next start",
                   kModule);
    EventLogHandle source = NTEGetServerLogEventHandle();
    if (!source)
        source = NTERegisterEventSource();
    const char* text = "The index database is missing or can not be opened";
    NTEEventMessage(source, JOURNAL_TYPE_WARNING, EV_EDMS_NO_INDEX_DATABASE, 1, 0, &text, nullptr);
    return st == IsrDefs::OK_STATUS ? IsrDefs::CALL_ERROR : st;
}

struct Session {
    std::unique_ptr<NW_ObjClient> client;
    std::unique_ptr<ServerEvents> events;
    std::unique_ptr<ObjectApiClient> directory;
    std::unique_ptr<Monitor> monitor;
    uint32_t collector = 0;
    bool running = false;
};

std::mutex g_lock;
std::unique_ptr<Session> g_session;

uint16_t start() {
    IndexServer& server = orvl::indexwatch::ProcessIndexServer();
    // A switch that could not be read is no switch that is off: the start
    // fails as out of memory rather than leave indexing off until the next.
    long active = 0;
    if (server.IsEdmsActive(&active) == IsrDefs::MEMORY_ALLOCATION_ERROR)
        return EDMS_NO_MEMORY;
    if (!active) {
        IsrErr::LogErr(IsrDefs::OK_STATUS, "EDMS is not configurated !!!", kModule);
        return EDMS_OK;
    }
    auto s = std::make_unique<Session>();
    uint16_t connected = 1;
    s->client = std::make_unique<NW_ObjClient>(&connected);
    // A client whose lock or semaphore could not be made has no memory.
    if (connected == OBJERR_NO_MEMORY || connected == OBJERR_SYNC_OBJECTS)
        return EDMS_NO_MEMORY;
    if (connected != 0 || !s->client->GetConnection()) {
        IsrErr::LogErr(IsrDefs::INTERNAL_ERROR, "INDEXWATCH  login failed", kModule);
        return EDMS_NO_CONNECTION;
    }
    const uint16_t login = s->client->Login(kMonitorClientType);
    if (login == OBJERR_NO_MEMORY)
        return EDMS_NO_MEMORY;
    if (login != 0) {
        IsrErr::LogErr(IsrDefs::INTERNAL_ERROR, "INDEXWATCH  login failed", kModule);
        return EDMS_LOGIN_FAILED;
    }
    const IsrDefs::ISTAT database = index_database_opens(server);
    if (database == IsrDefs::MEMORY_ALLOCATION_ERROR)
        return EDMS_NO_MEMORY; // the session logs out as it goes
    if (database != IsrDefs::OK_STATUS) {
        // The server runs on without the monitor.
        s->client->Logout();
        return EDMS_OK;
    }
    OBJ_CONN_HANDLE conn = s->client->GetConnection();
    s->events = std::make_unique<ServerEvents>(conn);
    s->directory = std::make_unique<ObjectApiClient>(s->client->GetConn());
    s->monitor = std::make_unique<Monitor>(s->client->GetConn(), server, *s->events, *s->directory);
    const uint16_t registered = s->events->Register(OBJID_ROOT, OBJ_CLASS_DOCUMENT, &s->collector);
    if (registered == OBJERR_NO_MEMORY)
        return EDMS_NO_MEMORY; // the session logs out as it goes
    if (registered != 0) {
        // The server runs on without the monitor; the session stays until
        // EDMSShutdown logs it out.
        s->collector = 0;
        g_session = std::move(s);
        return EDMS_OK;
    }
    if (!s->monitor->Start()) {
        s->events->Unregister(s->collector);
        s->client->Logout();
        return EDMS_START_FAILED;
    }
    s->running = true;
    g_session = std::move(s);
    IsrErr::LogErr(IsrDefs::OK_STATUS, "EDMS initialization OK", kModule);
    return EDMS_OK;
}

} // namespace

} // namespace orvl::indexwatch

using namespace orvl::indexwatch;

extern "C" uint16_t EDMSInitialize(void) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_session)
        return EDMS_OK;
    return orvl::osglue::guarded([&]() -> uint16_t { return start(); },
                                 [] { return EDMS_NO_MEMORY; });
}

namespace {

// Each step is marked done as it is done: a stop that ran out of memory
// leaves the rest to the next EDMSShutdown.
uint16_t stop() {
    Session& s = *g_session;
    if (s.collector != 0) {
        s.events->Unregister(s.collector);
        s.collector = 0;
    }
    if (s.running) {
        if (!s.monitor->Stop(kStopWaitMs)) {
            // Still inside a pass: the thread keeps the session, which is
            // not freed under it.
            IsrErr::LogErr(IsrDefs::INTERNAL_ERROR, "monitor thread did not stop within 30000 ms",
                           kModule);
            (void)g_session.release();
            return EDMS_OK;
        }
        s.running = false;
    }
    uint16_t result = EDMS_OK;
    if (s.monitor) {
        if (!s.monitor->Finish())
            result = EDMS_RESET_FAILED;
        s.monitor.reset();
    }
    s.client->Logout();
    g_session.reset();
    return result;
}

} // namespace

extern "C" uint16_t EDMSShutdown(void) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_session)
        return EDMS_OK;
    return orvl::osglue::guarded(stop, [] { return EDMS_NO_MEMORY; });
}
