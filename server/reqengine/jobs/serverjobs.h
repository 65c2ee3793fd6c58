// reqengine_jobs: the work of the request engine that outlasts one request.
//
// Server jobs copy data, documents and folders or delete folders on three
// job threads against the object store; a client starts one with one request
// and asks for its outcome with another. Stream jobs (class 15) carry a byte
// stream from a producer client to a consumer client through a ring buffer
// and convert it on the way when the two sides declare different formats.
//
// The engine passes its sessions in as plain numbers and reaches the store
// objects behind its handles through JobObjectAccess. Every function answers
// an object-API status (0 success).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "vaultkeep/vaultkeep.h"

namespace orvl::reqengine::jobs {

// Statuses these functions answer (the engine's codes of the same meaning).
enum : uint16_t {
    JST_OK = 0,
    JST_NO_MEMORY = 0x8003,
    JST_THREAD_FAILED = 0x8004,
    JST_SERVER_FAILURE = 0x8005,
    JST_BAD_HANDLE = 0x8007,
    JST_MALFORMED = 0x8008,
    JST_WRITE_FAILED = 0x800D,
    JST_READ_FAILED = 0x800E,
    JST_JOB_BUSY = 0x8016,
    JST_NO_STREAM_JOB = 0x8017,
    JST_BAD_FORMATS = 0x8019,
};

// ---------------------------------------------------------------- server jobs

// Slot status of a session's job of one kind.
enum : uint16_t {
    JOB_NONE = 0,
    JOB_QUEUED = 1,
    JOB_RUNNING = 2,
    JOB_DONE = 3,
    JOB_FAILED = 4,
};

// How the job threads reach the store objects behind a session's handles.
struct JobObjectAccess {
    // True when `handle` is a live store-object handle of `session`.
    std::function<bool(uint32_t session, uint32_t handle)> is_store_object;
    // Runs `op` with the store handles behind `handles` (in the same order),
    // keeping each object from being closed or used by a request during the
    // call. False, without running `op`, when a handle no longer names a
    // store object of the session.
    std::function<bool(uint32_t session, std::span<const uint32_t> handles,
                       const std::function<void(std::span<const StoreHandle>)>& op)>
        with_store_objects;
};

// Starts the three job threads. 0; 3 when already started; 0x8004 when a
// thread does not start.
uint16_t ServerJobsInitialize(JobObjectAccess access);
// Puts a quit item on each queue and waits at most 30000 ms for each thread
// (it ends after the job it runs). 0, or 5 when a thread did not end.
uint16_t ServerJobsShutdown();

// Starts a job for the session (the words are those of the request).
// 0x8016 while a job of the kind is queued or running for the session;
// 0x8007 for a handle that is not a store object of the session (delete
// folder checks its handle only when the job runs).
uint16_t StartCopyData(uint32_t session, uint32_t source, uint32_t reserved, uint32_t first,
                       uint32_t count, uint32_t destination, uint32_t position);
uint16_t StartCopyFolder(uint32_t session, uint32_t folder, uint32_t creator, uint32_t parent);
uint16_t StartDeleteFolder(uint32_t session, uint32_t folder);
uint16_t StartCopyDocument(uint32_t session, uint32_t document, uint32_t creator, uint32_t folder,
                           uint32_t flags);

// The session's slot of a kind: status, and the new id of a finished copy.
// A finished job (3 or 4) is reported once; the slot is then 0 again.
// Copy folder and delete folder share one slot.
struct JobPoll {
    uint16_t status = JOB_NONE;
    uint32_t new_id = 0;
};
uint16_t PollCopyData(uint32_t session, JobPoll* out);
uint16_t PollFolderJob(uint32_t session, JobPoll* out);
uint16_t PollCopyDocument(uint32_t session, JobPoll* out);

// The whole request of opcodes 25, 32, 34, 35, 36, 37, 39 and 40: reads the
// fields of `packet` (header included, as received) and fills `reply` with
// the reply of that opcode (header bytes left zero for the engine; 16 bytes
// for a status-only reply). Answers the reply's status.
uint16_t HandleServerJobRequest(uint32_t session, std::span<const uint8_t> packet,
                                std::vector<uint8_t>* reply);
bool IsServerJobOpcode(uint16_t opcode);

// ---------------------------------------------------------------- stream jobs

struct StreamJob;
using StreamJobRef = std::shared_ptr<StreamJob>;

// Starts and stops the stream-job module (counted). Stopping drops every
// job still listed.
uint16_t StreamJobsInitialize();
void StreamJobsShutdown();

// Open modes.
enum : uint8_t { STREAM_OPEN_NEW = 1, STREAM_OPEN_BY_ID = 2, STREAM_OPEN_NEXT_READY = 3 };

// Opens a job for the session and counts one reference, which belongs to
// the session until StreamJobClose or SessionEnded releases it. Mode 1 makes
// a job, mode 2 finds the job `id`, mode 3 takes the oldest ready job whose
// job type (1000) shares a bit with `mask`. 0x8017 when there is none,
// 0x8008 for another mode.
uint16_t StreamJobOpen(uint32_t session, uint8_t mode, uint32_t id, uint32_t mask,
                       StreamJobRef* out);
// Releases one reference the session holds; the last one destroys the job.
// Always 0; a session that holds none releases nothing.
uint16_t StreamJobClose(uint32_t session, const StreamJobRef& job);
uint32_t StreamJobGetId(const StreamJobRef& job);

// Operation 3 deletes, others write; 1028 (abortion) also aborts the data.
uint16_t StreamJobWriteAttribute(const StreamJobRef& job, uint8_t operation, uint8_t type,
                                 uint32_t attribute, uint32_t index,
                                 std::span<const uint8_t> value);
// At most `maximum` bytes into buffer; *length is the bytes given.
uint16_t StreamJobReadAttribute(const StreamJobRef& job, uint32_t attribute, uint32_t index,
                                uint16_t maximum, uint16_t* length, uint8_t* type, uint8_t* buffer);
// Event 6500 marks the job ready for a device; others do nothing. 0.
uint16_t StreamJobSignalEvent(const StreamJobRef& job, uint32_t event, uint32_t value);

// Producer: takes what the ring has room for now (possibly nothing) into
// *taken; a nonzero `last` ends the stream once every byte was taken.
uint16_t StreamJobWriteData(const StreamJobRef& job, std::span<const uint8_t> data, uint32_t last,
                            uint16_t* taken);
// Consumer: up to `maximum` converted bytes into buffer; *end is 1 with the
// block that completes the stream.
uint16_t StreamJobReadData(const StreamJobRef& job, uint16_t maximum, uint16_t* end,
                           uint16_t* length, uint8_t* buffer);
// Aborts the data in both directions (as writing 1028 does).
uint16_t StreamJobAbort(const StreamJobRef& job);

// The session ended: every stream-job reference it holds is released and
// its server-job slots are forgotten (a running job finishes unrecorded).
void SessionEnded(uint32_t session);

// Test support: called with a job's id while its data is being converted,
// outside every lock shared between jobs. Null clears it.
void SetStreamConvertObserverForTest(std::function<void(uint32_t id)> observer);

} // namespace orvl::reqengine::jobs
