// Functions shared between the files of the job module.
#pragma once

#include <stdint.h>

namespace orvl::reqengine::jobs {

// Drops the session's server-job slots (session_ended.cpp).
void ForgetServerJobSlots(uint32_t session);
// Releases every stream-job reference of the session (stream_jobs.cpp).
void ReleaseStreamJobsOf(uint32_t session);

} // namespace orvl::reqengine::jobs
