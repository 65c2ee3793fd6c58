// Pending count, readiness and sender credentials of localsock datagrams.
#include "localsock/dgraminfo.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace localsock {
namespace {

// The port named by a socket file ".../kvln-<port>.dgram", or 0.
uint16_t port_of_address(const sockaddr_un& addr, socklen_t len) {
    // An unnamed sender gives no more than the family field, and an abstract name starts with a
    // zero byte; neither stands for a port.
    if (len <= offsetof(sockaddr_un, sun_path) + 1 || addr.sun_path[0] == '\0')
        return 0;
    // A path may fill sun_path without a terminator, so the copy is one byte longer and zeroed.
    char path[sizeof(addr.sun_path) + 1] = {};
    memcpy(path, addr.sun_path, len - offsetof(sockaddr_un, sun_path));
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (strncmp(base, "kvln-", 5) != 0)
        return 0;
    char* end = nullptr;
    unsigned long port = strtoul(base + 5, &end, 10);
    // At least one digit is needed and the number must fit 16 bits: "kvln-41002.dgram" gives
    // 41002, "kvln-70000.dgram" gives 0.
    if (end == base + 5 || port > 0xFFFF)
        return 0;
    return static_cast<uint16_t>(port);
}

} // namespace

int pending_count(int s) {
    int n = 0;
    if (ioctl(s, FIONREAD, &n) != 0)
        return -1;
    return n;
}

int readiness_fd(int s) {
    // The option query only proves that s is an open socket. The result is s itself, not a
    // duplicate, so it must not be closed separately.
    int kind = 0;
    socklen_t len = sizeof(kind);
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, &kind, &len) != 0)
        return -1;
    return s;
}

int enable_sender_credentials(int s) {
    int on = 1;
    return setsockopt(s, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
}

ssize_t recvfrom_sender(int s, void* buffer, size_t size, DgramSender* from) {
    sockaddr_un addr{};
    iovec iov{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_name = &addr;
    msg.msg_namelen = sizeof(addr);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // MSG_TRUNC makes the kernel return the datagram's real length instead of the bytes copied: 8
    // bytes read into a buffer of 4 still give 8.
    ssize_t n = recvmsg(s, &msg, MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (n < 0 || !from)
        return n;
    *from = DgramSender{};
    from->port = port_of_address(addr, msg.msg_namelen);
    // When no credentials message came along, uid stays UINT32_MAX and pid 0.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            // Copied bytewise because CMSG_DATA need not be aligned for a ucred.
            memcpy(&cred, CMSG_DATA(c), sizeof(cred));
            from->uid = cred.uid;
            from->pid = cred.pid;
        }
    }
    return n;
}

} // namespace localsock
