// The engine's calls into the scheduler.
#include "reqengine/scheduler.h"

#include "reqengine/status.h"

#include "jobplanner/jobplanner.h"

namespace orvl::reqengine {

// Translates scheduler results into request statuses: a refused lookup and an empty queue stay
// distinct, and *job is written only when a job was found.
uint16_t NextJobFor(uint32_t session, uint32_t job_mask, uint32_t* job) {
    ObjectId id = 0;
    if (SIGetNextJob(session, job_mask, &id) != SI_OK)
        return ST_SCHEDULER;
    if (id == 0)
        return ST_NO_JOB;
    *job = id;
    return ST_OK;
}

void ForwardJob(uint32_t session, uint32_t job) {
    SIForwardJob(session, job);
}

} // namespace orvl::reqengine
