// User enumeration, user attributes and the administrator questions.
#include "peerdir/accountname.h"
#include "peerdir/internal.h"

#include "localsock/debugout.h"
#include "osglue/boundary.h"
#include "osglue/textfield.h"

#include <pwd.h>
#include <string.h>

#include <new>
#include <string_view>
#include <unistd.h>
#include <vector>

// Answers who the users of this computer are, which of them are administrators, and under what
// user, host and domain names a session runs. The calls that take a session hold the state's lock
// throughout, look the session up and refuse missing pointers before they work; building lists and
// strings happens in guarded, whose second function supplies the result when memory runs out.
// Modes up to NOS_MODE_SHARED_USER know just the built-in user, higher ones the system's accounts.
// An enumeration is kept in its session, so NosGetFirstUserName must come before
// NosGetNextUserName, and a session has one at a time.
std::string orvl::peerdir::account_name(uint32_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    // An unknown uid is no error to getpwuid_r: it returns 0 and leaves found null. An entry too
    // large for the buffer also ends as an empty name.
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return {};
    // The name lies inside buf, so it must be copied into the result before buf is freed.
    return found->pw_name;
}

using namespace orvl::peerdir;

namespace {

std::string host_name(PeerState& st) {
    char name[64] = {};
    // A failed look-up falls back to the state's own name, so callers of this helper have no error
    // to handle.
    if (socket_api(st)->gethostname(name, sizeof(name)) != 0)
        return st.local_name;
    return name;
}

} // namespace

extern "C" uint16_t NosGetFirstUserName(NosSession* session, const char* server, char* user) {
    PeerState& st = state();
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    NosSession* s = find_session(st, session);
    if (!s || !user)
        return NOSERR_BAD_PARAMETER;
    // An enumeration that ran out of memory is no enumeration.
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            // Dropping the old list first means that a call in mid-enumeration starts again from
            // the top.
            s->users.clear();
            s->user_index = 0;
            s->users_running = true;
            s->user_server = server ? server : "";
            if (s->mode <= NOS_MODE_SHARED_USER)
                s->users.push_back(NOS_BUILTIN_USER);
            else
                s->users = normal_accounts();
            if (s->users.empty()) {
                s->users_running = false;
                return NOSERR_NO_MORE_USERS;
            }
            // The caller's buffer must hold 64 bytes. The index moves on with each name: with two
            // accounts this hands out entry 0, the next call entry 1, and the one after finds
            // index 2 not below the size 2 and ends.
            copy_name(user, 64, s->users[s->user_index++]);
            return NOS_OK;
        },
        [&] {
            s->users_running = false;
            return uint16_t(NOSERR_NO_MEMORY);
        });
}

extern "C" uint16_t NosGetNextUserName(NosSession* session, char* user) {
    PeerState& st = state();
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    NosSession* s = find_session(st, session);
    if (!s || !user)
        return NOSERR_BAD_PARAMETER;
    // This also catches a call without a running enumeration. The answer stays the same until
    // NosGetFirstUserName starts a new one.
    if (!s->users_running || s->user_index >= s->users.size()) {
        s->users.clear();
        s->users_running = false;
        return NOSERR_NO_MORE_USERS;
    }
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            copy_name(user, 64, s->users[s->user_index++]);
            return NOS_OK;
        },
        [] { return uint16_t(NOSERR_NO_MEMORY); });
}

extern "C" uint16_t NosGetUserAttributes(NosSession* session, const char*, const char* user,
                                         NosUserRecord* record) {
    PeerState& st = state();
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    NosSession* s = find_session(st, session);
    if (!s || !user || !record)
        return NOSERR_BAD_PARAMETER;
    // The name asked for is not looked up in these modes: the record describes the built-in user,
    // with the type that administrators get below.
    if (s->mode <= NOS_MODE_SHARED_USER) {
        copy_name(record->user_name, sizeof(record->user_name), NOS_BUILTIN_USER);
        record->user_type = 1;
        return NOS_OK;
    }
    // Cleared before the look-up, so that a failure can't leave an old 1 that reads as
    // administrator.
    record->user_type = 0;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            if (!user_exists(user)) {
                NetDebugOutput("peerdir: NosGetUserAttributes: no user %s", user);
                return NOSERR_USER_QUERY;
            }
            // Asked before the record is touched, so running out of memory here does not leave the
            // new name beside an unset type.
            const uint32_t type = user_is_admin(user) ? 1 : 0;
            copy_name(record->user_name, sizeof(record->user_name), user);
            record->user_type = type;
            return NOS_OK;
        },
        [] { return uint16_t(NOSERR_NO_MEMORY); });
}

// Needs no session and takes no lock. A missing name and a lack of memory both answer 0, as for an
// ordinary user.
extern "C" int NosIsAccountAdmin(const char* account) {
    if (!account || !account[0])
        return 0;
    return orvl::osglue::guarded([&]() -> int { return user_is_admin(account) ? 1 : 0; },
                                 [] { return 0; });
}

extern "C" uint16_t NosIsUserLocalAdmin(NosSession* session, char* logon_server, char* user_name,
                                        uint16_t* is_admin) {
    PeerState& st = state();
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    NosSession* s = find_session(st, session);
    if (!s || !logon_server || !user_name || !is_admin)
        return NOSERR_BAD_PARAMETER;
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            // All look-ups come before the first write, so one that runs out of memory leaves the
            // caller's buffers as they were. Both name buffers must hold 64 bytes.
            const std::string user = workstation_user();
            const std::string host = host_name(st);
            const uint16_t admin = user_is_admin(user) ? 1 : 0;
            copy_name(user_name, 64, user);
            copy_name(logon_server, 64, host);
            *is_admin = admin;
            return NOS_OK;
        },
        [] { return uint16_t(NOSERR_NO_MEMORY); });
}

extern "C" uint16_t NosGetDomainInfo(NosSession* session, char* logon_domain, char* logon_server,
                                     char* user_name, char* local_host, uint16_t* is_controller,
                                     uint16_t* is_admin) {
    PeerState& st = state();
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    // Clearing comes before the session check, so a refused call also leaves empty names and zero
    // flags. The full 64 bytes of each buffer are written, whatever the length of the name.
    for (char* out : {logon_domain, logon_server, user_name, local_host})
        if (out)
            memset(out, 0, 64);
    if (is_controller)
        *is_controller = 0;
    if (is_admin)
        *is_admin = 0;
    NosSession* s = find_session(st, session);
    if (!s || !logon_domain || !logon_server || !user_name || !local_host || !is_controller ||
        !is_admin)
        return NOSERR_BAD_PARAMETER;
    // The answers are filled once every part is known: a call that runs out
    // of memory leaves them empty.
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            const std::string host = host_name(st);
            const std::string user = workstation_user();
            const uint16_t admin = user_is_admin(user) ? 1 : 0;
            // A local logon: the computer is its own logon domain and server.
            char domain[64] = {};
            // Linux reports "(none)" when no domain name is set, so that text counts as no domain
            // and the host name is used. The byte held back keeps a cut name terminated.
            if (getdomainname(domain, sizeof(domain) - 1) == 0 && domain[0] &&
                strcmp(domain, "(none)") != 0)
                copy_name(logon_domain, 64, domain);
            else
                copy_name(logon_domain, 64, host);
            copy_name(logon_server, 64, host);
            copy_name(user_name, 64, user);
            copy_name(local_host, 64, host);
            *is_controller = 0;
            *is_admin = admin;
            return NOS_OK;
        },
        [] { return uint16_t(NOSERR_NO_MEMORY); });
}

extern "C" uint16_t NosGetLocalHostName(NosSession* session, char* buffer, uint16_t size) {
    PeerState& st = state();
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    NosSession* s = find_session(st, session);
    if (!s || !buffer || size == 0)
        return NOSERR_BAD_PARAMETER;
    // Mode 0 answers from the state and doesn't ask the socket table.
    if (s->mode == 0) {
        copy_name(buffer, size, st.local_name);
        return NOS_OK;
    }
    char name[256] = {};
    // Unlike in host_name, a failed look-up is reported here and not replaced by the state's name.
    if (socket_api(st)->gethostname(name, sizeof(name)) != 0)
        return NOSERR_HOST_NAME;
    orvl::osglue::copy_text_field(buffer, size, std::string_view(name), true);
    return NOS_OK;
}
