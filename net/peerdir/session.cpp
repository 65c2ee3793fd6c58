// Sessions of the network services and the process state behind them.
#include "peerdir/accountname.h"
#include "peerdir/internal.h"

#include "corekit/byteorder.h"
#include "localsock/debugout.h"
#include "osglue/boundary.h"
#include "osglue/textfield.h"
#include "peerdir/netsettings.h"
#include "peerdir/sockets.h"
#include "peerdir/testhooks.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>

namespace orvl::peerdir {

PeerState& state() {
    // Lives as long as the process, in storage of its own: the first call of
    // any entry point allocates nothing for it.
    alignas(PeerState) static unsigned char storage[sizeof(PeerState)];
    static PeerState* st = new (storage) PeerState;
    return *st;
}

NosSession* find_session(PeerState& st, NosSession* handle) {
    if (!handle || st.sessions.find(handle) == st.sessions.end())
        return nullptr;
    return handle->signature == kNosSessionSignature ? handle : nullptr;
}

const SockApi* socket_api(PeerState& st) {
    if (!st.api)
        st.api = NosSocketApi(st.mode);
    return st.api;
}

namespace {
std::mutex g_user_hook_mu;
std::string g_user_hook;
} // namespace

namespace testhooks {
void set_workstation_user(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_user_hook_mu);
    g_user_hook = name;
}
} // namespace testhooks

std::string workstation_user() {
    {
        std::lock_guard<std::mutex> lock(g_user_hook_mu);
        if (!g_user_hook.empty())
            return g_user_hook;
    }
    const std::string name = account_name(geteuid());
    if (!name.empty())
        return name;
    const char* env = std::getenv("USER");
    return env ? env : "";
}

void copy_name(char* out, size_t size, const std::string& text) {
    orvl::osglue::copy_text_field(out, size, text, true);
}

} // namespace orvl::peerdir

using namespace orvl::peerdir;

namespace {

// A new session in the list; `network` tells whether it serves the network.
uint16_t open_session(NosSession** session, bool* network) {
    PeerState& st = state(); // made by the first call
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    auto s = std::make_unique<NosSession>();
    if (st.sessions.empty()) {
        st.mode = setting_server_mode(st.mode);
        st.api = NosSocketApi(st.mode);
        char name[64] = {};
        if (st.api->gethostname(name, sizeof(name)) != 0) {
            NetDebugOutput("peerdir: NosInitialize could not read the host name");
            return NOSERR_START_FAILED;
        }
        st.local_name = name;
    }
    s->win9x = 0;
    s->mode = st.mode;
    *network = s->mode > 0;
    st.sessions.insert(s.get());
    *session = s.release(); // the session list owns it until NosShutdown
    return NOS_OK;
}

} // namespace

namespace {

uint16_t close_session(NosSession* session) {
    PeerState& st = state();
    std::lock_guard<std::recursive_mutex> lock(st.lock);
    if (st.sessions.empty())
        return NOSERR_NOT_INITIALIZED;
    NosSession* s = find_session(st, session);
    if (!s)
        return NOSERR_BAD_PARAMETER;
    st.sessions.erase(s);
    s->signature = 0;
    delete s;
    // The last session takes the list with it: the next first session
    // builds it anew from the settings then in force.
    if (st.sessions.empty()) {
        st.servers.clear();
        st.last_user.clear();
    }
    return NOS_OK;
}

uint16_t no_memory() {
    return NOSERR_NO_MEMORY;
}

} // namespace

extern "C" uint16_t NosInitialize(NosSession** session) {
    if (!session)
        return NOSERR_BAD_PARAMETER;
    bool network = false;
    NosSession* opened = nullptr;
    const uint16_t r =
        orvl::osglue::guarded([&] { return open_session(&opened, &network); }, no_memory);
    if (r != NOS_OK)
        return r;
    // The list is built without the lock. A session whose list could not be
    // built for want of memory is not handed out.
    const uint16_t listed = orvl::osglue::guarded(
        [&] {
            if (network)
                refresh_if_needed(state());
            return uint16_t(NOS_OK);
        },
        no_memory);
    if (listed != NOS_OK) {
        close_session(opened);
        return listed;
    }
    *session = opened;
    return NOS_OK;
}

extern "C" uint16_t NosShutdown(NosSession* session) {
    return orvl::osglue::guarded([&] { return close_session(session); }, no_memory);
}

extern "C" uint16_t NosGetServerVersion(NosSession* session, const void* reserved,
                                        uint16_t* version) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            PeerState& st = state();
            std::lock_guard<std::recursive_mutex> lock(st.lock);
            NosSession* s = find_session(st, session);
            if (!s || !reserved || !version)
                return NOSERR_BAD_PARAMETER;
            *version = s->win9x;
            return NOS_OK;
        },
        no_memory);
}

extern "C" void NosEncodeSockAddr(uint32_t ip, uint16_t port, uint8_t out[16]) {
    const std::span<uint8_t> a(out, 16);
    std::fill(a.begin(), a.end(), uint8_t(0));
    orvl::corekit::store_le16(a, 0, 2);    // AF_INET, u16 little-endian
    orvl::corekit::store_be16(a, 2, port); // network order
    orvl::corekit::store_be32(a, 4, ip);
}

extern "C" int NosDecodeSockAddr(const uint8_t in[16], uint32_t* ip, uint16_t* port) {
    if (!in)
        return 0;
    const std::span<const uint8_t> a(in, 16);
    if (orvl::corekit::load_le16(a, 0) != 2)
        return 0;
    if (port)
        *port = orvl::corekit::load_be16(a, 2);
    if (ip)
        *ip = orvl::corekit::load_be32(a, 4);
    return 1;
}
