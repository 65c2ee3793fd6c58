// Second process for the transport tests.
//   helper client --port P --payload TEXT [--uid U] [--by-service]
//       connects, sends one frame, prints "ECHO <payload>" when it comes back
//   helper waiter --port P --size N
//       connects, then sends frames of N bytes for ever, each reply read on
//       this thread (NetWaitBlock); prints "WAITING" after the first request
//   helper serve [--fd-limit N]
//       publishes the echo service, prints "PORT n", serves until stdin ends
#include "hub.h"
#include "sockline/sockline.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Runs one of three roles chosen by the first argument and talks to the parent test through lines
// on stdout and the exit code. The client and the waiter connect, post a receive block and send;
// the server publishes the hub's echo service and then sits on stdin. Options are looked up by
// arg() and flag() from the third argument on, and errors after the role is chosen leave through
// fail(). Each line is flushed at once, because stdout into a pipe is buffered and the parent may
// be waiting for it.
const char* arg(int argc, char** argv, const char* name) {
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return nullptr;
}

bool flag(int argc, char** argv, const char* name) {
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

// Returns the exit code 1, so that a caller can report, shut the transport down and leave in one
// statement.
int fail(const char* why) {
    std::printf("FAIL %s\n", why);
    std::fflush(stdout);
    NetShutdown();
    return 1;
}

int client(int argc, char** argv) {
    const char* port = arg(argc, argv, "--port");
    const char* payload = arg(argc, argv, "--payload");
    const char* uid = arg(argc, argv, "--uid");
    // A port may be missing only with --by-service; otherwise strtoul below would be given a null
    // pointer.
    if (!payload || (!port && !flag(argc, argv, "--by-service")))
        return fail("usage");
    if (NetInitialize() != NET_OK)
        return fail("NetInitialize");
    if (uid) {
        // The transport has read its settings; now act as another user.
        uid_t u = static_cast<uid_t>(std::strtoul(uid, nullptr, 10));
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group.
        if (setgid(u) != 0 || setuid(u) != 0)
            return fail("setuid");
    }
    NetConnection* c = nullptr;
    if (flag(argc, argv, "--by-service")) {
        if (NetConnectToService("Orvella Object API", hub::on_connect) != NET_OK)
            return fail("NetConnectToService");
        // The result is not needed: after a timeout the list is empty, connected_at(0) gives null
        // and the check below reports it.
        hub::wait([] { return !hub::events().connected.empty(); });
        c = hub::connected_at(0);
    } else {
        c = hub::connect_to(static_cast<uint16_t>(std::strtoul(port, nullptr, 10)));
    }
    if (!c)
        return fail("connect");
    std::vector<uint8_t> bytes(payload, payload + std::strlen(payload));
    hub::RxBlock rx(4096);
    hub::TxBlock tx(bytes);
    // The receive is posted before the send, so a block is ready however fast the echo comes.
    if (NetListen(c, &rx.bcb) != NET_OK || NetSend(c, &tx.bcb) != NET_OK)
        return fail("send");
    if (!hub::wait([&] { return hub::completed(&rx.bcb); }) || rx.bcb.status != NET_STATUS_OK)
        return fail("no echo");
    // The buffer has no terminating zero, so the precision limits the print to the bytes received.
    std::printf("ECHO %.*s\n", static_cast<int>(rx.bcb.bytes_transferred), rx.buffer.data());
    std::fflush(stdout);
    NetTerminateConnection(c);
    NetShutdown();
    return 0;
}

int waiter(int argc, char** argv) {
    const char* port = arg(argc, argv, "--port");
    const char* size = arg(argc, argv, "--size");
    if (!port || !size)
        return fail("usage");
    const size_t n = std::strtoul(size, nullptr, 10);
    if (NetInitialize() != NET_OK)
        return fail("NetInitialize");
    NetConnection* c = hub::connect_to(static_cast<uint16_t>(std::strtoul(port, nullptr, 10)));
    if (!c)
        return fail("connect");
    NetSetMaxPacketLen(c, 65535);
    hub::RxBlock rx(65535);
    // No callback is set on either block; the reply is collected by NetWaitBlock on this thread
    // instead.
    rx.bcb.callback = nullptr;
    hub::TxBlock tx(std::vector<uint8_t>(n, 0x5A));
    tx.bcb.callback = nullptr;
    // There is no normal way out of this loop: it ends when a call fails or when the process is
    // killed.
    for (bool first = true;; first = false) {
        if (NetListen(c, &rx.bcb) != NET_OK || NetSend(c, &tx.bcb) != NET_OK)
            return fail("send");
        if (first) {
            std::printf("WAITING\n");
            std::fflush(stdout);
        }
        if (NetWaitBlock(c, &rx.bcb, -1) != NET_OK || rx.bcb.completion_state != NET_BCB_COMPLETED)
            return fail("no echo");
    }
}

int serve(int argc, char** argv) {
    if (const char* limit = arg(argc, argv, "--fd-limit")) {
        rlimit rl{};
        getrlimit(RLIMIT_NOFILE, &rl);
        // Only the soft limit is changed, with the hard limit kept as getrlimit gave it. This
        // precedes NetInitialize so that the transport starts under the low limit.
        rl.rlim_cur = std::strtoul(limit, nullptr, 10);
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    // Sets the payload maximum that on_echo_accept reads, so it has to come before the service can
    // accept anyone.
    hub::start_echo();
    if (NetInitialize() != NET_OK)
        return fail("NetInitialize");
    if (NetEstablishService("Orvella Object API", hub::on_echo_accept) != NET_OK)
        return fail("NetEstablishService");
    uint16_t port = 0;
    NetGetServicePort("Orvella Object API", &port);
    std::printf("PORT %u\n", port);
    std::fflush(stdout);
    char buf[256];
    // What arrives is ignored. The read holds this thread until the parent closes the pipe, while
    // the callbacks do the echoing.
    while (read(0, buf, sizeof(buf)) > 0) {
    }
    // The transport stops first, because stop_echo frees the records that hold the receive blocks
    // and their buffers.
    NetShutdown();
    hub::stop_echo();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "client") == 0)
        return client(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "waiter") == 0)
        return waiter(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "serve") == 0)
        return serve(argc, argv);
    std::fprintf(stderr, "usage: helper client|waiter|serve ...\n");
    return 2;
}
