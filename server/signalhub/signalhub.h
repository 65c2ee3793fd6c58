// signalhub: the server's event manager. The object store tells it which
// objects are open where in the object tree and signals changes on them;
// request processing registers each client's interests, asks whether events
// are waiting before every reply, and hands them out when the client asks.
// The event manager only marks and counts; delivery is the client's business.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results.
enum : uint16_t {
    EM_OK = 0,
    EM_NO_REGISTRATIONS = 1, // query: the client has no registrations
    EM_NO_MEMORY = 3,
    EM_UNKNOWN_OBJECT = 7,
    EM_MUTEX_FAILED = 8, // also: not initialised
    EM_REFUSED = 9,      // registration refused (collector rules)
};

// Registration kinds.
enum : uint16_t {
    EM_KIND_OBJECT = 1,    // events of one object
    EM_KIND_CHILDREN = 2,  // events of the children of a class under a parent
    EM_KIND_COLLECTOR = 3, // every event of a class, collected as (id, bits) pairs
};

// A registration as a client sends it (10 bytes on the wire: u16 kind,
// u32 object id, u32 class of which only the low byte counts).
typedef struct EMRegistrationSpec {
    uint16_t kind;
    uint32_t object;
    uint32_t cls;
} EMRegistrationSpec;

uint16_t EMInitialize(void);
uint16_t EMShutdown(void);

uint16_t EMOpenObject(uint32_t id, uint16_t ancestor_count, const uint32_t* ancestors);
uint16_t EMCloseObject(uint32_t id);
uint16_t EMChangeAncestors(uint32_t id, uint16_t count, const uint32_t* ancestors);
uint16_t EMSignalEvent(uint32_t id, uint32_t bits);
uint16_t EMSignalEventChildIndirect(uint32_t parent, uint32_t cls);

// 1 when the client has fired registrations or collected pairs waiting,
// else 0 (also for an unknown client); 8 when not initialised.
uint16_t EMEventsQueryStat(uint32_t client);
// Registers n specs; ids[] (room for n) receives one nonzero id per
// registration made, *count how many.
uint16_t EMEventsRegister(uint32_t client, uint16_t n, const EMRegistrationSpec* specs,
                          uint16_t* count, uint32_t* ids);
uint16_t EMEventsUnRegister(uint16_t n, const uint32_t* ids);
// Hands out fired registration ids, or (object id, event bits) pairs of a
// collector (then *collector is 1), at most `maximum` words.
uint16_t EMEventsQuery(uint32_t client, uint16_t maximum, uint16_t* count, uint32_t* words,
                       uint16_t* collector);

#ifdef __cplusplus
}
#endif
