// What this server does not offer yet, in one place: the operations whose
// module (the scheduler, the server jobs, the stream jobs and the indexing
// service) is not part of the engine yet. Each answers ST_NOT_AVAILABLE or
// the status the protocol gives for "none".
#pragma once

#include "reqengine/call.h"

namespace orvl::reqengine {

// Opcodes answered ST_NOT_AVAILABLE (after the length check of their fixed
// part): the server jobs 25, 32, 34 to 37, 39 and 40.
bool OpcodeNotAvailable(uint16_t opcode);
void AnswerNotAvailable(Call& c);

// The scheduler: no job is waiting for a registered device (0x800C); an
// unregistered session is refused (0x800B).
uint16_t NextJobFor(uint32_t session, uint32_t job_mask, uint32_t* job);
// A signalled job handed over at its close: kept where it was filed.
void ForwardJob(uint32_t session, uint32_t job);
// Stream jobs (class 15): none exists (0x8017).
inline constexpr uint16_t kNoStreamJob = ST_NO_STREAM_JOB;
// The indexing relay (opcode 27): the indexing service is not reachable.
inline constexpr uint16_t kIndexingUnavailable = ST_SERVER_FAILURE;

} // namespace orvl::reqengine
