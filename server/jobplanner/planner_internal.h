// The scheduler's state: client records, job entries in three lists, the
// retry settings and the one lock that guards them all.
#pragma once

#include "jobplanner/jobplanner.h"
#include "vaultwrap/vaultwrap.h"

#include <cstdint>
#include <list>
#include <mutex>

namespace orvl::jobplanner {

using orvl::vaultwrap::NW_ObjObject;

struct ClientRecord {
    uint32_t session = 0;
    uint32_t client_type = 0;
    uint32_t address = 0;
};

// One job the scheduler knows, loaded from the job's attributes.
struct JobEntry {
    ObjectId job = 0;
    uint32_t job_type = 0;
    uint32_t job_flags = 0;
    uint32_t required_action = SI_ACTION_SEND;
    uint32_t state = 0;
    uint32_t retry_count = 0;
    uint32_t job_status = 0;
    uint32_t last_error = 0;
    uint32_t page_count = 0;
    // Time due on the process clock (milliseconds); 0 = due at once.
    uint64_t due_ms = 0;
    // Session of the client that took the job; only while it is taken.
    bool owned = false;
    uint32_t owner = 0;
    uint32_t fax_page_kind = 1;
    uint16_t attr_1324 = 0;
};

enum class ListKind { Ready, Running, Timed };

struct RetrySettings {
    uint32_t max_retries = 2;
    uint32_t interval_s = 120;
};

struct Planner {
    std::mutex lock;
    bool started = false;
    std::list<ClientRecord> clients; // registration order
    std::list<JobEntry> ready, running, timed;
    RetrySettings retry;
};

Planner& planner();

// The client record of a session, or null.
ClientRecord* find_client(Planner& p, uint32_t session);

// Where an entry lives: its list and position; false when the job has none.
struct EntryRef {
    std::list<JobEntry>* list = nullptr;
    std::list<JobEntry>::iterator it;
};
bool find_entry(Planner& p, ObjectId job, EntryRef* out);

// Reads the job's scheduling attributes into `e` (its id set); false when
// the job type does not read as a 4-byte value.
// Both throw std::bad_alloc when the store runs out of memory.
bool load_entry(JobEntry* e);
// True when the job's type still reads (the job still exists).
bool job_type_reads(ObjectId job);

// Resources 21 and 22, with their defaults and limits.
RetrySettings read_retry_settings();

// Stores a new state in the entry and the job (attribute 200), writes the
// Event Log entry where one is due, deletes finished jobs that are to go,
// and moves (or frees) the entry by its state. `ref` is invalid afterwards.
void apply_state(Planner& p, EntryRef ref, uint32_t state);

// The Event Log entry of a finished fax job.
void write_log_entry(const JobEntry& e);

// Copies the cover page and the shared body into a fax job; false when the
// job may not be handed out yet.
bool prepare_fax(ObjectId job);

// Reschedules a job on behalf of `client` (null: the scheduler itself).
void reschedule(Planner& p, ObjectId job, const ClientRecord* client);

// The store's own connection: the scheduler's objects are opened in process.
inline constexpr StoreConn kStore = nullptr;

// An attribute (index 0) read or written with whatever value type it has.
inline uint16_t read_any(NW_ObjObject& o, uint32_t attribute, uint16_t size, uint8_t* type,
                         uint16_t* length, void* buffer) {
    return vaultwrap::StoreCalls().ReadAttribute(kStore, o.GetCallHandle(), attribute, 0, size,
                                                 type, length, buffer);
}
inline uint16_t write_any(NW_ObjObject& o, uint32_t attribute, uint8_t type, uint16_t length,
                          const void* value) {
    return vaultwrap::StoreCalls().WriteAttribute(kStore, o.GetCallHandle(), SM_ATTR_WRITE, type,
                                                  attribute, 0, length, value);
}

} // namespace orvl::jobplanner
