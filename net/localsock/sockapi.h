// The socket function table through which the transport and the network
// services reach their sockets. Two tables exist: the system's TCP/UDP
// sockets and localsock's Unix-domain sockets (server mode 0). Callers pick
// one by server mode and never call the socket functions directly, so the
// same transport code runs over both.
//
// Every socket is a non-blocking, close-on-exec file descriptor that can be
// watched with epoll. Failures return -1 with errno set.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

// An IPv4 address and port, both in host byte order.
struct SockAddr4 {
    uint32_t ip;
    uint16_t port;
};

// The opaque address of a datagram socket, as received with a datagram and
// given back to answer it.
struct SockPeer {
    sockaddr_storage addr;
    socklen_t length;
};

struct SockApi {
    const char* library; // "system" or "localsock"

    // SOCK_STREAM or SOCK_DGRAM; non-blocking and close-on-exec.
    int (*socket)(int kind);
    int (*bind)(int s, SockAddr4 address);
    int (*listen)(int s, int backlog);
    // Starts a connect: 0 done, -1 with EINPROGRESS started, else failed.
    int (*connect)(int s, SockAddr4 address);
    // A new non-blocking socket, the peer's address in `peer` (may be null).
    int (*accept)(int s, SockAddr4* peer);
    int (*closesocket)(int s);
    // Stream data, never raising SIGPIPE.
    ssize_t (*send)(int s, const iovec* parts, int count);
    ssize_t (*recv)(int s, const iovec* parts, int count);
    // Datagrams. recvfrom returns the bytes stored (at most `size`).
    ssize_t (*sendto)(int s, const void* bytes, size_t size, const SockPeer* to);
    ssize_t (*recvfrom)(int s, void* buffer, size_t size, SockPeer* from);
    // The datagram address of a port, and whether two addresses are the same.
    int (*peer_of)(SockAddr4 address, SockPeer* out);
    bool (*same_peer)(const SockPeer* a, const SockPeer* b);
    // Addresses of the two ends of a stream socket.
    int (*local_address)(int s, SockAddr4* out);
    int (*peer_address)(int s, SockAddr4* out);
    // Small frames leave at once (no-op where it means nothing).
    int (*set_nodelay)(int s);
    // The name of this computer, zero-terminated, cut to `size`.
    int (*gethostname)(char* buffer, size_t size);
    // The first IPv4 address of a host name.
    int (*gethostbyname)(const char* name, uint32_t* ip);
    // The user id of the process at the other end (-1 with ENOTSUP where the
    // socket kind cannot tell).
    int (*peer_uid)(int s, uint32_t* uid);
};
