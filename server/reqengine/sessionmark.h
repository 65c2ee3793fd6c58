// The job modules keep state per session (server-job slots, stream-job
// references). A session that uses them carries one marker handle whose
// drop tells the job modules the session ended.
#pragma once

#include "reqengine/call.h"

namespace orvl::reqengine {

// Attaches the session's marker once; false when it cannot be attached.
bool MarkSessionForJobs(Call& c);
// Forgets every marker (the modules stop).
void ForgetSessionMarks();

// The engine's side of the server jobs: their start with the store-object
// access, their stop, and the requests of opcodes 25, 32, 34 to 37, 39, 40.
uint16_t StartJobModules();
void StopJobModules();
bool IsServerJobRequest(uint16_t opcode);
void OpServerJob(Call& c);

} // namespace orvl::reqengine
