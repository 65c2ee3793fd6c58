// Start and stop of the session manager, the accept callback and the
// session thread with its idle check.
#include "linkkeeper/session.h"

#include "osglue/boundary.h"
#include "osglue/debuglog.h"
#include "osglue/ovtime.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "peerdir/peerdir.h"

#include <errno.h>

#include <deque>
#include <thread>

namespace orvl::linkkeeper {

namespace {

// Grace time after which a dropped session's memory is given back.
constexpr uint64_t kRetireGraceMs = 2000;

struct Thread {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<NetConnection*> accepted;
    bool quit = false; // set by the stop, which must not need memory
    std::thread thread;
    bool started = false;
    bool net_started = false;
    bool published = false;
};

Thread& worker() {
    static Thread t;
    return t;
}

void on_accept(NetConnection* connection) {
    Module& m = module();
    Thread& t = worker();
    bool take = false;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        if (m.running && m.count < m.max_clients) {
            ++m.count; // the slot is counted now so a burst cannot pass the limit
            take = true;
        }
    }
    if (take) {
        std::lock_guard<std::mutex> lock(t.mu);
        // Not queued (memory running out included): closed below.
        if (t.accepted.size() <= m.max_clients && orvl::osglue::guarded(
                                                      [&] {
                                                          t.accepted.push_back(connection);
                                                          t.cv.notify_one();
                                                          return true;
                                                      },
                                                      [] { return false; }))
            return;
        std::lock_guard<std::mutex> lock2(m.mu);
        --m.count;
    }
    NetTerminateConnection(connection);
}

void idle_check() {
    Module& m = module();
    std::vector<Session*> stale;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        const uint32_t now = GetTime();
        // Frames keep arriving meanwhile: a stamp newer than `now` gives a
        // negative age, which the signed difference keeps fresh (and the
        // millisecond clock's wrap is harmless).
        for (auto& [key, s] : m.sessions) {
            const auto age = static_cast<int32_t>(now - s->last_frame.load());
            // A session over its account's cap that sent nothing for a
            // check interval goes whatever its state.
            if (s->peer.over_cap && age > static_cast<int32_t>(m.check_interval_ms))
                stale.push_back(key);
            else if (m.alive_interval_ms != 0 && s->state == SM_STATE_WATCHED &&
                     age > static_cast<int32_t>(m.alive_interval_ms))
                stale.push_back(key);
        }
    }
    for (Session* s : stale)
        drop_session(s);
}

void session_thread() {
    Module& m = module();
    Thread& t = worker();
    for (;;) {
        NetConnection* c = nullptr;
        bool quit = false;
        {
            std::unique_lock<std::mutex> lock(t.mu);
            orvl::osglue::clock::wait_ms(t.cv, lock, m.check_interval_ms,
                                         [&] { return t.quit || !t.accepted.empty(); });
            quit = t.quit;
            if (!quit && !t.accepted.empty()) {
                c = t.accepted.front();
                t.accepted.pop_front();
            }
        }
        if (quit)
            return;
        if (c && !make_session(c))
            NetTerminateConnection(c);
        idle_check();
        free_retired(kRetireGraceMs);
    }
}

void stop_thread() {
    Thread& t = worker();
    if (!t.started)
        return;
    {
        std::lock_guard<std::mutex> lock(t.mu);
        t.quit = true;
        t.cv.notify_one();
    }
    t.thread.join();
    t.started = false;
    std::lock_guard<std::mutex> lock(t.mu);
    t.quit = false;
}

} // namespace

} // namespace orvl::linkkeeper

using namespace orvl::linkkeeper;

namespace {

// The start once the module is marked running; a failure stops what was
// started.
uint16_t start_running() {
    Thread& t = worker();
    start_drop_threads(); // none started: drops end on the dropping thread
    try {
        t.thread = std::thread(session_thread);
        t.started = true;
    } catch (const std::system_error&) {
        SMShutdown();
        return SMR_SYNC_FAILED;
    }
    if (NetInitialize() != NET_OK) {
        LogPrintf(LOG_HANDLE_STDOUT, "Network services failed to initialize.\n");
        LogPrintf(LOG_HANDLE_STDOUT, "Profile file may be missing or corrupt.\n");
        LogPrintf(LOG_HANDLE_STDOUT, "Please consult your Orvella HYL documentation.\n");
        SMShutdown();
        return SMR_TRANSPORT;
    }
    t.net_started = true;
    NosSession* nos = nullptr;
    char host[48] = {};
    if (NosInitialize(&nos) != NOS_OK) {
        SMShutdown();
        return SMR_TRANSPORT;
    }
    const uint16_t rc = NosGetLocalHostName(nos, host, sizeof(host));
    NosShutdown(nos);
    if (rc != NOS_OK) {
        SMShutdown();
        return SMR_TRANSPORT;
    }
    if (NetEstablishServiceByName(SM_SERVICE_NAME, on_accept) != NET_OK) {
        // The start fails all the same; short of memory, with no text telling why.
        const int e = errno;
        orvl::osglue::guarded([&] { note_start_failure(e); }, [] {});
        SMShutdown();
        return SMR_TRANSPORT;
    }
    t.published = true;
    return SMR_OK;
}

// [Session] key into `value` (left as it is when there is none); false when
// the store could not be read: a failed read is no default.
bool read_number(const char* key, int* value) {
    return orvl::osglue::read_profile_number("Session", key, value) !=
           orvl::osglue::ProfileRead::Failed;
}

uint16_t start(SMRequestSink sink, void* context, uint16_t max_clients, uint16_t max_requests) {
    Module& m = module();
    worker(); // made here, where running out of memory is still harmless
    clear_start_failure();
    int check = 1, alive = 300, per_account = 16;
    if (!read_number("Session Check Interval", &check) ||
        !read_number("Session Alive Interval", &alive) ||
        !read_number("Max Sessions Per Account", &per_account))
        return SMR_NO_MEMORY; // nothing is started yet
    {
        std::lock_guard<std::mutex> lock(m.mu);
        if (m.running)
            return SMR_SYNC_FAILED;
        m.sink = sink;
        m.sink_context = context;
        m.max_clients = max_clients;
        m.max_requests = max_requests == 0 ? 1 : max_requests;
        m.count = 0;
        m.check_interval_ms = check <= 0 ? 1000u : static_cast<uint32_t>(check) * 1000u;
        m.alive_interval_ms = alive <= 0 ? 0u : static_cast<uint32_t>(alive) * 1000u;
        m.max_per_account = per_account <= 0 ? 0u : static_cast<uint32_t>(per_account);
        m.per_account.clear();
        m.running = true;
    }
    // The module is marked running: memory running out stops it again.
    return orvl::osglue::guarded([] { return start_running(); },
                                 [] {
                                     SMShutdown();
                                     return uint16_t(SMR_NO_MEMORY);
                                 });
}

} // namespace

uint16_t SMInitialize(SMRequestSink sink, void* context, uint16_t max_clients,
                      uint16_t max_requests) {
    if (!sink || max_clients == 0)
        return SMR_BAD_FIRST;
    return orvl::osglue::guarded([&] { return start(sink, context, max_clients, max_requests); },
                                 [] { return uint16_t(SMR_NO_MEMORY); });
}

uint16_t SMShutdown() {
    Module& m = module();
    Thread& t = worker();
    if (t.published)
        NetEstablishService(SM_SERVICE_NAME, nullptr);
    t.published = false;
    {
        std::lock_guard<std::mutex> lock(m.mu);
        m.running = false;
    }
    // Connections accepted but not yet made into sessions are closed. The
    // stop needs no memory: it also undoes a start that ran out of it.
    for (;;) {
        NetConnection* c = nullptr;
        {
            std::lock_guard<std::mutex> lock(t.mu);
            if (t.accepted.empty())
                break;
            c = t.accepted.front();
            t.accepted.pop_front();
        }
        NetTerminateConnection(c);
        std::lock_guard<std::mutex> lock(m.mu);
        --m.count;
    }
    // Sessions the session thread is still making join the list while this
    // runs: drop what is listed until none is left.
    for (;;) {
        Session* s = nullptr;
        {
            std::lock_guard<std::mutex> lock(m.mu);
            if (m.count == 0 && m.sessions.empty())
                break;
            if (!m.sessions.empty())
                s = m.sessions.begin()->first;
        }
        if (s)
            drop_session(s);
        else
            std::this_thread::yield();
    }
    stop_thread();
    if (t.net_started)
        NetShutdown(); // no transport callback runs after this
    t.net_started = false;
    stop_drop_threads();
    free_retired(0);
    return SMR_OK;
}

uint16_t SMGetServicePort() {
    uint16_t port = 0;
    if (NetGetServicePort(SM_SERVICE_NAME, &port) != NET_OK)
        return 0;
    return port;
}

uint16_t SMGetSessionCount() {
    Module& m = module();
    std::lock_guard<std::mutex> lock(m.mu);
    return static_cast<uint16_t>(m.sessions.size());
}
