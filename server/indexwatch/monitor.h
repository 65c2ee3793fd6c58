// The indexing monitor over the wrapper classes, on a connection with the
// object calls that serve it (remote, or the store's in process): the scope
// of a document, one pass over the collected events, the thread that runs a
// pass every 2000 ms, and the client-API answers over the monitor's own
// connection.
#pragma once

#include "indexwatch/client_api.h"
#include "indexwatch/index_server.h"
#include "osglue/passthread.h"
#include "remotewrap/remotewrap.h"

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace orvl::indexwatch {

using remotewrap::ObjConn;

// Event bits of a collected pair.
enum : uint32_t {
    EDMS_EVENT_DELETED = 1,
    EDMS_EVENT_ATTRIBUTES = 2,
    EDMS_EVENT_IMAGE = 4,
    EDMS_EVENT_ANNOTATION = 8,
};

enum { EDMS_EVENT_WORDS = 40 }; // the event buffer: 20 pairs a pass

enum class Scope { In, Out, Undecided };

// The well-known ids and folders answered over a connection: the fixed ids
// of the server and a walk over the user's folders.
class ObjectApiClient : public ClientApi {
public:
    explicit ObjectApiClient(ObjConn conn) : conn_(conn) {}
    uint16_t DsaGetWellKnownId(uint32_t selector, ObjectId* id) override;
    int NuGetUserFolderByType(ObjectId user, uint16_t folder_type, ObjectId* folder) override;

private:
    ObjConn conn_;
};

class Monitor {
public:
    Monitor(ObjConn conn, IndexServer& server, EventCollector& events, ClientApi& client);
    // Waits without limit for a thread still running.
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Whether the document lies in the indexing scope, for these event bits.
    Scope ScopeOf(ObjectId document, uint32_t bits);

    // One pass: fetches the collected pairs and acts on them; the number of
    // pairs fetched (0 when none came or the query failed).
    int Pass();

    bool Start();
    // Asks the thread to stop and waits up to `timeout_ms`; true when it
    // ended. On false the thread still uses this object and its parts.
    bool Stop(int64_t timeout_ms);

    // After the thread ended: destroys the indexing object, releases the
    // database handle, clears background jobs, releases every handle and
    // resets the communication storage (false when that failed).
    bool Finish();

    uint32_t Passes() const;
    bool IndexingUsable() const;
    unsigned long DatabaseHandle() const;

private:
    void Run();
    void Act(ObjectId document, uint32_t bits);

    ObjConn conn_;
    IndexServer& server_;
    EventCollector& events_;
    ClientApi& client_;

    std::unique_ptr<IndexServerApi> api_;
    std::atomic<bool> usable_{true};
    std::atomic<unsigned long> handle_{0};
    std::atomic<uint32_t> passes_{0};

    orvl::osglue::PassThread runner_;
};

} // namespace orvl::indexwatch
