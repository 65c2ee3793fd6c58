// The system's IPv4 sockets behind the socket function table.
#include "peerdir/sockets.h"
#include "peerdir/tcpowner.h"

#include "localsock/localsock.h"
#include "osglue/textfield.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <unistd.h>

namespace {

// Puts plain functions over the system's socket calls into one constant table, and chooses between
// that table and localsock's by server mode. Callers pass addresses as SockAddr4 in host byte
// order; to_sockaddr and from_sockaddr turn them to and from network order at the system call.
// Datagram peers travel as SockPeer instead, which keeps the system's own address form, so a reply
// can go to the sender that sys_recvfrom stored. Sockets from sys_socket and sys_accept are
// non-blocking and close-on-exec, so callers must be ready for EAGAIN. The functions hold no state
// between calls.
sockaddr_in to_sockaddr(SockAddr4 a) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(a.port);
    sin.sin_addr.s_addr = htonl(a.ip);
    return sin;
}

SockAddr4 from_sockaddr(const sockaddr_in& sin) {
    return SockAddr4{ntohl(sin.sin_addr.s_addr), ntohs(sin.sin_port)};
}

int sys_socket(int kind) {
    // The kind must be exactly one of the two values: a caller that has already mixed in flags
    // such as SOCK_NONBLOCK gets EINVAL.
    if (kind != SOCK_STREAM && kind != SOCK_DGRAM) {
        errno = EINVAL;
        return -1;
    }
    return ::socket(AF_INET, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int sys_bind(int s, SockAddr4 address) {
    int kind = 0;
    socklen_t len = sizeof(kind);
    // The option is kept to stream sockets because on Linux it would let two UDP sockets bind the
    // same port, and one could then take the other's datagrams.
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, &kind, &len) == 0 && kind == SOCK_STREAM) {
        int on = 1; // a restarted server may bind while old connections linger
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    sockaddr_in sin = to_sockaddr(address);
    return ::bind(s, reinterpret_cast<const sockaddr*>(&sin), sizeof(sin));
}

int sys_listen(int s, int backlog) {
    return ::listen(s, backlog);
}

// On a non-blocking stream socket this normally returns -1 with EINPROGRESS while the handshake
// runs. The caller then waits until the socket is writable and reads SO_ERROR for the outcome.
int sys_connect(int s, SockAddr4 address) {
    sockaddr_in sin = to_sockaddr(address);
    return ::connect(s, reinterpret_cast<const sockaddr*>(&sin), sizeof(sin));
}

int sys_accept(int s, SockAddr4* peer) {
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    int fd = ::accept4(s, reinterpret_cast<sockaddr*>(&sin), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The peer is written only for an accepted connection; after a failure the caller's value
    // stays as it was.
    if (fd >= 0 && peer)
        *peer = from_sockaddr(sin);
    return fd;
}

int sys_closesocket(int s) {
    return ::close(s);
}

ssize_t sys_send(int s, const iovec* parts, int count) {
    msghdr msg{};
    // The cast is needed because msghdr declares a non-const pointer; sendmsg only reads the part
    // list.
    msg.msg_iov = const_cast<iovec*>(parts);
    msg.msg_iovlen = static_cast<size_t>(count);
    // Without MSG_NOSIGNAL, sending on a connection the peer has closed would raise SIGPIPE and by
    // default end the process; with it the call fails with EPIPE. writev has no flags argument,
    // hence sendmsg.
    return ::sendmsg(s, &msg, MSG_NOSIGNAL);
}

// May fill fewer bytes than the parts hold. On a stream, 0 means the peer has finished sending.
ssize_t sys_recv(int s, const iovec* parts, int count) {
    return ::readv(s, parts, count);
}

ssize_t sys_sendto(int s, const void* bytes, size_t size, const SockPeer* to) {
    if (!to) {
        errno = EINVAL;
        return -1;
    }
    return ::sendto(s, bytes, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to->addr),
                    to->length);
}

ssize_t sys_recvfrom(int s, void* buffer, size_t size, SockPeer* from) {
    SockPeer tmp;
    SockPeer* p = from ? from : &tmp;
    // The length is read and written by the kernel: room on entry, address size on return. It must
    // be reset for each call, as a reused SockPeer still holds the shorter size of the last
    // sender.
    p->length = sizeof(p->addr);
    return ::recvfrom(s, buffer, size, 0, reinterpret_cast<sockaddr*>(&p->addr), &p->length);
}

int sys_peer_of(SockAddr4 address, SockPeer* out) {
    if (!out) {
        errno = EINVAL;
        return -1;
    }
    // An IPv4 address fills only the start of the storage; zeroing first gives the remaining bytes
    // a defined value.
    memset(out, 0, sizeof(*out));
    sockaddr_in sin = to_sockaddr(address);
    memcpy(&out->addr, &sin, sizeof(sin));
    out->length = sizeof(sin);
    return 0;
}

bool sys_same_peer(const SockPeer* a, const SockPeer* b) {
    // Null or non-IPv4 peers never match, not even with themselves. Port and address are compared
    // in network order on both sides, so no conversion is needed, and padding bytes play no part.
    if (!a || !b || a->addr.ss_family != AF_INET || b->addr.ss_family != AF_INET)
        return false;
    const auto* x = reinterpret_cast<const sockaddr_in*>(&a->addr);
    const auto* y = reinterpret_cast<const sockaddr_in*>(&b->addr);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
}

int sys_name(int s, bool peer, SockAddr4* out) {
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    int rc = peer ? getpeername(s, reinterpret_cast<sockaddr*>(&sin), &len)
                  : getsockname(s, reinterpret_cast<sockaddr*>(&sin), &len);
    if (rc != 0 || !out)
        return -1;
    *out = from_sockaddr(sin);
    return 0;
}

int sys_local_address(int s, SockAddr4* out) {
    return sys_name(s, false, out);
}
int sys_peer_address(int s, SockAddr4* out) {
    return sys_name(s, true, out);
}

int sys_set_nodelay(int s) {
    int on = 1;
    return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

int sys_gethostname(char* buffer, size_t size) {
    if (!buffer || size == 0) {
        errno = EINVAL;
        return -1;
    }
    char name[256] = {};
    // The call gets one byte less than the zeroed array, so the last byte stays 0 and the name is
    // terminated even if the system cuts it at 255 characters.
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return -1;
    orvl::osglue::copy_text_field(buffer, size, name, sizeof(name));
    return 0;
}

int sys_gethostbyname(const char* name, uint32_t* ip) {
    if (!name || !ip) {
        errno = EINVAL;
        return -1;
    }
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in valid below. One
    // socket type keeps each address from being listed once per type; the first result is taken.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) {
        // getaddrinfo reports failure through its own return codes, so errno is set here to keep
        // the table's convention of -1 with errno.
        errno = EHOSTUNREACH;
        return -1;
    }
    *ip = ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(res);
    return 0;
}

// Only loopback peers are on this machine: their account is in the
// kernel's connection table.
int sys_peer_uid(int s, uint32_t* uid) {
    return orvl::peerdir::tcp_loopback_peer_uid(s, uid);
}

// C++ requires the designated initializers to follow the order of the fields in SockApi, and a
// slot left out would be null. The table is constant and lives as long as the process, so callers
// never free it.
const SockApi kSystemApi = {
    .library = "system",
    .socket = sys_socket,
    .bind = sys_bind,
    .listen = sys_listen,
    .connect = sys_connect,
    .accept = sys_accept,
    .closesocket = sys_closesocket,
    .send = sys_send,
    .recv = sys_recv,
    .sendto = sys_sendto,
    .recvfrom = sys_recvfrom,
    .peer_of = sys_peer_of,
    .same_peer = sys_same_peer,
    .local_address = sys_local_address,
    .peer_address = sys_peer_address,
    .set_nodelay = sys_set_nodelay,
    .gethostname = sys_gethostname,
    .gethostbyname = sys_gethostbyname,
    .peer_uid = sys_peer_uid,
};

} // namespace

extern "C" const SockApi* NosSystemSockApi(void) {
    return &kSystemApi;
}

extern "C" const SockApi* NosSocketApi(uint16_t server_mode) {
    return server_mode == 0 ? LocalSockApi() : &kSystemApi;
}
