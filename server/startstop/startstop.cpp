// The exported start and stop functions, the server's name, the first
// database, and the question before a shut-down.
#include "startstop/startstop.h"
#include "startstop/clientapi.h"
#include "startstop/runner.h"

#include "devhost/devhost.h"
#include "indexstore/isrdbdefs.h"
#include "osglue/boundary.h"
#include "osglue/debuglog.h"
#include "osglue/profile.h"
#include "ovs/ovs.h"
#include "peerdir/peerdir.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <mutex>

namespace orvl::startstop {

namespace {

// startstop.h promises callers of GetServerName buffers of 48 bytes for name and title, so this
// size is part of the exported interface: 47 characters and the terminator.
constexpr int kNameSize = 48;
// Bounds the walk through the connections: a default server that comes after the 64th record is
// not found and its title stays empty.
constexpr int kMaxServers = 64;

// The mutex guards the parts, the API pointer and the base name. The runners are used outside it,
// because a start or stop may wait 30000 ms and would block every other call that needs this
// state.
struct State {
    std::mutex mu;
    RunnerParts server{OvsInitialize, OvsShutdown};
    RunnerParts device{MFDInitialize, MFDShutDown};
    Runner server_runner{"server"};
    Runner device_runner{"device"};
    ClientApi* api = nullptr;
    std::string base_name;
};

// Built at the first call, so the setters work at any point of the process's start, whatever the
// order of static initialisation.
State& state() {
    static State s;
    return s;
}

const char* const kWaitText = "Shutdown in process...\nPlease wait.";
// This text and the next serve as snprintf formats in ask_user with the base name as the one
// argument; another placeholder would need another argument there.
const char* const kInUseText =
    "An application is currently using the %s system.\nAre you sure you want to close it?";
const char* const kCloseText =
    "This operation will shutdown the %s system.\nAre you sure you want to close it?";

void copy_name(char* out, const char* in) {
    snprintf(out, kNameSize, "%s", in);
}

} // namespace

// Takes effect at the next start: a runner already made keeps its own copy of the parts and stops
// with the function it was started with.
void SetServerParts(const RunnerParts& parts) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().server = parts;
}

void SetDeviceParts(const RunnerParts& parts) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().device = parts;
}

// The pointer is borrowed, so the object must live until another one or null is set. Null stands
// for a process without a client API, which the exported functions handle one by one.
void SetClientApi(ClientApi* api) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().api = api;
}

// Empty until a StartServer succeeds; ShutdownServer leaves it as it was.
std::string BaseName() {
    std::lock_guard<std::mutex> lock(state().mu);
    return state().base_name;
}

} // namespace orvl::startstop

using namespace orvl::startstop;

namespace {

// With the server already running, Runner::Start answers true at once, so a second call changes
// nothing but the base name, which is read again.
int start_server() {
    State& s = state();
    RunnerParts parts;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        parts = s.server;
    }
    // The instance's index database, made and registered at the first start
    // and reused afterwards, before the indexing monitor opens it.
    if (ReadProfileInt("EDMS", "Edms Activation Flag", 1) != 0 &&
        IsrPrepareDbs() != IsrDefs::OK_STATUS)
        LogPrintf(LogOpen("startstop"), "The index database could not be made\n");
    // The name is had before anything starts: out of memory starts nothing.
    char base[129];
    ReadProfileStr("Common", "BaseName", base, sizeof base, "Orvella");
    std::string name(base);
    if (!s.server_runner.Start(parts))
        return 0;
    std::lock_guard<std::mutex> lock(s.mu);
    // A swap allocates nothing. A copy here could run out of memory and answer 0 while the server
    // is already running.
    s.base_name.swap(name);
    return 1;
}

} // namespace

extern "C" int StartServer(void) {
    return orvl::osglue::guarded(start_server, [] { return 0; });
}

// Also waits for a runner whose start was given up. With nothing started it answers 1.
extern "C" int ShutdownServer(void) {
    return state().server_runner.Stop() ? 1 : 0;
}

extern "C" int StartDevice(void) {
    State& s = state();
    RunnerParts parts;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        parts = s.device;
    }
    return orvl::osglue::guarded([&] { return s.device_runner.Start(parts) ? 1 : 0; },
                                 [] { return 0; });
}

extern "C" int ShutdownDevice(void) {
    return state().device_runner.Stop() ? 1 : 0;
}

extern "C" int ServerInstalled(void) {
    return ReadProfileInt("Orvella Network Services", "Server Installed", 0) != 0;
}

// On a PC with the server, 1 means that a host name was found. Elsewhere 1 comes back even without
// a default server or a matching connection, so the caller has to look at the strings themselves.
extern "C" int GetServerName(char* name, char* title) {
    if (!name || !title)
        return 0;
    // Cleared before the first step that can fail, so a 0 from there on does not leave the
    // caller's old text in place.
    name[0] = 0;
    title[0] = 0;
    NosSession* session = nullptr;
    if (NosInitialize(&session) != 0)
        return 0;
    int result = 0;
    if (ServerInstalled()) {
        copy_name(title, "Orvella");
        result = NosGetLocalHostName(session, name, kNameSize) == 0 && name[0] ? 1 : 0;
    } else {
        ReadProfileStr("DsaUtil", "DefaultHYLServer", name, kNameSize, "");
        if (name[0]) {
            NosRefreshServerList();
            NosConnectionRecord r{};
            if (NosGetFirstConnection(session, &r) != 0) {
                // Without a first connection the configured name is dropped as well: the call
                // answers 1 with both strings empty.
                name[0] = 0;
            } else {
                for (int i = 0; i < kMaxServers; ++i) {
                    // The fields are read as C strings below, so both are terminated first, again
                    // for each record fetched.
                    r.display_name[sizeof r.display_name - 1] = 0;
                    r.user_name[sizeof r.user_name - 1] = 0;
                    // Case is ignored, and name keeps the spelling of the setting. Without a match
                    // name stays filled and title empty.
                    if (strcasecmp(r.display_name, name) == 0) {
                        copy_name(title, r.user_name);
                        break;
                    }
                    if (NosGetNextConnection(session, &r) != 0)
                        break;
                }
            }
        }
        result = 1;
    }
    // Both branches come through here to release the session; a return added between NosInitialize
    // and this line would skip it.
    NosShutdown(session);
    return result;
}

namespace {

int create_db(const char* server_name) {
    ClientApi* api;
    {
        std::lock_guard<std::mutex> lock(state().mu);
        api = state().api;
    }
    LogHandle log = LogOpen("startstop");
    if (!api) {
        LogPrintf(log, "No client API in this process: the database is prepared by the "
                       "server's own start\n");
        return 1;
    }
    // A null name becomes the empty one. The string is made before Initialize, so running out of
    // memory here leaves no client API started.
    const std::string server(server_name ? server_name : "");
    if (!api->Initialize()) {
        LogPrintf(log, "CreateDB: the client API did not start\n");
        return 0;
    }
    // The client API started is stopped again, logged out first, whatever
    // runs out of memory in between.
    bool logged_in = false;
    bool ok = orvl::osglue::guarded(
        [&] {
            logged_in = api->LocalLogin(server);
            bool done = logged_in;
            if (logged_in) {
                if (!api->RootHasUsers()) {
                    done = api->InitializeDB();
                    LogPrintf(log, "CreateDB: initial users and folders %s\n",
                              done ? "made" : "failed");
                }
                // Cleared before Logout, so that running out of memory inside it does not make the
                // recovery below log out a second time.
                logged_in = false;
                // Logout stands first so that it runs even when InitializeDB failed; Shutdown
                // below is placed before ok for the same reason.
                done = api->Logout() && done;
            } else {
                LogPrintf(log, "CreateDB: login to \"%s\" failed\n", server.c_str());
            }
            return done;
        },
        [&] {
            if (logged_in)
                api->Logout();
            return false;
        });
    ok = api->Shutdown() && ok;
    return ok ? 1 : 0;
}

} // namespace

extern "C" int CreateDB(const char* server_name) {
    return orvl::osglue::guarded([&] { return create_db(server_name); }, [] { return 0; });
}

namespace orvl::startstop {
namespace {

// Steps 2 to 5 of the question: 0 while another shut-down is under way.
// `asking` is set once the question is marked as under way.
int ask_user(ClientApi* api, const std::string& base, int* other_clients, bool* asking) {
    // A state that cannot be read counts as no shut-down under way, and the question goes ahead.
    uint16_t current = 0;
    if (api->GetShutDownState(&current) && current != 0)
        return 0;
    *asking = true;
    // While the state is 1, a second CheckServer that asks gets 0. The flag is set before this
    // call, so a failure inside it is also undone by check_server.
    api->SetShutDownState(1);
    // Written after the state check, so an answer of 0 leaves the caller's value untouched.
    if (other_clients)
        *other_clients = 0;
    uint32_t logins = 0;
    // A count that fails is treated like no logins and leads to the plain closing text.
    const bool in_use = api->CountLogins(&logins) && logins > 0;
    if (in_use && other_clients)
        *other_clients = 1;
    char text[512];
    snprintf(text, sizeof text, in_use ? kInUseText : kCloseText, base.c_str());
    const int answer = api->AskYesNo(text, base) == SS_IDYES ? SS_IDYES : SS_IDNO;
    // After a yes the state stays at 2 and later questions answer 0; a no puts it back to 0 so
    // that the user can be asked again.
    api->SetShutDownState(answer == SS_IDYES ? 2 : 0);
    return answer;
}

} // namespace
} // namespace orvl::startstop

namespace {

int check_server(int ask, int* other_clients) {
    ClientApi* api;
    std::string base;
    {
        std::lock_guard<std::mutex> lock(state().mu);
        api = state().api;
        base = state().base_name;
    }
    // Without a question the answer is yes even when there is no client API, and other_clients is
    // not written.
    if (!ask) {
        if (api)
            api->SetShutDownState(2);
        return SS_IDYES;
    }
    if (!api)
        return 0;
    // A failed open does not prevent the question; the result just decides whether CloseServer is
    // due.
    const bool open = api->OpenServer();
    // Running out of memory once the question is under way answers "no"
    // and ends the question, so that a later one can be asked; the server
    // opened is closed again either way.
    bool asking = false;
    const int answer = orvl::osglue::guarded(
        [&] { return ask_user(api, base, other_clients, &asking); },
        [&] {
            // The reset can run out of memory too. Its own guard keeps that from leaving the
            // recovery and skipping CloseServer below.
            if (asking)
                orvl::osglue::guarded([&] { return api->SetShutDownState(0); },
                                      [] { return false; });
            return int(SS_IDNO);
        });
    // Guarded apart from the question, so that trouble while closing does not replace the answer
    // already given.
    if (open)
        orvl::osglue::guarded(
            [&] {
                api->CloseServer();
                return true;
            },
            [] { return false; });
    return answer;
}

ClientApi* client_api() {
    std::lock_guard<std::mutex> lock(state().mu);
    return state().api;
}

} // namespace

// Out of memory before the question is under way: no shut-down either.
extern "C" int CheckServer(int ask, int* other_clients) {
    return orvl::osglue::guarded([&] { return check_server(ask, other_clients); },
                                 [] { return int(SS_IDNO); });
}

// Puts up the wait box and stops no runner; that is left to ShutdownServer and ShutdownDevice.
// Without a client API there is nothing to show and the answer is 1.
extern "C" int ShutdownImmediately(void) {
    ClientApi* api = client_api();
    if (!api)
        return 1;
    return orvl::osglue::guarded(
        [&] {
            api->ShowWait(kWaitText);
            return 1;
        },
        [] { return 0; });
}

// Ends the wait: it sets the state to 3 and then closes the box that ShutdownImmediately put up.
extern "C" void ShowWaitMsg(void) {
    ClientApi* api = client_api();
    if (!api)
        return;
    orvl::osglue::guarded(
        [&] {
            api->SetShutDownState(3);
            api->CloseWait();
            return 0;
        },
        [] { return 0; });
}
