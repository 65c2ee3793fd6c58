// The engine's wiring of reqengine_jobs: the store objects behind the
// sessions' handles, the session markers and the server-job requests.
#include "reqengine/handletab.h"
#include "reqengine/objrecord.h"
#include "reqengine/sessionmark.h"

#include "reqengine/jobs/serverjobs.h"

#include "indexwire/isrserver.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace orvl::reqengine {

namespace {

namespace sj = orvl::reqengine::jobs;

struct Marks {
    std::mutex mu;
    std::unordered_map<uint32_t, uint32_t> sessions; // session -> its marker handle
};

Marks& marks() {
    static Marks m;
    return m;
}

void session_dropped(uint32_t handle) {
    std::optional<HandleEntry> e = handles().take_any(handle);
    if (!e || e->kind != HandleKind::SessionMark)
        return;
    {
        std::lock_guard<std::mutex> lock(marks().mu);
        auto it = marks().sessions.find(e->owner);
        if (it != marks().sessions.end() && it->second == handle)
            marks().sessions.erase(it);
    }
    sj::SessionEnded(e->owner);
    orvl::indexwire::SessionEnded(orvl::indexwire::SessionKey(e->owner));
}

std::shared_ptr<ObjectRecord> store_record(uint32_t session, uint32_t handle) {
    std::optional<HandleEntry> e = handles().get(handle, HandleKind::Object, session);
    if (!e || !e->record || e->record->tag != kRecordTag)
        return nullptr;
    return e->record;
}

bool is_store_object(uint32_t session, uint32_t handle) {
    auto r = store_record(session, handle);
    if (!r)
        return false;
    std::lock_guard<std::mutex> lock(r->mu);
    return !r->closed && r->store_handle() != nullptr;
}

bool with_store_objects(uint32_t session, std::span<const uint32_t> hs,
                        const std::function<void(std::span<const StoreHandle>)>& op) {
    std::vector<std::shared_ptr<ObjectRecord>> records;
    records.reserve(hs.size());
    for (uint32_t h : hs) {
        auto r = store_record(session, h);
        if (!r)
            return false;
        records.push_back(std::move(r));
    }
    // Each distinct record is locked once, in address order, so that two
    // jobs naming the same objects never wait on each other in a circle.
    std::vector<ObjectRecord*> distinct;
    for (auto& r : records)
        distinct.push_back(r.get());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<std::unique_lock<std::mutex>> locks;
    locks.reserve(distinct.size());
    for (ObjectRecord* r : distinct) {
        locks.emplace_back(r->mu);
        if (r->closed || !r->store_handle())
            return false;
    }
    std::vector<StoreHandle> stores;
    stores.reserve(records.size());
    for (auto& r : records)
        stores.push_back(r->store_handle());
    op(stores);
    return true;
}

} // namespace

bool MarkSessionForJobs(Call& c) {
    Marks& m = marks();
    {
        std::lock_guard<std::mutex> lock(m.mu);
        if (m.sessions.count(c.client))
            return true;
    }
    // Attached outside the lock: the session's drop path takes it. Two
    // requests of a session racing here attach two markers, which is
    // harmless (the session's end is told twice).
    HandleEntry e;
    e.kind = HandleKind::SessionMark;
    e.owner = c.client;
    const uint32_t h = handles().add(e);
    if (h == 0)
        return false;
    if (c.port.attach(h, session_dropped) != 0) {
        handles().take_any(h);
        return false;
    }
    std::lock_guard<std::mutex> lock(m.mu);
    m.sessions.emplace(c.client, h);
    return true;
}

void ForgetSessionMarks() {
    std::lock_guard<std::mutex> lock(marks().mu);
    marks().sessions.clear();
}

uint16_t StartJobModules() {
    // Made now, so that it outlives a stop run at the process's exit.
    marks();
    sj::JobObjectAccess access;
    access.is_store_object = is_store_object;
    access.with_store_objects = with_store_objects;
    const uint16_t rc = sj::ServerJobsInitialize(std::move(access));
    if (rc != 0)
        return rc;
    const uint16_t st = sj::StreamJobsInitialize();
    if (st != 0) {
        sj::ServerJobsShutdown();
        return st;
    }
    return 0;
}

void StopJobModules() {
    sj::ServerJobsShutdown();
    sj::StreamJobsShutdown();
    ForgetSessionMarks();
}

bool IsServerJobRequest(uint16_t opcode) {
    return sj::IsServerJobOpcode(opcode);
}

void OpServerJob(Call& c) {
    // A session that starts or polls jobs has its slots forgotten when it ends.
    if (!MarkSessionForJobs(c)) {
        SendStatusReply(c, ST_NO_HANDLE);
        return;
    }
    std::vector<uint8_t> reply;
    const uint16_t rc =
        sj::HandleServerJobRequest(c.client, std::span<const uint8_t>(c.data, c.length), &reply);
    if (reply.size() < kHeaderSize) {
        SendStatusReply(c, rc);
        return;
    }
    FinishReply(c, rc, reply);
}

} // namespace orvl::reqengine
