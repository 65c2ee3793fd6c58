// Start and stop of the engine and the server's core modules, the request
// queue and its workers, and the request port over linkkeeper's sessions.
#include "corekit/byteorder.h"
#include "reqengine/reqengine.h"
#include "reqengine/serverstate.h"
#include "reqengine/sessionmark.h"
#include "reqengine/workqueue.h"

#include "attrstash/attrstash.h"
#include "corekit/handletable.h"
#include "jobplanner/jobplanner.h"
#include "osglue/boundary.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "remoteobj/attrids.h"
#include "signalhub/signalhub.h"
#include "vaultkeep/vaultkeep.h"

#include <condition_variable>
#include <deque>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvl::reqengine {

namespace {

constexpr char kSection[] = "Request Processing Subsystem";
constexpr int64_t kThreadWaitMs = 30000;

// A request of a session of linkkeeper.
class LinkPort final : public RequestPort {
public:
    explicit LinkPort(SMRequest* r) : r_(r) {}
    bool packet(const uint8_t** data, uint16_t* length) override {
        uint8_t* d = nullptr;
        if (SMGetRequestBfr(r_, &d, length) != SMR_OK)
            return false;
        *data = d;
        return true;
    }
    void release() override { SMReleaseRequest(r_); }
    uint16_t send(const uint8_t* reply, uint16_t length) override {
        const uint16_t rc = SMAppendReply(r_, reply, length);
        if (rc != SMR_OK) {
            SMReleaseRequest(r_);
            return rc;
        }
        return SMSendReply(r_);
    }
    uint16_t max_packet_len() override { return SMGetMaxPacketLen(r_); }
    uint16_t nego_packet_len(uint16_t wanted, uint16_t* granted) override {
        return SMNegoPacketLen(r_, wanted, granted);
    }
    uint32_t client() override { return SMGetClientHandle(r_); }
    uint16_t set_watch_flag(uint16_t state) override { return SMSetSessionWatchFlag(r_, state); }
    uint16_t attach(uint32_t value, SMHandleDropCallback dropped) override {
        return SMAttachHandle(r_, value, dropped);
    }
    uint16_t remove(uint32_t value) override { return SMRemoveHandle(r_, value); }
    uint16_t set_own_client() override { return SMSetOwnClient(r_); }
    uint16_t count_for_account(const char* account) override {
        return SMCountForAccount(r_, account);
    }
    SMPeerInfo peer() override {
        SMPeerInfo p;
        SMGetPeerInfo(r_, &p);
        return p;
    }

private:
    SMRequest* r_;
};

struct Engine {
    std::mutex mu;
    std::condition_variable cv;
    std::condition_variable exited;
    WorkQueue<SMRequest*> queue;
    bool quit = false; // the workers end once the queue is empty
    // Sessions a worker serves now, with their requests that came meanwhile:
    // one worker at a time per session, so its replies keep their order.
    std::unordered_map<uint32_t, std::deque<SMRequest*>> serving;
    bool queue_made = false;
    std::vector<std::thread> workers;
    int running = 0;
    bool modules = false;
    bool store = false;     // the object store started
    bool scheduler = false; // the scheduler started
    bool jobs = false;      // the server and stream jobs started
};

Engine& engine() {
    static Engine e;
    return e;
}

bool put_request(SMRequest* r, void*) {
    // A short request of a session with nothing else outstanding is
    // answered here, on the transport's thread: no hand-off to a worker.
    if (SMIsOnlyRequest(r)) {
        LinkPort port(r);
        if (DispatchQuickRequest(port))
            return true;
    }
    Engine& e = engine();
    Pushed pushed;
    {
        std::lock_guard<std::mutex> lock(e.mu);
        pushed = e.queue.push(r);
        if (pushed == Pushed::TAKEN)
            e.cv.notify_one();
    }
    if (pushed != Pushed::NO_MEMORY)
        return pushed == Pushed::TAKEN;
    // No memory to queue it: answered out of memory here, unless a worker
    // holds an earlier request of the session (its reply goes first, and
    // this one is handed back as from a full queue).
    if (!SMIsOnlyRequest(r))
        return false;
    LinkPort port(r);
    DispatchNoMemory(port);
    return true;
}

// The next request of a session a worker serves already is queued behind
// it; false when there was no memory for that (or for the session's entry).
bool follow_session(Engine& e, uint32_t session, SMRequest* r, bool* mine) {
    return orvl::osglue::guarded(
        [&] {
            auto [it, first] = e.serving.try_emplace(session);
            *mine = first;
            if (!first)
                it->second.push_back(r); // its worker takes it next
            return true;
        },
        [] { return false; });
}

void RequestWorker() {
    Engine& e = engine();
    for (;;) {
        SMRequest* r;
        uint32_t session;
        {
            std::unique_lock<std::mutex> lock(e.mu);
            e.cv.wait(lock, [&] { return !e.queue.empty() || e.quit; });
            if (e.queue.empty())
                break;
            r = e.queue.pop();
            session = SMGetClientHandle(r);
            bool mine = false;
            if (!follow_session(e, session, r, &mine)) {
                // Answered at once: its reply may go before the one the
                // session's worker is making.
                lock.unlock();
                LinkPort port(r);
                DispatchNoMemory(port);
                continue;
            }
            if (!mine)
                continue;
        }
        // This session's requests, in the order they came, until none waits.
        while (r) {
            LinkPort port(r);
            DispatchRequest(port);
            std::lock_guard<std::mutex> lock(e.mu);
            auto it = e.serving.find(session);
            if (it->second.empty()) {
                e.serving.erase(it);
                r = nullptr;
            } else {
                r = it->second.front();
                it->second.pop_front();
            }
        }
    }
    std::lock_guard<std::mutex> lock(e.mu);
    --e.running;
    e.exited.notify_all();
}

// The number under [section] key, `def` when there is none. A store that
// cannot be read throws std::bad_alloc: the start fails as out of memory
// rather than going on with a default.
int read_number(const char* section, const char* key, int def) {
    int v = def;
    if (osglue::read_profile_number(section, key, &v) == osglue::ProfileRead::Failed)
        throw std::bad_alloc();
    return v;
}

int setting(const char* key, int def) {
    const int v = read_number(kSection, key, def);
    return v <= 0 ? def : v;
}

} // namespace

namespace {

bool start_modules() {
    if (!InitializeHandleFuncs(0))
        return false;
    if (EMInitialize() != EM_OK || ASInitialize() != AS_OK || !StartServerState() ||
        !StartWorkstations()) {
        StopModules();
        return false;
    }
    const uint16_t mode = uint16_t(read_number("Orvella Network Services", "Server Mode", 1));
    uint8_t b[2];
    corekit::store_le16(b, 0, mode);
    ASWriteAttribute(ServerHandle(), kServerModeAttribute, 0, 2, sizeof(b), b);
    if (SM_OVObjInitialize(2) != SM_OK) {
        StopModules();
        return false;
    }
    engine().store = true;
    // The scheduler reads its jobs from the store; the job threads use it.
    if (SIInitialize() != SI_OK) {
        StopModules();
        return false;
    }
    engine().scheduler = true;
    if (StartJobModules() != 0) {
        StopModules();
        return false;
    }
    engine().jobs = true;
    engine().modules = true;
    return true;
}

} // namespace

bool StartModules() {
    // Modules started before memory ran out are stopped again.
    return osglue::guarded([] { return start_modules(); },
                           [] {
                               StopModules();
                               return false;
                           });
}

void StopModules() {
    Engine& e = engine();
    if (e.jobs)
        StopJobModules();
    if (e.scheduler)
        SIShutdown();
    if (e.store)
        SM_OVObjShutdown();
    e.jobs = e.scheduler = e.store = false;
    StopWorkstations();
    StopServerState();
    ASShutdown();
    EMShutdown();
    ShutdownHandleFuncs();
    engine().modules = false;
}

} // namespace orvl::reqengine

using namespace orvl::reqengine;

namespace {

uint16_t start_engine() {
    Engine& e = engine();
    {
        std::lock_guard<std::mutex> lock(e.mu);
        if (e.running > 0)
            return RPS_RUNNING;
        if (e.queue_made)
            return RPS_QUEUE_EXISTS;
    }
    const int max_clients = setting("Max Clients", 105);
    const int max_requests = setting("Max Requests", 1);
    const int threads = setting("Max Request Threads", 6);
    {
        std::lock_guard<std::mutex> lock(e.mu);
        e.queue.set_capacity(size_t(max_clients) * size_t(max_requests) + 1);
        e.quit = false;
        e.queue_made = true;
    }
    try {
        for (int i = 0; i < threads; ++i) {
            {
                std::lock_guard<std::mutex> lock(e.mu);
                ++e.running;
            }
            e.workers.emplace_back(RequestWorker);
        }
    } catch (const std::exception&) { // no thread, or no room for it
        {
            std::lock_guard<std::mutex> lock(e.mu);
            --e.running;
        }
        RPSShutdown();
        return RPS_CREATE_FAILED;
    }
    if (!StartModules()) {
        RPSShutdown();
        return RPS_RUNNING;
    }
    if (SMInitialize(put_request, nullptr, uint16_t(max_clients), uint16_t(max_requests)) !=
        SMR_OK) {
        RPSShutdown();
        return RPS_RUNNING;
    }
    return RPS_OK;
}

} // namespace

uint16_t RPSInitialize() {
    // What was started before memory ran out is stopped again.
    return orvl::osglue::guarded([] { return start_engine(); },
                                 [] {
                                     RPSShutdown();
                                     return uint16_t(RPS_CREATE_FAILED);
                                 });
}

uint16_t RPSShutdown() {
    Engine& e = engine();
    uint16_t result = RPS_OK;
    // Sessions first: no request arrives once they are gone, and the
    // handles they held are dropped while the modules still run.
    SMShutdown();
    {
        std::unique_lock<std::mutex> lock(e.mu);
        e.quit = true; // needs no memory, unlike a mark per worker
        e.cv.notify_all();
        if (!orvl::osglue::clock::wait_ms(e.exited, lock, kThreadWaitMs,
                                          [&] { return e.running == 0; }))
            result = RPS_THREAD_TIMEOUT;
    }
    for (std::thread& t : e.workers) {
        if (result == RPS_OK)
            t.join();
        else
            t.detach();
    }
    e.workers.clear();
    if (e.modules)
        StopModules();
    std::lock_guard<std::mutex> lock(e.mu);
    e.queue.clear();
    e.queue_made = false;
    return result;
}
