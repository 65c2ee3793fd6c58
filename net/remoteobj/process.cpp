// Process-wide state: initialisation count, client kind, reply wait and the
// sequence counter.
#include "remoteobj/internal.h"

#include "osglue/profile.h"

#include <mutex>

namespace orvl::remoteobj {
namespace {

std::mutex g_mu; // guards g_count and the transport start and stop
uint16_t g_count = 0;
std::atomic<uint32_t> g_kind{0};
std::atomic<int> g_wait_ms{-1};
std::atomic<uint16_t> g_sequence{0};

} // namespace

bool initialized() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_count != 0;
}

uint32_t client_kind() {
    return g_kind.load();
}
int reply_wait_ms() {
    return g_wait_ms.load();
}
uint16_t next_sequence() {
    return g_sequence.fetch_add(1);
}

} // namespace orvl::remoteobj

using namespace orvl::remoteobj;

extern "C" uint16_t NW_OVObjInitialize(uint32_t kind) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_count == 0) {
        const uint16_t started = NetInitialize();
        if (started != NET_OK)
            return started == NETERR_OUT_OF_MEMORY ? OBJERR_NO_MEMORY : OBJERR_START_FAILED;
        // Seconds, as a u16 (default 30000 s); 0 waits without limit.
        uint16_t seconds = uint16_t(ReadProfileInt("Object API", "Timeout", 30000));
        g_wait_ms = seconds == 0 ? -1 : int(seconds) * 1000;
        g_kind = kind;
    }
    ++g_count;
    return OBJ_OK;
}

extern "C" uint16_t NW_OVObjShutdown(void) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_count == 0)
        return OBJERR_NOT_INITIALIZED;
    if (--g_count != 0)
        return OBJ_OK;
    g_kind = 0;
    return NetShutdown() == NET_OK ? OBJ_OK : OBJERR_TRANSPORT;
}
