// DRInitialize and DRShutdown: the router's own session with the local
// server and its routing thread.
#include "routedesk/routedesk.h"

#include "osglue/boundary.h"
#include "routedesk/router.h"
#include "routedesk/server_mode.h"

#include "attrstash/attrstash.h"
#include "osglue/debuglog.h"

#include <memory>
#include <mutex>
#include <new>

namespace orvl::routedesk {

namespace {

constexpr uint32_t kRouterClientType = 5;
constexpr int64_t kStopWaitMs = 30000;

struct Session {
    // A start that fails after taking the attribute store lets it go here.
    ~Session() {
        if (stash)
            ASShutdown();
    }
    std::unique_ptr<NW_ObjClient> client;
    ServerFeed feed;
    std::unique_ptr<Router> router;
    bool stash = false;
};

std::mutex g_lock;
std::unique_ptr<Session> g_session;

void log_line(const char* text) {
    LogHandle log = LogOpen("routedesk");
    LogPrintf(log, "%s", text);
    if (log)
        LogClose(log);
}

uint16_t start() {
    auto s = std::make_unique<Session>();
    uint16_t connected = 1;
    s->client = std::make_unique<NW_ObjClient>(&connected);
    // A client whose lock or semaphore could not be made has no memory.
    if (connected == OBJERR_NO_MEMORY || connected == OBJERR_SYNC_OBJECTS)
        return DR_NO_MEMORY;
    if (connected != 0 || !s->client->GetConnection()) {
        log_line("routedesk: no connection to the local server");
        return DR_NO_CONNECTION;
    }
    const uint16_t login = s->client->Login(kRouterClientType);
    if (login == OBJERR_NO_MEMORY)
        return DR_NO_MEMORY;
    if (login != 0) {
        log_line("routedesk: login failed");
        return DR_LOGIN_FAILED;
    }
    s->stash = ASInitialize() == AS_OK;
    s->router = std::make_unique<Router>(s->client->GetConn(), s->feed,
                                         &orvl::routedesk::ServerIsStandalone);
    if (!s->router->Start()) {
        s->router.reset();
        s->client->Logout();
        return DR_START_FAILED;
    }
    g_session = std::move(s);
    return DR_OK;
}

} // namespace

} // namespace orvl::routedesk

using namespace orvl::routedesk;

extern "C" uint16_t DRInitialize(void) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_session)
        return DR_OK;
    return orvl::osglue::guarded([&]() -> uint16_t { return start(); },
                                 [] { return DR_NO_MEMORY; });
}

namespace {

// Each step is marked done as it is done: a stop that ran out of memory
// leaves the rest to the next DRShutdown.
uint16_t stop() {
    Session& s = *g_session;
    if (s.router) {
        if (!s.router->Stop(kStopWaitMs)) {
            // The thread is still inside a request: it keeps using the
            // session, so the session is left to it rather than freed under it.
            log_line("routedesk: routing thread did not stop within 30000 ms");
            (void)g_session.release();
            return DR_OK;
        }
        s.router.reset();
    }
    if (s.stash) {
        s.stash = false;
        ASShutdown();
    }
    s.client->Logout();
    g_session.reset();
    return DR_OK;
}

} // namespace

extern "C" uint16_t DRShutdown(void) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_session)
        return DR_OK;
    return orvl::osglue::guarded(stop, [] { return DR_OK; });
}
