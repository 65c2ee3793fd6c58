// Process state of the client API: start and stop, the handle registry, the
// connection check and the error-notice rule.
#include "dsa/doc_internal.h"

#include "dsa/internal.h"
#include "dsa/on_exit.h"
#include "dsa/testhooks.h"

#include "osglue/profile.h"

namespace orvl::dsa {

ProcessState& state() {
    static ProcessState s;
    return s;
}

void drop_handle(const void* p) {
    std::unique_ptr<HandleBase> gone;
    {
        std::lock_guard<std::mutex> lock(state().handles_mutex);
        auto& handles = state().handles;
        auto it = handles.find(p);
        if (it == handles.end())
            return;
        // The signature word is the first field of every public block.
        *static_cast<uint16_t*>(it->second->public_part()) = 0;
        gone = std::move(it->second);
        handles.erase(it);
    }
    // Freed outside the registry's lock: a block's destructor may drop others.
}

DsaResult check_connection() {
    ProcessState& s = state();
    if (s.starts.load() == 0)
        return DSAERR_NOT_INITIALIZED;
    if (!s.connection.load() || !s.session.load())
        return DSAERR_NOT_LOGGED_IN;
    return 0;
}

std::string current_user_name() {
    StateLock lock = lock_state();
    return state().user_name;
}

OBJ_CONN_HANDLE conn() {
    return state().connection;
}

thread_local bool object_layer_out_of_memory = false;

uint16_t nos_ck(uint16_t status) {
    if (status == NOSERR_NO_MEMORY)
        object_layer_out_of_memory = true;
    return status;
}

uint16_t ck(uint16_t status) {
    if (status == OBJERR_NO_MEMORY)
        object_layer_out_of_memory = true;
    if (status == OBJERR_TRANSPORT || status == OBJERR_DROPPED || status == 13)
        notify_error(DSAERR_COMMUNICATION_LOST);
    return status;
}

namespace {

// [Common] "Direct File Access": 1 reads, 2 reads and writes, 3 writes. The
// switches only ever turn on.
void read_direct_access() {
    ProcessState& s = state();
    if (!ProfileKeyExist("Common", "Direct File Access"))
        return;
    int v = ReadProfileInt("Common", "Direct File Access", 0);
    if (v == 1 || v == 2)
        s.direct_read = true;
    if (v == 2 || v == 3)
        s.direct_write = true;
}

// Logs out what is left when the library goes away with the process.
struct UnloadHook {
    UnloadHook() { (void)state(); }
    ~UnloadHook() { shutdown_all(); }
} unload_hook;

} // namespace

void shutdown_all() {
    for (int i = 0; i < 0x10000; ++i) {
        if (DsaShutdown() != 0)
            break;
    }
}

} // namespace orvl::dsa

using namespace orvl::dsa;

extern "C" DsaResult DsaInitialize(void) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            StateLock lock = lock_state();
            ProcessState& s = state();
            if (s.starts == 0xFFFF)
                return DSAERR_CANNOT_INITIALIZE;
            const bool first = s.starts == 0;
            // The object layer's out-of-memory answer marks the call as out of
            // memory.
            if (first && ck(NW_OVObjInitialize(OBJ_CLIENT_KIND_API)) != OBJ_OK)
                return DSAERR_CANNOT_INITIALIZE;
            // A start that runs out of memory after this counts none.
            OnExit undo([first] {
                if (first)
                    NW_OVObjShutdown();
            });
            if (first) {
                s.server_name.clear();
                s.user_name.clear();
                // Document locks end by closing their document handle.
                set_document_lock_closer(close_document_lock);
            }
            read_direct_access();
            ++s.starts;
            undo.dismiss();
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

extern "C" DsaResult DsaShutdown(void) {
    return orvl::dsa::guarded_call(
        [&]() -> DsaResult {
            StateLock lock = lock_state();
            ProcessState& s = state();
            if (s.starts == 0)
                return DSAERR_NOT_INITIALIZED;
            if (s.starts == 1) {
                while (s.logins > 0) {
                    if (DsaLogoutHYL(0) == DSAERR_NOT_LOGGED_IN)
                        break;
                }
                s.logins = 0;
                NW_OVObjShutdown();
                release_bridge();
            }
            --s.starts;
            return 0;
        },
        [] { return DSAERR_OUT_OF_MEMORY; });
}

namespace orvl::dsa::testhooks {

void direct_access(bool* read, bool* write) {
    StateLock lock = lock_state();
    *read = state().direct_read;
    *write = state().direct_write;
}

uint32_t last_traffic() {
    StateLock lock = lock_state();
    return state().last_traffic;
}

} // namespace orvl::dsa::testhooks
