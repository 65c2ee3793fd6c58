// Connection records: connect, disconnect, the process list, the transport's
// connect and drop callbacks, and the per-connection settings.
//
// The transport's connect callback carries no context of its own, so each
// connect in progress takes a slot with its own callback function: the slot
// names the record, and two connects made at the same moment never swap
// their connections.
#include "remoteobj/internal.h"

#include "osglue/boundary.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace orvl::remoteobj {
namespace {

constexpr const char* kServiceName = "Orvella Object API";
constexpr size_t kConnectSlots = 32;

std::mutex g_list_mu; // the list, the slots and every record's user count
std::condition_variable g_users_cv;
ListEntry g_list{};
ObjConnection* g_slots[kConnectSlots] = {};

ObjConnection* find_locked(OBJ_CONN_HANDLE handle) {
    for (ListEntry* e = g_list.next; e; e = e->next) {
        if (reinterpret_cast<ConnLink*>(e)->owner == handle)
            return handle;
    }
    return nullptr;
}

void connected(size_t slot, NetConnection* net) {
    SysSemaphore sem = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_list_mu);
        ObjConnection* c = g_slots[slot];
        g_slots[slot] = nullptr;
        if (!c)
            return;
        c->net = net;
        c->flags &= uint16_t(~kConnecting);
        sem = c->reply_semaphore;
    }
    SemSignal(sem);
}

template <size_t N> void connect_callback(NetConnection* net) {
    connected(N, net);
}

template <size_t... I> constexpr auto make_callbacks(std::index_sequence<I...>) {
    return std::array<NetConnectCallback, sizeof...(I)>{&connect_callback<I>...};
}
constexpr auto kConnectCallbacks = make_callbacks(std::make_index_sequence<kConnectSlots>{});

void dropped(NetConnection* net) {
    std::lock_guard<std::mutex> lock(g_list_mu);
    for (ListEntry* e = g_list.next; e; e = e->next) {
        ObjConnection* c = reinterpret_cast<ConnLink*>(e)->owner;
        if (c->net == net)
            c->flags |= kDropped;
    }
}

// Connects to `server`, or with `named` false to the first server of the list.
uint16_t connect_common(OBJ_CONN_HANDLE* out, bool named, const NosServerEntry* server) {
    if (!initialized())
        return OBJERR_NOT_INITIALIZED;
    if (!out || (named && !server))
        return OBJERR_BAD_PARAMETER;
    *out = nullptr;
    auto owned = std::make_unique<ObjConnection>();
    ObjConnection* c = owned.get();
    if (!(c->lock = MutexCreate()) || !(c->reply_semaphore = SemCreate(1)))
        return SysCreateFailure() == SYSERR_NO_MEMORY ? OBJERR_NO_MEMORY : OBJERR_SYNC_OBJECTS;

    size_t slot = kConnectSlots;
    {
        std::lock_guard<std::mutex> lock(g_list_mu);
        for (size_t i = 0; i < kConnectSlots; ++i) {
            if (!g_slots[i]) {
                slot = i;
                g_slots[i] = c;
                break;
            }
        }
        if (slot != kConnectSlots) {
            LinkToList(&g_list, &c->node, 1);
            c->flags = kConnecting;
        }
    }
    if (slot == kConnectSlots)
        return OBJERR_CONNECT_FAILED;
    owned.release(); // in the process list: freed on failure below or by the disconnect

    auto unlink_and_free = [&] {
        {
            std::lock_guard<std::mutex> lock(g_list_mu);
            if (g_slots[slot] == c)
                g_slots[slot] = nullptr;
            UnlinkFromList(&c->node);
        }
        delete c;
    };

    uint16_t rc;
    if (named) {
        uint8_t address[18];
        wire::encode_server_address(server, address);
        rc = NetConnectToServiceByAddress(kConnectCallbacks[slot], address);
    } else {
        rc = NetConnectToService(kServiceName, kConnectCallbacks[slot]);
    }
    if (rc != NET_OK) {
        unlink_and_free();
        return rc == NETERR_OUT_OF_MEMORY ? OBJERR_NO_MEMORY : OBJERR_CONNECT_FAILED;
    }
    SemTake(c->reply_semaphore, -1);
    NetConnection* net = c->net;
    if (!net) {
        unlink_and_free();
        return OBJERR_CONNECT_FAILED;
    }
    if (!reserve_for_requests(c)) {
        NetTerminateConnection(net);
        unlink_and_free();
        return OBJERR_NO_MEMORY;
    }
    NetRegisterDropCallback(net, dropped);
    *out = c;
    return OBJ_OK;
}

} // namespace

ObjConnection* acquire(OBJ_CONN_HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_list_mu);
    ObjConnection* c = find_locked(handle);
    if (c)
        ++c->users;
    return c;
}

void release(ObjConnection* c) {
    std::lock_guard<std::mutex> lock(g_list_mu);
    if (--c->users == 0)
        g_users_cv.notify_all();
}

uint16_t max_payload(OBJ_CONN_HANDLE handle) {
    ObjConnection* c = acquire(handle);
    if (!c)
        return 0;
    uint16_t m = NetGetMaxPacketLen(c->net);
    release(c);
    return m;
}

} // namespace orvl::remoteobj

using namespace orvl::remoteobj;

ObjConnection::~ObjConnection() {
    // A block whose completion never came may still be touched by the
    // transport: it is left behind rather than freed.
    for (auto& b : retired)
        (void)b.release();
    for (auto* own : {&own_send, &own_receive})
        if (*own && !(*own)->released.load(std::memory_order_acquire))
            (void)own->release();
    if (lock)
        MutexDestroy(lock);
    if (reply_semaphore)
        SemDestroy(reply_semaphore);
}

extern "C" uint16_t NW_OVObjConnectServer(OBJ_CONN_HANDLE* connection) {
    return orvl::osglue::guarded([&] { return connect_common(connection, false, nullptr); },
                                 [] { return uint16_t(OBJERR_NO_MEMORY); });
}

extern "C" uint16_t NW_OVObjConnectNamedServer(OBJ_CONN_HANDLE* connection,
                                               const NosServerEntry* server) {
    return orvl::osglue::guarded([&] { return connect_common(connection, true, server); },
                                 [] { return uint16_t(OBJERR_NO_MEMORY); });
}

extern "C" uint16_t NW_OVObjDisconnectServer(OBJ_CONN_HANDLE connection) {
    ObjConnection* c;
    {
        std::lock_guard<std::mutex> lock(g_list_mu);
        c = find_locked(connection);
        if (!c)
            return OBJERR_BAD_HANDLE;
        UnlinkFromList(&c->node);
    }
    // Ending the transport connection completes a request still waiting on
    // it (with 6); then wait until no call works with the record any more.
    NetTerminateConnection(c->net);
    {
        std::unique_lock<std::mutex> lock(g_list_mu);
        g_users_cv.wait(lock, [c] { return c->users == 0; });
    }
    reap_blocks(c, true);
    delete c;
    return OBJ_OK;
}

extern "C" uint16_t NW_OVObjTestConnection(OBJ_CONN_HANDLE connection) {
    ObjConnection* c = acquire(connection);
    if (!c)
        return OBJERR_BAD_HANDLE;
    uint16_t rc = (c->flags & kDropped) ? OBJERR_DROPPED : OBJ_OK;
    release(c);
    return rc;
}

extern "C" uint16_t NW_OVObjSetEventCallback(OBJ_CONN_HANDLE connection, ObjConnCallback fn) {
    ObjConnection* c = acquire(connection);
    if (!c)
        return OBJERR_BAD_HANDLE;
    c->event = fn;
    release(c);
    return OBJ_OK;
}

extern "C" uint16_t NW_OVObjSetActivityCallback(OBJ_CONN_HANDLE connection, ObjConnCallback fn) {
    ObjConnection* c = acquire(connection);
    if (!c)
        return OBJERR_BAD_HANDLE;
    c->activity = fn;
    release(c);
    return OBJ_OK;
}

extern "C" uint16_t NW_OVObjGetMaxDataLen(OBJ_CONN_HANDLE connection) {
    uint16_t m = max_payload(connection);
    return m < 22 ? 0 : uint16_t(m - 22);
}

extern "C" uint16_t OVObjGetMaxStreamDataLen(OBJ_CONN_HANDLE connection) {
    uint16_t m = max_payload(connection);
    return m < 26 ? 0 : uint16_t(m - 26);
}
