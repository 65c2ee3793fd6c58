// The engine's handle on "Server", the change event, client registrations
// and the users logged in through each session.
#include "reqengine/serverstate.h"

#include "jobplanner/jobplanner.h"

#include "remoteobj/attrids.h"
#include "reqengine/status.h"
#include "signalhub/signalhub.h"

#include <atomic>
#include <map>
#include <vector>

namespace orvl::reqengine {

namespace {

// Holds one process-wide record of the open "Server" handle, the registered clients and the logins
// of each session. The two maps are read and changed under mu, while the handle is atomic so that
// requests can fetch it without waiting. StartServerState opens the handle and empties both maps;
// StopServerState empties them again and closes it. Logins stay in order of arrival, and the
// newest one decides the session's user.
struct State {
    std::mutex mu;
    std::atomic<ASHandle> server{nullptr}; // read by every request: no lock
    struct Client {
        uint32_t type;
        uint32_t address;
    };
    std::map<uint32_t, Client> clients; // by session
    struct Login {
        uint32_t user;
        bool proved; // the peer proved the user's password
    };
    std::map<uint32_t, std::vector<Login>> users; // logins by session
};

State& state() {
    static State s;
    return s;
}

} // namespace

ASHandle ServerHandle() {
    return state().server.load();
}

uint16_t SignalServerChanged() {
    if (EMOpenObject(kServerObjectId, 0, nullptr) != EM_OK)
        return ST_EVENTS;
    const uint16_t a = EMSignalEvent(kServerObjectId, 2);
    // Closes even when signalling failed, so the open above is always paired; either failure is
    // reported.
    const uint16_t b = EMCloseObject(kServerObjectId);
    return a == EM_OK && b == EM_OK ? ST_OK : ST_EVENTS;
}

uint16_t RegisterClient(uint32_t session, uint32_t type, uint32_t address) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // The scheduler keeps a list: a second registration replaces the first.
    if (s.clients.count(session))
        SIUnregisterClient(session);
    // Erased before the new attempt, so a refused registration leaves the session without a client
    // here, as in the scheduler.
    s.clients.erase(session);
    const JobClientRecord record{type, address};
    if (SIRegisterClient(session, &record) != SI_OK)
        return 1;
    s.clients[session] = {type, address};
    return 0;
}

void UnregisterClient(uint32_t session) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // The scheduler is told only about sessions that were registered here; a repeated call does
    // nothing.
    if (s.clients.erase(session))
        SIUnregisterClient(session);
}

bool ClientRegistered(uint32_t session) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.clients.count(session) != 0;
}

bool OtherClientAt(uint32_t session, uint32_t type, uint32_t address) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto& [id, c] : s.clients)
        if (id != session && c.type == type && c.address == address)
            return true;
    return false;
}

void SetSessionUser(uint32_t session, uint32_t user, bool proved) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Duplicates are kept: a user logged in twice needs two logouts.
    s.users[session].push_back({user, proved});
}

void ClearSessionUser(uint32_t session, uint32_t user) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.users.find(session);
    if (it == s.users.end())
        return;
    auto& v = it->second;
    for (auto u = v.begin(); u != v.end(); ++u)
        if (u->user == user) {
            // Removes the oldest matching login only, and the loop must stop because erase
            // invalidates the iterator. Logins 7, 9, 7 become 9, 7 after clearing 7, so
            // SessionUser still gives 7.
            v.erase(u);
            break;
        }
    if (v.empty())
        s.users.erase(it);
}

uint32_t SessionUser(uint32_t session) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.users.find(session);
    // With logins 7 then 9 this gives 9, and clearing 9 brings back 7; 0 means nobody is logged
    // in.
    return it == s.users.end() || it->second.empty() ? 0 : it->second.back().user;
}

bool SessionUserProved(uint32_t session, uint32_t user) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.users.find(session);
    if (it == s.users.end())
        return false;
    for (const State::Login& l : it->second)
        if (l.user == user && l.proved)
            return true;
    return false;
}

bool SessionHasUser(uint32_t session, uint32_t user) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.users.find(session);
    if (it == s.users.end())
        return false;
    for (const State::Login& l : it->second)
        if (l.user == user)
            return true;
    return false;
}

bool StartServerState() {
    State& s = state();
    ASHandle h = nullptr;
    // Opened before the lock is taken; a failure leaves the existing state untouched.
    if (ASOpenObject(kServerObjectName, &h) != AS_OK)
        return false;
    std::lock_guard<std::mutex> lock(s.mu);
    s.server = h;
    s.clients.clear();
    s.users.clear();
    return true;
}

void StopServerState() {
    State& s = state();
    ASHandle h;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        // Taking the handle out in one step means a second stop finds null and does not close it
        // twice.
        h = s.server.exchange(nullptr);
        s.clients.clear();
        s.users.clear();
    }
    if (h)
        ASCloseObject(h);
}

} // namespace orvl::reqengine
