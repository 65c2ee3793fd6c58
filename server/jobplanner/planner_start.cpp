// Start and stop of the scheduler, the retry settings and the lookups of
// clients and entries.
#include "jobplanner/planner_internal.h"

#include "osglue/boundary.h"

#include <new>
#include <vector>

namespace orvl::jobplanner {

Planner& planner() {
    static Planner p;
    return p;
}

ClientRecord* find_client(Planner& p, uint32_t session) {
    for (ClientRecord& c : p.clients)
        if (c.session == session)
            return &c;
    return nullptr;
}

bool find_entry(Planner& p, ObjectId job, EntryRef* out) {
    for (std::list<JobEntry>* l : {&p.running, &p.ready, &p.timed})
        for (auto it = l->begin(); it != l->end(); ++it)
            if (it->job == job) {
                out->list = l;
                out->it = it;
                return true;
            }
    return false;
}

RetrySettings read_retry_settings() {
    RetrySettings s;
    uint32_t v = 0;
    if (orvl::vaultwrap::NW_ObjReadRscDword(kStore, SI_RSC_MAX_RETRIES, 0, &v) == 0)
        s.max_retries = v > 10 ? 10 : v;
    if (orvl::vaultwrap::NW_ObjReadRscDword(kStore, SI_RSC_RETRY_INTERVAL, 0, &v) == 0) {
        // In 64 bits, so that a huge number of minutes is held at the top
        // instead of wrapping round to a short interval.
        uint64_t seconds = uint64_t(v) * 60u;
        s.interval_s = uint32_t(seconds < 60 ? 60 : seconds > 6000 ? 6000 : seconds);
    }
    return s;
}

namespace {

// The ids of the jobs (class 3) filed under the shared Out Box.
std::vector<ObjectId> out_box_jobs() {
    std::vector<ObjectId> ids;
    NW_ObjObject box(kStore);
    if (box.Open(OBJID_OUT_BOX, SM_RIGHT_READ, 0) != 0 || box.BeginEnum(OBJ_CLASS_DOCUMENT) != 0)
        return ids;
    uint16_t flags = 0;
    // Bounded: the store marks the end; a store that never did would
    // otherwise keep the start from finishing.
    for (uint32_t guard = 0; guard < 0x01000000u && !(flags & 1); ++guard) {
        uint16_t returned = 0;
        uint32_t id = 0;
        if (box.ReadEnum(1, &flags, nullptr, &returned, &id) != 0)
            break;
        if (returned == 1)
            ids.push_back(id);
        else if (!(flags & 1))
            break;
    }
    return ids;
}

void clear(Planner& p) {
    p.clients.clear();
    p.ready.clear();
    p.running.clear();
    p.timed.clear();
}

} // namespace

} // namespace orvl::jobplanner

using namespace orvl::jobplanner;

extern "C" uint16_t SIInitialize(void) {
    Planner& p = planner();
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            std::lock_guard<std::mutex> g(p.lock);
            clear(p);
            p.retry = read_retry_settings();
            p.started = true;
            for (ObjectId id : out_box_jobs())
                reschedule(p, id, nullptr);
            return SI_OK;
        },
        [] { return SI_NO_MEMORY; });
}

extern "C" uint16_t SIShutdown(void) {
    Planner& p = planner();
    std::lock_guard<std::mutex> g(p.lock);
    clear(p);
    p.started = false;
    return SI_OK;
}

extern "C" uint16_t SIRegisterClient(uint32_t session, const JobClientRecord* client) {
    if (!client)
        return SI_NO_OUT_POINTER;
    Planner& p = planner();
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            std::lock_guard<std::mutex> g(p.lock);
            p.clients.push_back(ClientRecord{session, client->client_type, client->address});
            return SI_OK;
        },
        [] { return SI_NO_MEMORY; });
}

extern "C" uint16_t SIUnregisterClient(uint32_t session) {
    Planner& p = planner();
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            std::lock_guard<std::mutex> g(p.lock);
            auto c = p.clients.begin();
            while (c != p.clients.end() && c->session != session)
                ++c;
            if (c == p.clients.end())
                return SI_NOT_REGISTERED;
            // Its jobs become ready again with their flags; the running list
            // changes under the walk, so each is found afresh.
            for (;;) {
                EntryRef ref{&p.running, p.running.begin()};
                while (ref.it != p.running.end() && !(ref.it->owned && ref.it->owner == session))
                    ++ref.it;
                if (ref.it == p.running.end())
                    break;
                ref.it->owned = false;
                apply_state(p, ref, (ref.it->state & ~SI_STATE_MASK) | SI_STATE_READY);
            }
            for (std::list<JobEntry>* l : {&p.ready, &p.timed})
                for (JobEntry& e : *l)
                    if (e.owned && e.owner == session)
                        e.owned = false;
            p.clients.erase(c);
            return SI_OK;
        },
        [] { return SI_NO_MEMORY; });
}

extern "C" uint16_t SIFindClientByIPAddress(uint32_t, uint32_t client_type, uint32_t address) {
    Planner& p = planner();
    std::lock_guard<std::mutex> g(p.lock);
    for (const ClientRecord& c : p.clients)
        if (c.client_type == client_type && c.address == address)
            return SI_OK;
    return SI_NO_SUCH_CLIENT;
}
