// Handing out the next job: due jobs of the timed list become ready, then
// the first ready job that fits the asking client's mask and kind goes to
// it. A fax job is prepared first and waits when that does not complete.
#include "jobplanner/planner_internal.h"

#include "osglue/boundary.h"
#include "osglue/sysclock.h"

#include <new>

namespace orvl::jobplanner {

namespace {

void release_due(Planner& p) {
    uint64_t now = orvl::osglue::clock::now_ms();
    for (auto it = p.timed.begin(); it != p.timed.end();) {
        auto next = std::next(it);
        if (now >= it->due_ms)
            apply_state(p, EntryRef{&p.timed, it}, (it->state & ~SI_STATE_MASK) | SI_STATE_READY);
        it = next;
    }
}

bool for_client(const JobEntry& e, const ClientRecord& c, uint32_t mask) {
    if (!(e.job_type & mask))
        return false;
    return (c.client_type == SI_CLIENT_DEVICE && (e.state & SI_FLAG_DEVICE)) ||
           (c.client_type == SI_CLIENT_ROUTER && (e.state & SI_FLAG_ROUTER));
}

ObjectId next_job(Planner& p, const ClientRecord& c, uint32_t mask) {
    release_due(p);
    for (auto it = p.ready.begin(); it != p.ready.end();) {
        if (!for_client(*it, c, mask)) {
            ++it;
            continue;
        }
        // A job deleted since it was scheduled is dropped, not handed out
        // (writing its state would bring it back as an orphan).
        if (!job_type_reads(it->job)) {
            it = p.ready.erase(it);
            continue;
        }
        if (c.client_type == SI_CLIENT_DEVICE && it->job_type == SI_JOB_FAX_SEND &&
            !prepare_fax(it->job))
            return 0;
        ObjectId job = it->job;
        // A job handed out is its taker's until the taker reports it or its
        // session ends. A take-again error reloaded from the job's
        // attributes (a forward by another client, a restart) belongs to the
        // report of the previous owner and must not send it back to the
        // ready list, where the next device would get it too.
        it->last_error &= ~uint32_t(SI_ERROR_TAKE_AGAIN);
        it->owned = true;
        it->owner = c.session;
        apply_state(p, EntryRef{&p.ready, it}, (it->state & ~SI_STATE_MASK) | SI_STATE_TAKEN);
        return job;
    }
    return 0;
}

} // namespace

} // namespace orvl::jobplanner

using namespace orvl::jobplanner;

extern "C" uint16_t SIGetNextJob(uint32_t session, uint32_t mask, ObjectId* job) {
    if (!job)
        return SI_NO_OUT_POINTER;
    *job = 0;
    Planner& p = planner();
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            std::lock_guard<std::mutex> g(p.lock);
            const ClientRecord* client = find_client(p, session);
            if (!client)
                return SI_NOT_REGISTERED;
            *job = next_job(p, *client, mask);
            return SI_OK;
        },
        [] { return SI_NO_MEMORY; });
}
