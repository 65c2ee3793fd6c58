// Routing of one job and the routing thread, over remotewrap's classes on a
// connection with the object calls that serve it (remote, or the store's in
// process).
#pragma once

#include "osglue/passthread.h"
#include "remotewrap/remotewrap.h"

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvl::routedesk {

using remotewrap::ObjConn;

// Job types (attribute 1000) the router names and files.
enum : uint32_t {
    DR_JOB_PRINT = 1,
    DR_JOB_PRINT_STREAM = 2,
    DR_JOB_FAX_SENT = 4,
    DR_JOB_FAX_RECEIVED = 8,
    DR_JOB_SCAN = 16,
    DR_JOB_SCAN_FOR_USER = 32, // carries the scan user name (1402)
};

// Folder types (attribute 4000) the router files into.
enum : uint16_t { DR_FOLDER_IN_BOX = 2, DR_FOLDER_SCAN = 3, DR_FOLDER_SENT_FAX = 4 };

// Resources of the server that name scans and received faxes.
enum : uint32_t {
    DR_RSC_SCAN_PREFIX = 0,  // string
    DR_RSC_SCAN_COUNTER = 1, // dword
    DR_RSC_FAX_PREFIX = 2,   // string
    DR_RSC_FAX_COUNTER = 3,  // dword
};

// The name of the local user that takes received faxes first on a
// stand-alone server.
inline constexpr const char* kLocalUserName = "Orvella";

enum class Filed {
    InPlace,     // print jobs stay where they are
    UserFolder,  // moved into a user's folder
    SystemInBox, // nobody took it
    NotMoved,    // even the system In Box refused it: it stays where it was
};

struct RouteResult {
    Filed filed = Filed::NotMoved;
    ObjectId folder = 0; // where it went (0 when not moved)
};

// Names the open job, gives it its times and files it. `conn` carries the
// other objects it opens (users, folders, the resources). Failed reads fall
// back, failed writes are ignored; a job is never deleted.
RouteResult RouteJob(ObjConn conn, NW_ObjObject& job, bool standalone);

// Where the routing thread takes jobs from and hands them back to.
class JobFeed {
public:
    virtual ~JobFeed() = default;
    // Opens the next job that is ready for the router into `job`; false
    // when there is none.
    virtual bool OpenNext(NW_ObjObject& job) = 0;
    // Marks the routed job signalled and closes it; the close hands it back
    // to the scheduler.
    virtual void HandBack(NW_ObjObject& job) = 0;
};

// The server's feed: OpenObject mode 3 on class 3 with the mask 0xFFFFFFFF,
// answered by the scheduler with its next job for the router.
class ServerFeed : public JobFeed {
public:
    bool OpenNext(NW_ObjObject& job) override;
    void HandBack(NW_ObjObject& job) override;
};

// The routing thread: takes jobs until none is ready, then sleeps 1000 ms
// (process clock) or until asked to stop.
class Router {
public:
    using ModeFn = bool (*)(); // true: the server runs stand-alone

    Router(ObjConn conn, JobFeed& feed, ModeFn standalone);
    // Waits without limit for a thread still running.
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Starts the thread; false when it could not be made.
    bool Start();
    // Asks the thread to stop and waits up to `timeout_ms` for it; true when
    // it ended. On false the thread still uses the connection and the feed,
    // so the caller must keep them (and this object) alive.
    bool Stop(int64_t timeout_ms);
    // Jobs handed back so far.
    uint32_t Routed() const;

private:
    void Run();

    ObjConn conn_;
    JobFeed& feed_;
    ModeFn standalone_;
    mutable std::mutex lock_; // guards routed_
    uint32_t routed_ = 0;
    orvl::osglue::PassThread runner_;
};

} // namespace orvl::routedesk
