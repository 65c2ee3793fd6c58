// Applying a new state to a job: the entry, attribute 200, the Event Log
// entry of finished fax jobs, the deletion of finished jobs, and the move of
// the entry to the list its state names.
#include "jobplanner/planner_internal.h"

#include "osglue/boundary.h"

namespace orvl::jobplanner {

namespace {

void write_state(ObjectId job, uint32_t state) {
    // Only on a job that still exists: opening a deleted one for writing
    // would bring it back. A failure (also for want of memory) is not
    // reported: the entry still moves.
    if (!orvl::osglue::guarded([&] { return job_type_reads(job); }, [] { return false; }))
        return;
    NW_ObjObject o(kStore);
    if (o.Open(job, SM_RIGHT_WRITE, 0) == 0)
        o.WriteAttrDword(OVAID_SCH_JOB_STATE, 0, state);
}

void delete_job(ObjectId job) {
    NW_ObjObject o(kStore);
    if (o.Open(job, SM_RIGHT_READ | SM_RIGHT_DELETE, 0) == 0)
        o.Delete();
}

bool logged_type(uint32_t type) {
    return type == SI_JOB_FAX_SEND || type == SI_JOB_FAX_RECEIVED;
}

} // namespace

void apply_state(Planner& p, EntryRef ref, uint32_t state) {
    JobEntry& e = *ref.it;
    if (state != e.state) {
        e.state = state;
        write_state(e.job, state);
        if (logged_type(e.job_type) && state >= SI_STATE_DONE && state <= SI_STATE_KEPT)
            write_log_entry(e);
    }
    switch (state & SI_STATE_MASK) {
    case SI_STATE_TAKEN:
        if (e.last_error & SI_ERROR_TAKE_AGAIN) {
            // The owner's report: taken again at once by the next client
            // that asks. (A hand-out clears the bit first: it always runs.)
            e.last_error = 0;
            e.owned = false;
            p.ready.splice(p.ready.begin(), *ref.list, ref.it);
        } else {
            p.running.splice(p.running.end(), *ref.list, ref.it);
        }
        return;
    case SI_STATE_READY:
        e.owned = false;
        p.ready.splice(p.ready.end(), *ref.list, ref.it);
        return;
    case SI_STATE_TIMED:
        e.owned = false;
        p.timed.splice(p.timed.end(), *ref.list, ref.it);
        return;
    case SI_STATE_DONE:
        if (e.page_count == 0 || (e.job_flags & 2))
            delete_job(e.job);
        break;
    case SI_STATE_NO_RESULT:
        if (e.page_count == 0)
            delete_job(e.job);
        break;
    default:
        break;
    }
    ref.list->erase(ref.it);
}

} // namespace orvl::jobplanner
