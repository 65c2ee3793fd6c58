// The routing thread and the server's job feed.
#include "routedesk/router.h"

#include "osglue/debuglog.h"
#include "osglue/sysclock.h"

#include <system_error>

namespace orvl::routedesk {

namespace {

// Takes jobs from a feed one at a time on a thread of its own, routes each and hands it back
// before asking for the next. Start launches the loop, and Stop or the destructor ends it through
// the runner. The loop checks for a stop request only between jobs, so a job already opened is
// still routed and handed back.
constexpr int64_t kIdleMs = 1000;

const char* filed_text(Filed f) {
    switch (f) {
    case Filed::InPlace:
        return "left in place";
    case Filed::UserFolder:
        return "filed";
    case Filed::SystemInBox:
        return "filed into the system In Box";
    default:
        return "not moved";
    }
}

} // namespace

bool ServerFeed::OpenNext(NW_ObjObject& job) {
    return job.OpenByFilter(OBJ_CLASS_DOCUMENT, 0xFFFFFFFFu) == 0 && job.IsOpen();
}

void ServerFeed::HandBack(NW_ObjObject& job) {
    job.Signal();
    job.Close();
}

Router::Router(ObjConn conn, JobFeed& feed, ModeFn standalone)
    : conn_(conn), feed_(feed), standalone_(standalone) {}

Router::~Router() {
    Stop(-1);
}

bool Router::Start() {
    return runner_.Start([this] { Run(); });
}

bool Router::Stop(int64_t timeout_ms) {
    return runner_.Stop(timeout_ms);
}

uint32_t Router::Routed() const {
    std::lock_guard<std::mutex> g(lock_);
    return routed_;
}

void Router::Run() {
    LogHandle log = LogOpen("routedesk");
    while (!runner_.StopRequested()) {
        NW_ObjObject job(conn_);
        if (!feed_.OpenNext(job)) {
            runner_.WaitForStop(kIdleMs);
            continue;
        }
        ObjectId id = job.GetId();
        // The mode is asked afresh for each job, so a change counts from the next one; a null mode
        // function means stand-alone.
        RouteResult r = RouteJob(conn_, job, standalone_ ? standalone_() : true);
        LogPrintf(log, "job 0x%08x %s (folder 0x%08x)", unsigned(id), filed_text(r.filed),
                  unsigned(r.folder));
        feed_.HandBack(job);
        // Counted only after the hand-back, under the lock Routed takes.
        std::lock_guard<std::mutex> g(lock_);
        ++routed_;
    }
    if (log)
        LogClose(log);
}

} // namespace orvl::routedesk
