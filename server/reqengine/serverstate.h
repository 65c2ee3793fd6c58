// The "Server" object of the attribute store as the engine keeps it: the
// handle the handlers share, the event that follows each change, the
// workstation records and the client registrations.
#pragma once

#include "attrstash/attrstash.h"

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>

namespace orvl::reqengine {

inline constexpr uint32_t kServerObjectId = 0x02000000u;
inline constexpr char kServerObjectName[] = "Server";

// The module's handle on "Server" (null when not started).
ASHandle ServerHandle();
// Event 2 on the server object after a change; 0 or 0x8012.
uint16_t SignalServerChanged();

struct Call;

// ---- Workstation records (attribute 102 of "Server", index = client word)
// A workstation's mutex; shared so that a purge or a replacement never
// destroys one a worker holds or is about to release.
struct WorkstationLock {
    std::mutex mu;
};

// Step 2 of the dispatch: makes or refreshes the workstation's record and
// returns its mutex (null when the record could not be kept). With a call,
// the word counts as one of its session's: a session keeps records of its
// last few client words only, and a record no session uses is removed.
std::shared_ptr<WorkstationLock> TouchWorkstation(uint32_t ip, Call* c = nullptr);
// After a CloseObject from a flagged workstation: the record is removed.
void RetireWorkstationAfterClose(uint32_t ip);
// Sets the no-more-clients flag of the workstation's record when it exists.
void FlagWorkstation(uint32_t ip);
// Stores the time of the workstation's last request in its record (a
// request that only moves the time does not): called before the record is
// read.
void FlushWorkstation(uint32_t ip);
// Removes flagged records of other workstations whose last request is more
// than 30000 ms old; records whose mutex is busy are skipped, never waited on.
void PurgeWorkstations(uint32_t own_ip);
// Number of workstation records (tests).
size_t WorkstationCount();
// The record's fields (tests): false when there is none.
bool ReadWorkstation(uint32_t ip, uint32_t* time, uint16_t* flag);
bool WriteWorkstationForTest(uint32_t ip, uint32_t time, uint16_t flag);

bool StartWorkstations();
void StopWorkstations();

// ---- Client registrations (the scheduler's client list)
// Kept here for the workstation bookkeeping and passed on to the scheduler
// (jobplanner), so that both know the same clients with the same addresses.
// A session registers one client; registering again replaces it.
uint16_t RegisterClient(uint32_t session, uint32_t type, uint32_t address);
void UnregisterClient(uint32_t session);
bool ClientRegistered(uint32_t session);
// True when another session has a registered client of the type and address.
bool OtherClientAt(uint32_t session, uint32_t type, uint32_t address);

// ---- Logged-in users of sessions (for the administrator decision)
// `proved`: the peer proved the user's password (a network login).
void SetSessionUser(uint32_t session, uint32_t user, bool proved = false);
void ClearSessionUser(uint32_t session, uint32_t user);
uint32_t SessionUser(uint32_t session);
// Whether a login of the user on the session came with a proved password.
bool SessionUserProved(uint32_t session, uint32_t user);
// Whether the session holds a login of the user.
bool SessionHasUser(uint32_t session, uint32_t user);

bool StartServerState();
void StopServerState();

} // namespace orvl::reqengine
