// NuLogin and NuLogout: the server choice through the workstation's shared
// login state, the login, the rights check and the permission.
#include "dsalogin/internal.h"

#include "crossproc/crossproc.h"
#include "crossproc/sharedrecord.h"
#include "osglue/boundary.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "osglue/textfield.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

namespace orvl::dsalogin {
namespace {

constexpr const char* kUtilSection = "DsaUtil";
constexpr const char* kDefaultServerKey = "DefaultHYLServer";
constexpr size_t kDefaultServerSize = 48;
// How long a login waits for another program's login in progress to end
// (process-clock milliseconds) before it gives up with message 70.
constexpr int64_t kWaitForOtherLoginMs = 30000;
constexpr int64_t kWaitStepMs = 100;

// The handles NuLogin gave out and NuLogout has not taken back: a handle is
// looked up here before it is read, so a second NuLogout of one handle or a
// made-up pointer is refused without touching freed memory.
std::mutex g_handles_lock;
std::unordered_set<const NuLoginHandle*>& live_handles() {
    static std::unordered_set<const NuLoginHandle*> handles;
    return handles;
}

struct LoginRun {
    uint16_t flags = 0;
    bool local = false;
    bool owns_shared = false;
    std::string server;
    std::string user;
    uint32_t user_id = 0;
    bool logged_in = false; // DsaLoginHYL succeeded
};

// The entry of this machine among the connections, for a local login.
bool find_local_entry(const std::vector<NuConnectionEntry>& entries, uint32_t count,
                      uint32_t* chosen) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (strcasecmp(field(entries[i].display_name, 64).c_str(), host) == 0) {
            *chosen = i;
            return true;
        }
    return false;
}

// Steps 3 and 4: the server and the user of the network connection.
uint16_t choose_server(LoginRun& run) {
    std::vector<NuConnectionEntry> entries;
    entries.resize(NU_MAX_CONNECTIONS);
    char preferred[kDefaultServerSize] = {};
    ReadProfileStr(kUtilSection, kDefaultServerKey, preferred, sizeof preferred, "");
    uint32_t chosen = 0;
    uint16_t rc = 0;
    // The server's own machine takes its own entry without a dialog.
    bool found = false;
    if (run.local) {
        NosSession* nos = nullptr;
        if (NosInitialize(&nos) == NOS_OK) {
            uint32_t n = 0;
            for (uint16_t r = NosGetFirstConnection(nos, &entries[0]);
                 r == NOS_OK && n + 1 < NU_MAX_CONNECTIONS;
                 r = NosGetNextConnection(nos, &entries[n]))
                ++n;
            NosShutdown(nos);
            found = find_local_entry(entries, n, &chosen);
        }
    }
    if (!found)
        rc = NuSelectFromHYLServerDialog(preferred, entries.data(), &chosen);
    if (rc == NUERR_CANCELLED)
        show_message(64);
    if (rc != 0)
        return rc;
    run.server = field(entries[chosen].display_name, 64);
    run.user = field(entries[chosen].user_name, 64);
    return 0;
}

bool is_nos_admin(uint16_t* result) {
    DsaUserRecord nos{};
    char server[48] = {};
    if (memory_thrown(DsaGetNosUserInfo(server, &nos)) != 0) {
        show_message(63);
        *result = NUERR_NOS_INFO;
        return false;
    }
    *result = 0;
    return (nos.attributes & 1) != 0;
}

// Step 6: the rights the program asks for and the matching permission.
uint16_t check_rights(LoginRun& run, NuLoginHandle* h, uint32_t user_attributes, bool granted_all) {
    if (!(run.flags & (NU_LOGIN_ADMIN | NU_LOGIN_FAXCLERK)))
        return 0;
    uint16_t rc = 0;
    bool admin = is_nos_admin(&rc);
    if (rc != 0)
        return rc;
    if (granted_all)
        user_attributes |= 3;
    const bool want_admin = run.flags & NU_LOGIN_ADMIN;
    const uint32_t bits = want_admin ? 1u : 3u;
    if (!admin && !(user_attributes & bits)) {
        show_message(want_admin ? 52 : 53);
        return NUERR_NO_RIGHTS;
    }
    uint32_t value = run.user_id;
    if (memory_thrown(DsaRequestPermission(want_admin ? 1 : 2, &h->permission, &value)) != 0) {
        h->permission = nullptr;
        show_message(want_admin ? 54 : 55);
        return NUERR_PERMISSION;
    }
    return 0;
}

// The login of step 5. A server reached over the network cannot see this
// process's account: the user's password is asked for in the login dialog
// and goes with the login; a wrong one keeps the dialog open. False when
// the dialog was cancelled.
bool first_login(LoginRun& run, DsaResult* rc) {
    if (run.local || run.user.empty() || !DsaServerIsRemote(run.server.c_str())) {
        *rc = memory_thrown(
            DsaLoginHYL(run.server.c_str(), run.user.c_str(), &run.user_id, 0, run.local));
        return true;
    }
    *rc = DSAERR_SAME_USER;
    const int shown = run_password_login(run.server, run.user, [&](const char* password) {
        *rc = DsaLoginHYLPassword(run.server.c_str(), run.user.c_str(), password, &run.user_id,
                                  run.local);
        return *rc != DSAERR_SAME_USER;
    });
    memory_thrown(*rc); // out of the dialog before it is thrown
    return shown != 0;
}

// Step 5 onwards, after the server and user are known.
uint16_t log_in(LoginRun& run, NuLoginHandle* h) {
    DsaResult rc = 0;
    if (!first_login(run, &rc))
        return NUERR_CANCELLED;
    bool granted_all = false;
    uint32_t attributes = 0;
    if (rc == 0) {
        run.logged_in = true;
        DsaUserRecord rec{};
        if (memory_thrown(DsaReadUserAttributes(run.user_id, &rec, nullptr)) != 0) {
            show_message(51);
            return NUERR_USER_RECORD;
        }
        attributes = rec.attributes;
    } else if (rc == DSAERR_CANNOT_CONNECT) {
        if (!(run.flags & NU_LOGIN_NO_UNREACH))
            show_message(71);
        return NUERR_UNREACHABLE;
    } else if (rc == DSAERR_SAME_USER) {
        show_message(66);
        return NUERR_REFUSED;
    } else if (rc == DSAERR_SERVER_SHUTTING_DOWN) {
        show_message(69);
        return NUERR_SHUTTING_DOWN;
    } else if (run.flags & NU_LOGIN_ADMIN) {
        // A network administrator unknown to the server may still log in
        // for administration.
        run.user_id = 0;
        if (memory_thrown(DsaLoginHYL(run.server.c_str(), "", &run.user_id, 0, run.local)) != 0) {
            show_message(56);
            return NUERR_UNREACHABLE;
        }
        run.logged_in = true;
        show_message(57);
        uint16_t r = 0;
        if (!is_nos_admin(&r)) {
            if (r != 0)
                return r;
            show_message(65);
            return NUERR_PERMISSION;
        }
        granted_all = true;
    } else {
        show_message(61);
        return NUERR_REFUSED;
    }
    return check_rights(run, h, attributes, granted_all);
}

// The workstation's shared login state, read and, when empty, claimed for
// this login in one step under the record's lock: of two programs starting
// together only one finds it empty.
struct SharedState {
    bool in_progress = false;
    bool logged_in = false;
    bool claimed = false;
    std::string server, user;
};

SharedState read_or_claim_shared() {
    SharedState st;
    bool reached = orvl::crossproc::with_record([&](orvl::crossproc::SharedRecord& r) {
        st.in_progress = r.login_in_progress != 0;
        st.logged_in = r.logged_in != 0;
        st.server = field(r.server_name, sizeof r.server_name);
        st.user = field(r.user_name, sizeof r.user_name);
        if (!st.in_progress && !st.logged_in) {
            r.login_in_progress = 1;
            std::memset(r.server_name, 0, sizeof r.server_name);
            std::memset(r.user_name, 0, sizeof r.user_name);
            st.claimed = true;
        }
    });
    // A record that can not be reached is an empty state this login owns.
    if (!reached)
        st = SharedState{false, false, true, {}, {}};
    return st;
}

uint16_t login_steps(LoginRun& run, NuLoginHandle* h) {
    if (!run.local) {
        namespace clk = orvl::osglue::clock;
        const uint64_t deadline = clk::now_ms() + kWaitForOtherLoginMs;
        for (;;) {
            SharedState st = read_or_claim_shared();
            if (st.logged_in) {
                run.server = st.server;
                run.user = st.user;
                return log_in(run, h);
            }
            if (st.claimed) {
                run.owns_shared = true;
                break;
            }
            // Another program's login is running: its result is ours to
            // share, so wait for it a while instead of opening a second
            // selection dialog.
            if (clk::now_ms() >= deadline) {
                show_message(70);
                return NUERR_REFUSED;
            }
            clk::sleep_ms(kWaitStepMs);
        }
    }
    if (uint16_t rc = choose_server(run))
        return rc;
    return log_in(run, h);
}

} // namespace
} // namespace orvl::dsalogin

using namespace orvl::dsalogin;

extern "C" uint16_t NuLogin(uint32_t* user_id, NuLoginHandle** out, uint16_t flags) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            if (!out)
                return NUERR_NULL_OUT;
            *out = nullptr;
            std::unique_ptr<NuLoginHandle> h;
            h = std::make_unique<NuLoginHandle>(NuLoginHandle{DSA_SIG_NU_LOGIN, flags, nullptr});
            if (memory_thrown(DsaInitialize()) != 0) {
                show_message(48);
                return NUERR_CANNOT_START;
            }
            LoginRun run;
            run.flags = flags;
            run.local = (flags & NU_LOGIN_LOCAL) != 0;
            // A login that does not get done, memory running out included, is
            // unwound: no permission, connection or shared login left behind.
            struct Unwind {
                NuLoginHandle* h;
                const LoginRun& run;
                bool done = false;
                ~Unwind() {
                    if (done)
                        return;
                    if (h->permission)
                        DsaRelinquishPermission(h->permission);
                    if (run.logged_in)
                        DsaLogoutHYL(0);
                    if (run.owns_shared) {
                        const int32_t zero = 0;
                        SD_SetConnectionInfo(&zero, &zero, "", "");
                    }
                    DsaShutdown();
                }
            } unwind{h.get(), run};
            if (const uint16_t rc = login_steps(run, h.get()))
                return rc;
            if (!run.local) {
                if (run.owns_shared) {
                    const int32_t zero = 0, one = 1;
                    SD_SetConnectionInfo(&zero, &one, run.server.c_str(), run.user.c_str());
                }
                char def[48];
                orvl::osglue::copy_text_field(def, sizeof def, run.server);
                WrtProfileString("DsaUtil", "DefaultHYLServer", def);
            }
            if (user_id)
                *user_id = run.user_id;
            {
                std::lock_guard<std::mutex> lock(g_handles_lock);
                live_handles().insert(h.get());
            }
            unwind.done = true;
            *out = h.release(); // the caller's until NuLogout
            return 0;
        },
        [] { return uint16_t(NUERR_NO_MEMORY); });
}

extern "C" uint16_t NuLogout(NuLoginHandle* handle) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            {
                std::lock_guard<std::mutex> lock(g_handles_lock);
                if (!live_handles().erase(handle))
                    return 1;
            }
            if (handle->signature != DSA_SIG_NU_LOGIN)
                return 1;
            if (handle->permission)
                DsaRelinquishPermission(handle->permission);
            handle->permission = nullptr;
            DsaLogoutHYL(0);
            DsaShutdown();
            handle->signature = 0;
            delete handle;
            return 0;
        },
        [] { return uint16_t(NUERR_NO_MEMORY); });
}
