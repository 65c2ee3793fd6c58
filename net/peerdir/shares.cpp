// Share logins and shares. Connecting drives and sharing folders belong to
// the system's administration here: these calls check what they can, answer
// success and leave a debug line.
#include "peerdir/internal.h"

#include "osglue/boundary.h"
#include "osglue/debuglog.h"

#include <mutex>
#include <string>

using namespace orvl::peerdir;

namespace {

// The module's debug log, opened on first use.
LogHandle share_log() {
    // NosMapShare comes here without the state lock, so the once_flag alone makes concurrent first
    // callers wait until the handle is stored. LogOpen runs a single time, and later calls return
    // the same handle.
    static std::once_flag once;
    static LogHandle log = LOG_HANDLE_OFF;
    std::call_once(once, [] { log = LogOpen("peerdir"); });
    return log;
}

} // namespace

// The checks run in a fixed order: session, mode, then server. In modes up to NOS_MODE_SHARED_USER
// the call succeeds before the server is looked up, so there even an unlisted name gives NOS_OK.
// The password argument is unnamed and goes nowhere, not even into the debug line.
extern "C" uint16_t NosLogin(NosSession* session, const char* server, const char* user,
                             const char*) {
    PeerState& st = state();
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    NosSession* s = find_session(st, session);
    if (!s)
        return NOSERR_BAD_PARAMETER;
    if (s->mode <= NOS_MODE_SHARED_USER)
        return NOS_OK;
    if (!find_server(st, server))
        return NOSERR_SERVER_NOT_LISTED;
    // The entry changes only once its new user name is had.
    const bool named = orvl::osglue::guarded(
        [&] {
            for (ServerRecord& r : st.servers)
                if (r.name == server) {
                    // Building the string may throw for want of memory, while swap cannot. With
                    // the copy made first, a failure leaves this record's user name and connected
                    // flag as they were. A null user is stored as an empty name.
                    std::string name = user ? user : "";
                    r.user_name.swap(name);
                    r.connected = 1;
                }
            return true;
        },
        [] { return false; });
    if (!named)
        return NOSERR_NO_MEMORY;
    LogPrintf(share_log(), "NosLogin to %s as %s: no share login on this platform", server,
              user ? user : "");
    return NOS_OK;
}

// Takes back what NosLogin recorded, behind the same checks in the same order. A listed server
// that was never logged in to also gives NOS_OK.
extern "C" uint16_t NosLogOut(NosSession* session, const char* server) {
    PeerState& st = state();
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    NosSession* s = find_session(st, session);
    if (!s)
        return NOSERR_BAD_PARAMETER;
    if (s->mode <= NOS_MODE_SHARED_USER)
        return NOS_OK;
    if (!find_server(st, server))
        return NOSERR_SERVER_NOT_LISTED;
    for (ServerRecord& r : st.servers)
        if (r.name == server) {
            r.connected = 0;
            // Clearing a string allocates nothing, so this loop needs no guard against running out
            // of memory as the one in NosLogin does.
            r.user_name.clear();
        }
    LogPrintf(share_log(), "NosLogOut from %s: no share login on this platform", server);
    return NOS_OK;
}

extern "C" uint16_t NosShareDirectory(NosSession* session, const char* directory, const char* share,
                                      const char*) {
    PeerState& st = state();
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    // A live session is the sole condition here: neither the mode nor the names are checked, and
    // null names are logged as empty text.
    if (!find_session(st, session))
        return NOSERR_BAD_PARAMETER;
    LogPrintf(share_log(), "NosShareDirectory %s as %s: sharing is left to the system",
              directory ? directory : "", share ? share : "");
    return NOS_OK;
}

extern "C" uint16_t NosUnShareDirectory(NosSession* session, const char* share) {
    PeerState& st = state();
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    if (!find_session(st, session))
        return NOSERR_BAD_PARAMETER;
    LogPrintf(share_log(), "NosUnShareDirectory %s: sharing is left to the system",
              share ? share : "");
    return NOS_OK;
}

extern "C" uint16_t NosMapShare(unsigned long, void*) {
    LogPrintf(share_log(), "NosMapShare: network drives are connected by the system");
    return NOS_OK;
}
