// jobplanner: the server's scheduler. It decides which job (object of class
// 3 under the shared Out Box) a device side or the document router gets
// next, and what becomes of a job when a client hands it back. Each job it
// knows has an entry in one of three lists (ready, taken, waiting for its
// time); every decision is mirrored into the job's attribute 200.
//
// Request processing calls it in process:
//   client registration     SIRegisterClient / SIUnregisterClient
//   OpenObject mode 3       SIGetNextJob (no job: id 0)
//   close of a signalled job SIForwardJob
// The store is reached through vaultwrap on the store's own connection.
// Every function takes the scheduler lock; store work of a call runs under
// it on the calling thread. Waits for a time due use the process clock.
//
//   planner_internal.h  entries, clients, lists and the module state
#pragma once

#include <stdint.h>

#include "remoteobj/attrids.h"
#include "remoteobj/objids.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of the SI functions.
enum : uint16_t {
    SI_OK = 0,
    SI_NO_OUT_POINTER = 1,
    SI_NO_MEMORY = 2,
    SI_LOCK_FAILED = 3,
    SI_NOT_REGISTERED = 5, // the session has no client record
    SI_NO_SUCH_CLIENT = 6,
};

// Client types the scheduler serves.
enum : uint32_t { SI_CLIENT_DEVICE = 1, SI_CLIENT_ROUTER = 5 };

// Job types (attribute 1000) the device side runs; every other type
// belongs to the document router.
enum : uint32_t {
    SI_JOB_PRINT = 1,
    SI_JOB_PRINT_STREAM = 2,
    SI_JOB_FAX_SEND = 4,
    SI_JOB_FAX_RECEIVED = 8,
    SI_JOB_SCAN = 16,
};

// JobPlanState: the u32 of attribute 200. Low 16 bits the state, high bits
// flags.
enum : uint32_t {
    SI_STATE_NEW = 0,
    SI_STATE_DONE = 1,      // finished and done
    SI_STATE_NO_RESULT = 2, // finished without result
    SI_STATE_KEPT = 3,      // finished, kept
    SI_STATE_TAKEN = 4,
    SI_STATE_READY = 5,
    SI_STATE_TIMED = 6, // waiting until its time
    SI_STATE_HELD = 7,
    SI_STATE_MASK = 0x0000FFFFu,
    SI_FLAG_DEVICE = 0x00010000u, // for a device side (client type 1)
    SI_FLAG_ROUTER = 0x00020000u, // for the document router (client type 5)
    SI_FLAG_RETRY = 0x80000000u,  // a retry is pending
};

// Required actions (attribute 1023).
enum : uint32_t {
    SI_ACTION_SEND = 1,
    SI_ACTION_HOLD = 2,
    SI_ACTION_SEND_AGAIN = 3,
    SI_ACTION_SEND_AT_TIME = 4, // at the time of attribute 202
    SI_ACTION_CANCEL = 5,
};

// Bits of the last error (attribute 1002) the scheduler reacts to.
enum : uint32_t {
    SI_ERROR_RETRYABLE = 0x8000u,
    SI_ERROR_TAKE_AGAIN = 0x4000u,
    SI_ERROR_KEEP = 10,
};

// Resources of the server (read through NW_ObjReadRscDword).
enum : uint32_t {
    SI_RSC_MAX_RETRIES = 21,    // default 2, at most 10
    SI_RSC_RETRY_INTERVAL = 22, // minutes; held to 60..6000 s, default 120 s
};

// Attributes of jobs the scheduler reads that remoteobj does not name.
enum : uint32_t {
    SI_AID_FAX_TEXT = 1043,      // text carried from cover and body into the job
    SI_AID_FAX_PAGE_KIND = 1321, // u32: 1 black and white, 16 colour
    SI_AID_1324 = 1324,
};

// What a client registers with: its type and its workstation address.
typedef struct JobClientRecord {
    uint32_t client_type;
    uint32_t address;
} JobClientRecord;

// Empties the lists, reads the retry settings and reschedules every job
// under the shared Out Box (taken jobs and waiting retries become ready).
uint16_t SIInitialize(void);
// Frees every entry and client record.
uint16_t SIShutdown(void);

uint16_t SIRegisterClient(uint32_t session, const JobClientRecord* client);
// The jobs the client has taken become ready again; 5 when unknown.
uint16_t SIUnregisterClient(uint32_t session);
// 0 when a registered client has that type and address, else 6.
uint16_t SIFindClientByIPAddress(uint32_t session, uint32_t client_type, uint32_t address);

// Reschedules the job on behalf of the session's client (5 when the
// session is not registered).
uint16_t SIForwardJob(uint32_t session, ObjectId job);
// The next ready job whose type shares a bit with `mask` and that is meant
// for the session's kind of client; *job = 0 when there is none.
uint16_t SIGetNextJob(uint32_t session, uint32_t mask, ObjectId* job);

#ifdef __cplusplus
}
#endif
