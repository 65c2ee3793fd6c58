// The engine's calls into the scheduler (jobplanner): the next job for a
// device side or the document router, and a job handed back at its close.
#pragma once

#include <stdint.h>

namespace orvl::reqengine {

// OpenObject mode 3 of a job: 0 and *job, 0x800C when no job waits,
// 0x800B when the scheduler refuses (an unregistered session).
uint16_t NextJobFor(uint32_t session, uint32_t job_mask, uint32_t* job);
// A signalled job closed by the session: the scheduler decides its fate.
void ForwardJob(uint32_t session, uint32_t job);

} // namespace orvl::reqengine
