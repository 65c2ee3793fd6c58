// Rescheduling a job: when a client hands it back (the close of a signalled
// job) and, with no client, for every job found at start.
#include "jobplanner/planner_internal.h"

#include "osglue/boundary.h"
#include "osglue/sysclock.h"

#include <iterator>
#include <new>

namespace orvl::jobplanner {

namespace {

bool device_job(uint32_t type) {
    return type == SI_JOB_PRINT || type == SI_JOB_PRINT_STREAM || type == SI_JOB_FAX_SEND ||
           type == SI_JOB_SCAN;
}

uint32_t with_low(uint32_t state, uint32_t low) {
    return (state & ~SI_STATE_MASK) | low;
}

// The client that took the job reports back.
uint32_t owner_report(Planner& p, JobEntry& e) {
    if (e.state & SI_FLAG_ROUTER)
        return SI_STATE_DONE;
    if (e.job_status == 1)
        return SI_FLAG_ROUTER | SI_STATE_READY;
    if (e.last_error == SI_ERROR_KEEP)
        return SI_STATE_KEPT;
    if (e.last_error & SI_ERROR_TAKE_AGAIN)
        return SI_FLAG_DEVICE | SI_STATE_TAKEN;
    p.retry = read_retry_settings();
    if ((e.last_error & SI_ERROR_RETRYABLE) && e.retry_count < p.retry.max_retries) {
        ++e.retry_count;
        NW_ObjObject o(kStore);
        if (o.Open(e.job, SM_RIGHT_WRITE, 0) == 0)
            o.WriteAttrDword(OVAID_SCH_JOB_RETRY_COUNT, 0, e.retry_count);
        e.due_ms = orvl::osglue::clock::now_ms() + uint64_t(p.retry.interval_s) * 1000u;
        return SI_FLAG_RETRY | SI_FLAG_DEVICE | SI_STATE_TIMED;
    }
    return SI_STATE_NO_RESULT;
}

uint32_t device_job_without_owner(const JobEntry& e) {
    uint32_t fresh = e.required_action == SI_ACTION_SEND_AT_TIME ? SI_FLAG_DEVICE | SI_STATE_TIMED
                                                                 : SI_FLAG_DEVICE | SI_STATE_READY;
    uint32_t s = e.state;
    switch (e.state & SI_STATE_MASK) {
    case SI_STATE_NEW:
    case SI_STATE_READY:
        s = fresh;
        break;
    case SI_STATE_TIMED:
        s = (e.state & SI_FLAG_RETRY) ? with_low(e.state, SI_STATE_READY) : fresh;
        break;
    case SI_STATE_TAKEN:
        s = with_low(e.state, SI_STATE_READY);
        break;
    case SI_STATE_KEPT:
    case SI_STATE_HELD:
        if (e.required_action == SI_ACTION_SEND_AGAIN)
            s = SI_FLAG_DEVICE | SI_STATE_READY;
        break;
    default:
        break;
    }
    if (e.required_action == SI_ACTION_CANCEL)
        s = SI_STATE_KEPT;
    else if (e.required_action == SI_ACTION_HOLD)
        s = SI_STATE_HELD;
    return s;
}

// Writes the abort request on a job that a client is running. That client
// may hold the job open and deny writes to others; the write is made with
// its own client word, which never conflicts with its opens.
void request_abort(ObjectId job, uint32_t owner_address) {
    StoreHandle h = nullptr;
    if (SM_OVObjOpenObjectWithIP(nullptr, &h, SM_OPEN_BY_ID, OBJ_CLASS_ANY, job, 0, SM_RIGHT_WRITE,
                                 0, owner_address) != SM_OK)
        return;
    const uint8_t one[4] = {1, 0, 0, 0};
    SM_OVObjWriteAttribute(nullptr, h, SM_ATTR_WRITE, OV_TYPE_DWORD, OVAID_JOB_ABORTION, 0,
                           sizeof one, one);
    SM_OVObjCloseObject(nullptr, h);
}

} // namespace

void reschedule(Planner& p, ObjectId job, const ClientRecord* client) {
    EntryRef ref;
    if (find_entry(p, job, &ref)) {
        JobEntry fresh = *ref.it;
        if (!load_entry(&fresh)) {
            // The job is gone (or lost its type): nothing is left to hand out.
            ref.list->erase(ref.it);
            return;
        }
        *ref.it = fresh;
    } else {
        JobEntry e;
        e.job = job;
        if (!load_entry(&e))
            return;
        p.ready.push_back(e);
        ref.list = &p.ready;
        ref.it = std::prev(p.ready.end());
    }
    JobEntry& e = *ref.it;
    uint32_t state = e.state;
    if (e.owned) {
        if (client && client->session == e.owner) {
            state = owner_report(p, e);
        } else {
            // Another client: a cancel is passed on to the one that runs it.
            if (e.required_action == SI_ACTION_CANCEL) {
                const ClientRecord* owner = find_client(p, e.owner);
                request_abort(e.job, owner ? owner->address : 0);
            }
            return;
        }
    } else if (device_job(e.job_type)) {
        state = device_job_without_owner(e);
    } else if (state == 0) {
        state = e.page_count != 0 ? SI_FLAG_ROUTER | SI_STATE_READY : SI_STATE_NO_RESULT;
    }
    apply_state(p, ref, state);
}

} // namespace orvl::jobplanner

using namespace orvl::jobplanner;

extern "C" uint16_t SIForwardJob(uint32_t session, ObjectId job) {
    Planner& p = planner();
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            std::lock_guard<std::mutex> g(p.lock);
            const ClientRecord* client = find_client(p, session);
            if (!client)
                return SI_NOT_REGISTERED;
            reschedule(p, job, client);
            return SI_OK;
        },
        [] { return SI_NO_MEMORY; });
}
