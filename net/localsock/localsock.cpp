// Unix-domain sockets standing in for TCP and UDP in server mode 0.
#include "localsock/localsock.h"

#include "boundary/boundary.h"
#include "instance/instance.h"
#include "osglue/textfield.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace localsock {

// Implements the SockApi calls over Unix-domain sockets, with a file name in place of a port.
// Bind, connect and peer look-up turn the port into a path and then into a sockaddr_un, ignoring
// the host part; name_address goes the other way and reads the port out of the path. The socket
// file is the claim on a port: ls_bind makes it, and ls_closesocket removes it, so a listener must
// be closed through the table for its file to go. No state is kept here; a socket's kind, name and
// listening state are asked of the kernel when needed.
std::string socket_path(uint16_t port, int kind) {
    std::string run = orvl::instance::path(orvl::instance::Folder::Run);
    if (run.empty())
        return {};
    return run + "/kvln-" + std::to_string(port) + (kind == SOCK_DGRAM ? ".dgram" : ".stream");
}

} // namespace localsock

namespace {

int socket_kind(int s) {
    int kind = 0;
    socklen_t len = sizeof(kind);
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, &kind, &len) != 0)
        return -1;
    return kind;
}

bool make_unix_address(const std::string& path, sockaddr_un* out, socklen_t* len) {
    memset(out, 0, sizeof(*out));
    out->sun_family = AF_UNIX;
    // The terminator needs room as well: with Linux's sun_path of 108 bytes the longest path is
    // 107. The empty path that socket_path gives without a run folder must stop here, or it would
    // become an abstract name.
    if (path.empty() || path.size() >= sizeof(out->sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    // The terminator comes from the memset above, and the length below counts it.
    memcpy(out->sun_path, path.data(), path.size());
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// The socket file's address of a port; false (errno ENOMEM) when memory runs
// out making its name.
bool address_of_port(uint16_t port, int kind, sockaddr_un* out, socklen_t* len) {
    return orvl::boundary::guarded(
        [&] { return make_unix_address(localsock::socket_path(port, kind), out, len); },
        [] {
            errno = ENOMEM;
            return false;
        });
}

// The port named by a socket file "kvln-<port>.<kind>", or 0.
uint16_t port_of_path(const char* path) {
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (strncmp(base, "kvln-", 5) != 0)
        return 0;
    // strtoul stops at the dot, so "kvln-40739.stream" gives 40739.
    return static_cast<uint16_t>(strtoul(base + 5, nullptr, 10));
}

// True when a live socket already answers at the path.
bool path_in_use(const sockaddr_un& addr, socklen_t len, int kind) {
    int probe = ::socket(AF_UNIX, kind | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    // The kernel refuses a connect to a file whose socket is closed, which tells a leftover file
    // from a live one.
    bool live =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), len) == 0 || errno == EAGAIN;
    ::close(probe);
    return live;
}

int ls_socket(int kind) {
    if (kind != SOCK_STREAM && kind != SOCK_DGRAM) {
        errno = EINVAL;
        return -1;
    }
    // Setting close-on-exec at creation leaves no moment in which a fork and exec on another
    // thread could inherit the descriptor.
    return ::socket(AF_UNIX, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int ls_bind(int s, SockAddr4 address) {
    // The kind picks the file's suffix, so one port number can be held by a stream and a datagram
    // socket at the same time.
    int kind = socket_kind(s);
    if (kind < 0)
        return -1;
    sockaddr_un addr;
    socklen_t len;
    if (!address_of_port(address.port, kind, &addr, &len))
        return -1;
    struct stat st;
    // bind fails on any path that exists, even one nobody owns, so a leftover socket file has to
    // go first. A file that is no socket is never removed; lstat does not follow links, so a
    // symbolic link counts as such a file.
    if (lstat(addr.sun_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || path_in_use(addr, len, kind)) {
            errno = EADDRINUSE;
            return -1;
        }
        unlink(addr.sun_path); // left behind by a process that ended
    }
    return ::bind(s, reinterpret_cast<const sockaddr*>(&addr), len);
}

int ls_listen(int s, int backlog) {
    return ::listen(s, backlog);
}

int ls_connect(int s, SockAddr4 address) {
    sockaddr_un addr;
    socklen_t len;
    if (!address_of_port(address.port, SOCK_STREAM, &addr, &len))
        return -1;
    int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), len);
    // EAGAIN means that no connect was started, so there is no completion to wait for; callers see
    // an ordinary refusal instead.
    if (rc != 0 && errno == EAGAIN)
        errno = ECONNREFUSED; // the listener's queue is full
    return rc;
}

int ls_accept(int s, SockAddr4* peer) {
    int fd = ::accept4(s, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The client's address is not asked for: ip and port come back as 0 whichever client it is.
    if (fd >= 0 && peer)
        *peer = SockAddr4{0, 0};
    return fd;
}

// Closing a listening or bound datagram socket removes its file, so the port
// is free again; connected stream sockets leave the listener's file alone.
int ls_closesocket(int s) {
    int kind = socket_kind(s);
    int listening = 0;
    socklen_t len = sizeof(listening);
    // An accepted socket has the listener's path as its own local name, so the name alone can't
    // tell them apart. Without this check, ending one connection would remove the file and shut
    // out new clients.
    if (kind == SOCK_STREAM)
        getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len);
    if (kind == SOCK_DGRAM || listening) {
        sockaddr_un addr;
        socklen_t alen = sizeof(addr);
        // The name must be read before the close, while the descriptor is still valid. A datagram
        // socket named by ensure_bound has an abstract name and so no file to remove.
        if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &alen) == 0 &&
            alen > offsetof(sockaddr_un, sun_path) + 1 && addr.sun_path[0] != '\0') {
            addr.sun_path[sizeof(addr.sun_path) - 1] = '\0';
            unlink(addr.sun_path);
        }
    }
    return ::close(s);
}

ssize_t ls_send(int s, const iovec* parts, int count) {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(parts);
    msg.msg_iovlen = static_cast<size_t>(count);
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE; writev has no such flag.
    return ::sendmsg(s, &msg, MSG_NOSIGNAL);
}

ssize_t ls_recv(int s, const iovec* parts, int count) {
    return ::readv(s, parts, count);
}

// A datagram socket that never bound gets an abstract name of its own first,
// so that the receiver can answer it.
bool ensure_bound(int s) {
    sockaddr_un addr;
    socklen_t len = sizeof(addr);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    // A socket without a name reports the family field only.
    if (len > sizeof(sa_family_t))
        return true;
    // Binding with nothing but the family makes Linux choose a unique abstract name, which leaves
    // no file behind.
    sockaddr_un autobind{};
    autobind.sun_family = AF_UNIX;
    return ::bind(s, reinterpret_cast<const sockaddr*>(&autobind), sizeof(sa_family_t)) == 0;
}

ssize_t ls_sendto(int s, const void* bytes, size_t size, const SockPeer* to) {
    if (!to) {
        errno = EINVAL;
        return -1;
    }
    if (!ensure_bound(s))
        return -1;
    return ::sendto(s, bytes, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to->addr),
                    to->length);
}

ssize_t ls_recvfrom(int s, void* buffer, size_t size, SockPeer* from) {
    SockPeer tmp;
    SockPeer* p = from ? from : &tmp;
    // The length goes in as the room available and comes out as the address's size, which
    // ls_sendto and ls_same_peer rely on.
    p->length = sizeof(p->addr);
    return ::recvfrom(s, buffer, size, 0, reinterpret_cast<sockaddr*>(&p->addr), &p->length);
}

int ls_peer_of(SockAddr4 address, SockPeer* out) {
    sockaddr_un addr;
    socklen_t len;
    if (!out || !address_of_port(address.port, SOCK_DGRAM, &addr, &len))
        return -1;
    memset(out, 0, sizeof(*out));
    memcpy(&out->addr, &addr, len);
    // This counts the path and its terminator, as the kernel does for a bound socket, so that
    // ls_same_peer can match the address with one from ls_recvfrom.
    out->length = len;
    return 0;
}

bool ls_same_peer(const SockPeer* a, const SockPeer* b) {
    if (!a || !b || a->length != b->length)
        return false;
    // Bytes past the length may hold anything after a receive, so they stay out of the comparison.
    return memcmp(&a->addr, &b->addr, a->length) == 0;
}

int name_address(int s, bool peer, SockAddr4* out) {
    sockaddr_un addr;
    socklen_t len = sizeof(addr);
    int rc = peer ? getpeername(s, reinterpret_cast<sockaddr*>(&addr), &len)
                  : getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0)
        return -1;
    // Unnamed and abstract sockets are no failure: they succeed with port 0.
    out->ip = 0;
    out->port = 0;
    if (len > offsetof(sockaddr_un, sun_path) + 1 && addr.sun_path[0] != '\0') {
        addr.sun_path[sizeof(addr.sun_path) - 1] = '\0';
        out->port = port_of_path(addr.sun_path);
    }
    return 0;
}

int ls_local_address(int s, SockAddr4* out) {
    return name_address(s, false, out);
}
int ls_peer_address(int s, SockAddr4* out) {
    return name_address(s, true, out);
}

// Unix-domain sockets don't hold back small writes, so there is nothing to turn off.
int ls_set_nodelay(int) {
    return 0;
}

int ls_gethostname(char* buffer, size_t size) {
    if (!buffer || size == 0) {
        errno = EINVAL;
        return -1;
    }
    // One byte is withheld from gethostname, which need not terminate a name it cuts; the zeroed
    // last byte does so.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0')
        snprintf(name, sizeof(name), "%s", localsock::kDefaultHostName);
    orvl::osglue::copy_text_field(buffer, size, name, sizeof(name));
    return 0;
}

int ls_gethostbyname(const char* name, uint32_t* ip) {
    if (!name || !ip) {
        errno = EINVAL;
        return -1;
    }
    *ip = 0; // every host of the PC is 0.0.0.0
    return 0;
}

int ls_peer_uid(int s, uint32_t* uid) {
    // The kernel records these credentials when the connection is made, so a later change of the
    // peer's user id does not show.
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (!uid || getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return -1;
    *uid = cred.uid;
    return 0;
}

// C++ wants designated initializers in the order of the struct's fields, so a call added to
// SockApi takes the same place here.
const SockApi kLocalApi = {
    .library = "localsock",
    .socket = ls_socket,
    .bind = ls_bind,
    .listen = ls_listen,
    .connect = ls_connect,
    .accept = ls_accept,
    .closesocket = ls_closesocket,
    .send = ls_send,
    .recv = ls_recv,
    .sendto = ls_sendto,
    .recvfrom = ls_recvfrom,
    .peer_of = ls_peer_of,
    .same_peer = ls_same_peer,
    .local_address = ls_local_address,
    .peer_address = ls_peer_address,
    .set_nodelay = ls_set_nodelay,
    .gethostname = ls_gethostname,
    .gethostbyname = ls_gethostbyname,
    .peer_uid = ls_peer_uid,
};

} // namespace

extern "C" const SockApi* LocalSockApi(void) {
    return &kLocalApi;
}
