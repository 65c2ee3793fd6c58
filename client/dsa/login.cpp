// Login and logout over the process's one connection, the server lists and
// the network users.
#include "dsa/internal.h"
#include "dsa/on_exit.h"

#include "corekit/byteorder.h"
#include "osglue/textfield.h"

#include <string.h>
#include <strings.h>

#include <cstring>
#include <vector>

namespace orvl::dsa {
namespace {

// The longest password the server hands on to its check.
constexpr size_t kMaxLoginPassword = 511;

// Null becomes an empty string. With its terminator the result fits the 48-byte buffers through
// which DsaGetCurrentUserInfo and DsaGetServerName hand the names out.
std::string cut47(const char* text) {
    std::string s = text ? text : "";
    return s.substr(0, orvl::osglue::utf8_fit(s, 47));
}

// size must be at least 1, because size - 1 would wrap round for 0. At most size - 1 bytes are
// copied, so the terminator always falls inside the buffer.
void copy_out(char* out, size_t size, const std::string& text) {
    size_t n = orvl::osglue::utf8_fit(text, size - 1);
    memcpy(out, text.data(), n);
    out[n] = 0;
}

// The server-list entry of the named server from the network services.
DsaResult find_server(const char* name, NosServerEntry* entry) {
    NosSession* nos = nullptr;
    if (nos_ck(NosInitialize(&nos)) != NOS_OK)
        return DSAERR_CANNOT_CONNECT;
    uint16_t rc = 0;
    // As many entries as the server selection offers (63): a server the
    // user picked there must be found here too.
    constexpr uint16_t kRoom = 64;
    // Declared outside the block below because the entries are searched after the session has
    // ended. The allocation itself happens inside the block, where running out of memory still
    // shuts the session down.
    std::vector<NosServerEntry> list;
    uint16_t n = 0;
    {
        OnExit shut([&] { NosShutdown(nos); });
        list.resize(kRoom);
        rc = nos_ck(NosGetServers(nos, list.data(), kRoom, &n));
    }
    // Here an empty list is a failure like any other, unlike in DsaGetServersList, since a named
    // server is wanted.
    if (rc != NOS_OK)
        return DSAERR_CANNOT_CONNECT;
    // n comes from the service and kRoom is the real size of the list. Testing both keeps the loop
    // inside the vector even if more servers are reported than were asked for.
    for (uint16_t i = 0; i < n && i < kRoom; ++i) {
        // Forces a terminator, since strcasecmp reads up to one.
        list[i].name[sizeof list[i].name - 1] = 0;
        if (strcasecmp(list[i].name, name) == 0) {
            *entry = list[i];
            return 0;
        }
    }
    return DSAERR_CANNOT_CONNECT;
}

// Whether the server at the entry's address is reached over the network: an
// IPv4 address outside this machine's loopback (127.0.0.0/8). Such a
// server cannot see the account of this process.
bool reached_over_network(const NosServerEntry& entry) {
    // Family (2, little-endian), port, address in network order.
    if (entry.address_length < 8 || entry.address[0] != 2 || entry.address[1] != 0)
        return false;
    const uint8_t first = entry.address[4];
    return first != 127 && (first | entry.address[5] | entry.address[6] | entry.address[7]) != 0;
}

// The login write (6004 of the registration): the 4-byte word 2, and for a
// server that cannot see this process's account the password behind it.
// The copy of the password is wiped before it is given back.
DsaResult write_login(ObjectHandle session, uint32_t user, const char* password) {
    // Without a password the value is just the word 2.
    if (!password)
        return write_u32(session, OVAID_USER_ID, user, 2);
    const size_t n = strlen(password);
    // The password follows the word without a terminator, so 10 characters make a value of 14
    // bytes. login_hyl admits at most 511 bytes, which keeps the total at 515 and within the
    // 16-bit size passed below. The vector gets its full size at once, so no reallocation leaves a
    // second copy behind.
    std::vector<uint8_t> value(4 + n);
    orvl::corekit::store_le32(value, 0, 2);
    memcpy(value.data() + 4, password, n);
    const uint16_t rc =
        ck(NW_OVObjWriteAttribute(conn(), session, OBJ_ATTR_WRITE, OV_TYPE_STRUCT, OVAID_USER_ID,
                                  user, uint16_t(value.size()), value.data()));
    // Stands before both returns so that a failed write wipes the copy too. explicit_bzero is used
    // because a plain memset on memory about to be freed may be optimised away.
    explicit_bzero(value.data(), value.size());
    if (rc == OBJ_OK)
        return 0;
    return rc == 0x8020 ? DSAERR_SERVER_SHUTTING_DOWN : DSAERR_DATABASE_FAULT;
}

// Undoes a login that failed after the connection was made.
void abandon_login(ProcessState& s, ObjectHandle session) {
    // The connection is taken out of the shared state first, so no other call picks it up while it
    // is being torn down. This also means that s.connection must already hold the handle when this
    // function is called.
    OBJ_CONN_HANDLE c = s.connection.exchange(nullptr);
    // session is 0 when opening it was the step that failed; there is nothing to close then.
    if (session)
        NW_OVObjCloseObject(c, session);
    remove_callbacks(c);
    NW_OVObjDisconnectServer(c);
    s.session = 0;
    s.user_id = 0;
    s.local_login = false;
    s.login_entry = false;
}

// The connection to use for a server-list question: the process's own, or a
// temporary one to the local machine's object service.
struct ListConnection {
    OBJ_CONN_HANDLE c = nullptr;
    // True only for a connection that open() made itself. The destructor relies on it to leave the
    // process's own connection alone, which other calls are still using.
    bool temporary = false;
    ~ListConnection() {
        if (temporary && c)
            NW_OVObjDisconnectServer(c);
    }
    // Prefers the existing connection, so a logged-in process asks the server it is logged in to.
    // Only without one does it connect to the local machine.
    bool open() {
        c = state().connection;
        if (c)
            return true;
        if (NW_OVObjConnectServer(&c) != OBJ_OK) {
            // A failed attempt leaves c null, so the destructor has nothing to disconnect.
            c = nullptr;
            return false;
        }
        temporary = true;
        return true;
    }
};

} // namespace
} // namespace orvl::dsa

using namespace orvl::dsa;

namespace {

// The session and login on a connection just made; a failure undoes the
// connection. Running out of memory leaves the undo to the caller.
DsaResult open_login(ProcessState& s, OBJ_CONN_HANDLE c, const NosServerEntry& entry,
                     const char* server_name, const char* user_name, const char* password,
                     uint32_t local) {
    ObjectHandle session = 0;
    // The session must exist before anything else here, since the client type, the user lookup and
    // the login write all depend on it.
    if (ck(NW_OVObjOpenObject(c, &session, OBJ_OPEN_NEW, OBJ_CLASS_CLIENT, 0, 0, 3, 0)) != OBJ_OK) {
        abandon_login(s, 0);
        return DSAERR_CANNOT_CONNECT;
    }
    // The user lookup below runs on the new session.
    s.session = session;
    s.local_login = local != 0;
    DsaResult rc = write_u32(session, OVAID_CLIENT_TYPE, 0, local ? 6 : 2);
    uint32_t id = 0;
    if (rc == 0)
        rc = user_by_name(user_name, &id);
    // Each step runs only while rc is still 0, so the first failure is the one reported. A local
    // login installs no callbacks and writes no login entry.
    if (rc == 0 && !local && install_callbacks(c) != OBJ_OK)
        rc = DSAERR_INTERNAL_FAULT;
    // A login without a user name is allowed: the session is opened but no login entry is written.
    // login_entry then stays false, which tells DsaLogoutHYL that there is nothing to delete.
    if (rc == 0 && !local && user_name && user_name[0]) {
        // A server on this machine sees the account: no password goes to it.
        const char* proof = reached_over_network(entry) ? password : nullptr;
        // Whatever code write_login returns, the caller of the login sees DSAERR_SAME_USER.
        if (write_login(session, id, proof) != 0)
            rc = DSAERR_SAME_USER;
        else
            s.login_entry = true;
    }
    if (rc != 0) {
        abandon_login(s, session);
        return rc;
    }
    // The user's details are stored only after every step has succeeded.
    s.user_id = id;
    s.user_name = cut47(user_name);
    s.server_name = cut47(server_name);
    s.last_traffic = GetTime();
    return 0;
}

// Common path of both login calls. The first login makes the connection and later ones only raise
// the count, so every successful login needs its own logout: after two logins the first logout
// just lowers the count from 2 to 1.
DsaResult login_hyl(const char* server_name, const char* user_name, const char* password,
                    uint32_t* user_id, uint32_t local) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            // strnlen looks at no more than 512 bytes, so an overlong or unterminated password is
            // not read to its end. 511 bytes pass and 512 are refused, before any lock is taken or
            // connection made.
            if (password && strnlen(password, kMaxLoginPassword + 1) > kMaxLoginPassword)
                return DSAERR_INVALID_PARAMETER;
            // Held through the whole login. A second thread logging in meanwhile waits and then
            // finds the count at 1, instead of making a second connection.
            StateLock lock = lock_state();
            ProcessState& s = state();
            // Only a local login may come before the library has been started.
            if (s.starts == 0 && !local)
                return DSAERR_NOT_INITIALIZED;
            // One connection per process: a later login, local or not, shares it.
            if (s.logins == 0) {
                NosServerEntry entry{};
                if (find_server(server_name ? server_name : "", &entry) != 0)
                    return DSAERR_CANNOT_CONNECT;
                OBJ_CONN_HANDLE c = nullptr;
                const uint16_t connected = NW_OVObjConnectNamedServer(&c, &entry);
                // A shortage of memory is kept apart from the other connection errors, which all
                // become DSAERR_CANNOT_CONNECT.
                if (connected == OBJERR_NO_MEMORY)
                    return DSAERR_OUT_OF_MEMORY;
                if (connected != OBJ_OK)
                    return DSAERR_CANNOT_CONNECT;
                // Must be set before the guard and open_login, because abandon_login finds the
                // connection to close in the shared state.
                s.connection = c;
                // Memory running out after the connection was made undoes it.
                OnExit abandon([&] { abandon_login(s, s.session); });
                DsaResult rc = open_login(s, c, entry, server_name, user_name, password, local);
                // Reached only when open_login returned normally, and by then it has undone its
                // own failure. Left armed, the guard would undo a good login or run a second time
                // on a connection that is already gone.
                abandon.dismiss();
                if (rc)
                    return rc;
            }
            // A login that shares the connection gets the id of the first login's user, whatever
            // names it passed itself.
            if (user_id)
                *user_id = s.user_id;
            ++s.logins;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

} // namespace

// Passes no password, so even for a server reached over the network only the word 2 is sent.
extern "C" DsaResult DsaLoginHYL(const char* server_name, const char* user_name, uint32_t* user_id,
                                 uint32_t /*reserved*/, uint32_t local) {
    return login_hyl(server_name, user_name, nullptr, user_id, local);
}

// The password is sent only if this call makes the connection, the login is not local, a user name
// is given and the server is reached over the network. Otherwise it is checked for length and goes
// no further.
extern "C" DsaResult DsaLoginHYLPassword(const char* server_name, const char* user_name,
                                         const char* password, uint32_t* user_id, uint32_t local) {
    return login_hyl(server_name, user_name, password, user_id, local);
}

// An answer of 0 covers two cases, a server on this machine and a server that was not found. Only
// 1 is a definite statement; a caller can use it to decide whether a password is needed.
extern "C" int DsaServerIsRemote(const char* server_name) {
    return orvl::dsa::guarded_call(
        [&]() -> int {
            NosServerEntry entry{};
            return find_server(server_name ? server_name : "", &entry) == 0 &&
                   reached_over_network(entry);
        },
        [] { return 0; });
}

// Only the logout that brings the count to 0 ends the session and the connection. A nonzero
// keep_registrations leaves the callbacks, registrations, notices, user id and login entry as they
// are, while the connection is closed all the same.
extern "C" DsaResult DsaLogoutHYL(uint32_t keep_registrations) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            StateLock lock = lock_state();
            ProcessState& s = state();
            if (DsaResult rc = check_connection())
                return rc;
            if (s.logins == 0)
                return DSAERR_NOT_LOGGED_IN;
            if (--s.logins > 0)
                return 0;
            OBJ_CONN_HANDLE c = s.connection;
            // No new call starts once the session is gone; calls under way end with
            // the connection.
            ObjectHandle session = s.session.exchange(0);
            // This block has to run before the session is closed and the connection ended, because
            // deleting the login entry still needs both.
            if (!keep_registrations) {
                remove_callbacks(c);
                drop_all_registrations(true);
                drop_all_notices();
                // Set only when this process wrote the entry at login, so a local login or one
                // without a name deletes nothing. The delete names the user by s.user_id, which is
                // why that is cleared afterwards.
                if (s.login_entry)
                    ck(NW_OVObjWriteAttribute(c, session, OBJ_ATTR_DELETE, OV_TYPE_DWORD,
                                              OVAID_USER_ID, s.user_id, 0, nullptr));
                s.user_id = 0;
            }
            NW_OVObjCloseObject(c, session);
            // Cleared before disconnecting, so that no other call fetches a handle that is about
            // to end. The local copy c carries on.
            s.connection = nullptr;
            uint16_t rc = NW_OVObjDisconnectServer(c);
            s.login_entry = false;
            s.local_login = false;
            s.user_name.clear();
            s.server_name.clear();
            // This is the disconnect's own code. The login is gone from the shared state by now,
            // so a nonzero result does not mean the process is still logged in.
            return rc;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Either pointer may be null if that part is not wanted. user_name needs room for 48 bytes. The
// lock keeps a logout from clearing the name during the copy.
extern "C" DsaResult DsaGetCurrentUserInfo(char* user_name, uint32_t* user_id) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            StateLock lock = lock_state();
            if (DsaResult rc = check_connection())
                return rc;
            if (user_name)
                copy_out(user_name, 48, state().user_name);
            if (user_id)
                *user_id = state().user_id;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Null while there is no connection. The handle stays the property of the login: the last
// DsaLogoutHYL disconnects it, so a caller must neither do so nor keep it beyond that.
extern "C" OBJ_CONN_HANDLE DsaGetConnection(void) {
    return state().connection;
}

// Returns the length with its terminator, so "alpha" gives 6 and an empty name gives 1. 0 means
// that out was null or memory ran out. out needs room for 48 bytes.
extern "C" uint32_t DsaGetServerName(char* out) {
    return orvl::dsa::guarded_call(
        [&]() -> uint32_t {
            StateLock lock = lock_state();
            if (!out)
                return 0;
            copy_out(out, 48, state().server_name);
            return uint32_t(strlen(out) + 1);
        },
        [] { return 0u; });
}

// Works without a login, over a temporary connection. If the list breaks off with an error, *found
// still tells how many entries at the front of the array were filled.
extern "C" DsaResult DsaGetHYLServerList(NosServerEntry* entries, uint16_t count, uint32_t* found) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (found)
                *found = 0;
            if (!entries && count)
                return DSAERR_INVALID_PARAMETER;
            ListConnection lc;
            if (!lc.open())
                return DSAERR_CANNOT_CONNECT;
            uint32_t n = 0;
            DsaResult result = 0;
            while (n < count) {
                // n is both the server's index and the slot in the array. It stays below the
                // 16-bit count, so the cast loses nothing.
                uint16_t rc = ck(NW_OVObjGetServerByIndex(lc.c, uint16_t(n), &entries[n]));
                if (rc == OBJERR_NO_MORE_SERVERS)
                    break;
                if (rc != OBJ_OK) {
                    result = DSAERR_INTERNAL_FAULT;
                    break;
                }
                ++n;
            }
            if (found)
                *found = n;
            return result;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Without a name the question is only whether an object service can be reached at all. With one,
// that service's server list is searched, ignoring case.
extern "C" int DsaIsHYLServerUp(const char* server_name) {
    return orvl::dsa::guarded_call(
        [&]() -> int {
            ListConnection lc;
            if (!lc.open())
                return 0;
            if (!server_name || !server_name[0])
                return 1;
            // The bound keeps the 16-bit index from wrapping back to 0 and searching forever.
            // Normally the loop ends sooner, at a match or when the server returns anything but
            // OBJ_OK, which includes the end of its list.
            for (uint16_t i = 0; i < 0xFFFF; ++i) {
                NosServerEntry e{};
                if (ck(NW_OVObjGetServerByIndex(lc.c, i, &e)) != OBJ_OK)
                    return 0;
                if (strcasecmp(e.name, server_name) == 0)
                    return 1;
            }
            return 0;
        },
        [] { return 0; });
}

// The first connection is fetched even for a count of 0, so such a call can tell whether there are
// any: DSAERR_NO_NOS_SERVERS if not, otherwise 0 with *found at 0.
extern "C" DsaResult DsaGetNOSConnectionList(NosConnectionRecord* entries, uint16_t count,
                                             uint32_t* found) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (found)
                *found = 0;
            if (!entries && count)
                return DSAERR_INVALID_PARAMETER;
            NosSession* nos = nullptr;
            if (nos_ck(NosInitialize(&nos)) != NOS_OK)
                return DSAERR_INTERNAL_FAULT;
            uint32_t n = 0;
            DsaResult result = 0;
            NosConnectionRecord rec{};
            uint16_t rc = nos_ck(NosGetFirstConnection(nos, &rec));
            if (rc == NOSERR_NO_MORE_CONNECTIONS) {
                result = DSAERR_NO_NOS_SERVERS;
            } else {
                while (rc == NOS_OK && n < count) {
                    entries[n++] = rec;
                    // Leaves before fetching a connection there is no room for. An error on that
                    // extra fetch would otherwise turn a filled array into a failure.
                    if (n == count)
                        break;
                    rc = nos_ck(NosGetNextConnection(nos, &rec));
                }
                // Reaching the end of the connections is the normal way out. Any other code is a
                // fault, but the entries gathered so far are still counted in *found.
                if (rc != NOS_OK && rc != NOSERR_NO_MORE_CONNECTIONS)
                    result = DSAERR_INTERNAL_FAULT;
            }
            NosShutdown(nos);
            if (found)
                *found = n;
            return result;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// server_name is an output here and receives the name of the logged-in server; it needs room for
// 48 bytes. Both pointers may be null, and neither is written to unless the lookup succeeds.
extern "C" DsaResult DsaGetNosUserInfo(char* server_name, DsaUserRecord* record) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            // The names are copied under the lock; the directory lookups run without it.
            std::string server, user;
            {
                StateLock lock = lock_state();
                server = state().server_name;
                user = state().user_name;
            }
            if (server.empty())
                return DSAERR_NOT_LOGGED_IN;
            NosSession* nos = nullptr;
            if (nos_ck(NosInitialize(&nos)) != NOS_OK)
                return DSAERR_NOS_FAULT;
            OnExit shut([&] { NosShutdown(nos); });
            // The login may have been made without a user name. The name is then taken from this
            // machine's network connection to the same server, and without such a connection the
            // call answers as if not logged in.
            if (user.empty()) {
                NosConnectionRecord rec{};
                for (uint16_t rc = nos_ck(NosGetFirstConnection(nos, &rec)); rc == NOS_OK;
                     rc = nos_ck(NosGetNextConnection(nos, &rec))) {
                    rec.display_name[63] = 0;
                    rec.user_name[63] = 0;
                    if (strcasecmp(rec.display_name, server.c_str()) == 0) {
                        user = rec.user_name;
                        break;
                    }
                }
                if (user.empty())
                    return DSAERR_NOT_LOGGED_IN;
            }
            NosUserRecord nu{};
            uint16_t rc = nos_ck(NosGetUserAttributes(nos, server.c_str(), user.c_str(), &nu));
            if (rc != NOS_OK)
                return DSAERR_NOS_FAULT;
            if (record) {
                *record = DsaUserRecord{};
                copy_out(record->nos_name, sizeof record->nos_name, user);
                nu.user_name[63] = 0;
                // When the directory returns an empty name, the login name stands in for it.
                copy_out(record->user_name, sizeof record->user_name,
                         nu.user_name[0] ? nu.user_name : user);
                record->attributes = nu.user_type == 1 ? 1 : 0;
            }
            if (server_name)
                copy_out(server_name, 48, server);
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Starts a listing but does not ask for users yet; it only remembers the server name, cut to 63
// bytes. DsaGetNosUser then returns one user per call, and DsaEndNosUserList has to release the
// handle.
extern "C" DsaResult DsaBeginNosUserList(const char* server_name, DsaNosUserList** out) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!out)
                return DSAERR_INVALID_PARAMETER;
            *out = nullptr;
            if (DsaResult rc = check_connection())
                return rc;
            auto* h = make_handle<Handle<DsaNosUserList>>();
            if (!h)
                return DSAERR_OUT_OF_MEMORY;
            h->pub.signature = DSA_SIG_NOS_USER_LIST;
            std::string name = server_name ? server_name : "";
            name = name.substr(0, orvl::osglue::utf8_fit(name, 63));
            memcpy(h->pub.server, name.data(), name.size());
            *out = &h->pub;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Bit 0 of flags tells whether the listing has begun. The first call sends the server name and
// receives a cookie, and the following calls continue from that cookie. Call it until it returns
// DSAERR_NOS_END_OF_LIST.
extern "C" DsaResult DsaGetNosUser(DsaNosUserList* list, DsaUserRecord* record) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            auto* h = find_handle<Handle<DsaNosUserList>>(list, DSA_SIG_NOS_USER_LIST);
            if (!h || !record)
                return DSAERR_INVALID_PARAMETER;
            if (DsaResult rc = check_connection())
                return rc;
            char name[48] = {};
            uint16_t rc;
            if (!(h->pub.flags & 1)) {
                rc = ck(OVObjGetFirstUserName(conn(), h->pub.server, name, sizeof name,
                                              &h->pub.cookie));
                // Set only after success, so a first call that failed starts from the beginning
                // when repeated.
                if (rc == OBJ_OK)
                    h->pub.flags |= 1;
            } else {
                rc = ck(OVObjGetNextUserName(conn(), h->pub.cookie, name, sizeof name));
            }
            // Any failure is reported as the end of the list, so the caller cannot tell a fault
            // from a finished listing. A failed attribute lookup below answers the same, and in
            // both cases *record is left untouched.
            if (rc != OBJ_OK)
                return DSAERR_NOS_END_OF_LIST;
            name[47] = 0;
            NosUserRecord nu{};
            if (ck(OVObjGetUserAttr(conn(), h->pub.server, name, &nu)) != OBJ_OK)
                return DSAERR_NOS_END_OF_LIST;
            *record = DsaUserRecord{};
            // Copies all 48 bytes of the buffer, terminator included, so both name members must be
            // at least that large.
            memcpy(record->nos_name, name, sizeof name);
            memcpy(record->user_name, name, sizeof name);
            record->attributes = nu.user_type == 1 ? 1 : 0;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// Unlike the other two list calls this needs no connection, so a listing can still be released
// after a logout. The list pointer is invalid afterwards.
extern "C" DsaResult DsaEndNosUserList(DsaNosUserList* list) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            if (!find_handle<Handle<DsaNosUserList>>(list, DSA_SIG_NOS_USER_LIST))
                return DSAERR_INVALID_PARAMETER;
            drop_handle(list);
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

// A fixed answer, given without looking at the connection or the login.
extern "C" DsaResult DsaGetZprServerNosName(void) {
    return DSAERR_CANNOT_CONNECT;
}

// Asks the connected server to shut down by writing an attribute on the current session, so a
// login is needed. A missing connection and a refused write both give DSAERR_GENERAL_FAULT.
extern "C" DsaResult DsaShutdownZprServer(void) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            ProcessState& s = state();
            if (check_connection() != 0)
                return DSAERR_GENERAL_FAULT;
            // The 16-bit value 1, low byte first.
            uint8_t v[2] = {1, 0};
            if (ck(NW_OVObjWriteAttribute(s.connection.load(), s.session.load(), OBJ_ATTR_WRITE,
                                          OV_TYPE_WORD, OVAID_SHUT_DOWN, 0, 2, v)) != OBJ_OK)
                return DSAERR_GENERAL_FAULT;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}
