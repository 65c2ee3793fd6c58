// The owner of the other end of a loopback TCP connection: asked of the
// kernel for that one socket (sock_diag), or read from its connection
// table when the kernel cannot be asked.
#include "peerdir/tcpowner.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace orvl::peerdir {

namespace {

constexpr char kEstablished[] = "01";

bool loopback4(uint32_t address_be) {
    return (ntohl(address_be) >> 24) == 127;
}

bool loopback6(const in6_addr& a) {
    if (IN6_IS_ADDR_LOOPBACK(&a))
        return true;
    if (!IN6_IS_ADDR_V4MAPPED(&a))
        return false;
    return a.s6_addr[12] == 127;
}

bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// One end of a TCP connection as the kernel's socket id holds it: the
// address and port in network byte order.
struct DiagEnd {
    uint8_t address[16] = {};
    uint16_t port_be = 0;
};

// Asks the kernel for the established socket whose local end is `local`
// and remote end `remote`: true with its owner's uid. False when there is
// no such socket or the kernel could not be asked.
bool diag_owner(int family, const DiagEnd& local, const DiagEnd& remote, uint32_t* uid) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    timeval limit{1, 0}; // the kernel answers at once; never hang a session on it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    memset(&message, 0, sizeof(message));
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    inet_diag_req_v2& r = message.request;
    r.sdiag_family = static_cast<uint8_t>(family);
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = 1u << TCP_ESTABLISHED;
    const size_t length = family == AF_INET ? 4 : 16;
    r.id.idiag_sport = local.port_be;
    r.id.idiag_dport = remote.port_be;
    memcpy(r.id.idiag_src, local.address, length);
    memcpy(r.id.idiag_dst, remote.address, length);
    r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) == static_cast<ssize_t>(sizeof(message))) {
        alignas(nlmsghdr) char reply[8192];
        ssize_t n = recv(fd, reply, sizeof(reply), 0);
        int left = n > 0 ? static_cast<int>(n) : 0;
        for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                break; // an error (no such socket) or something else
            inet_diag_msg m;
            memcpy(&m, NLMSG_DATA(h), sizeof(m));
            // The lookup may fall back to a listener of the port: only the
            // exact established socket is believed.
            found = m.idiag_state == TCP_ESTABLISHED && m.id.idiag_sport == local.port_be &&
                    m.id.idiag_dport == remote.port_be &&
                    memcmp(m.id.idiag_src, local.address, length) == 0 &&
                    memcmp(m.id.idiag_dst, remote.address, length) == 0;
            if (found)
                *uid = m.idiag_uid;
            break;
        }
    }
    close(fd);
    return found;
}

} // namespace

std::string tcp_table_address4(uint32_t address_be, uint16_t port) {
    char text[32];
    // The kernel prints the address word as it lies in memory.
    snprintf(text, sizeof(text), "%08X:%04X", address_be, port);
    return text;
}

std::string tcp_table_address6(const uint8_t address[16], uint16_t port) {
    std::string out;
    char word[16];
    for (int i = 0; i < 4; ++i) {
        uint32_t w = 0;
        memcpy(&w, address + 4 * i, 4);
        snprintf(word, sizeof(word), "%08X", w);
        out += word;
    }
    snprintf(word, sizeof(word), ":%04X", port);
    return out + word;
}

bool find_tcp_owner(std::istream& table, const std::string& local, const std::string& remote,
                    uint32_t* uid) {
    std::string line;
    std::getline(table, line); // the column titles
    bool found = false;
    uint32_t owner = 0;
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        std::istringstream row(line);
        std::string sl, l, r, st, queues, timer, retransmits;
        unsigned long u = 0;
        if (!(row >> sl >> l >> r >> st >> queues >> timer >> retransmits >> u))
            continue;
        if (!same_text(st, kEstablished) || !same_text(l, local) || !same_text(r, remote))
            continue;
        if (found && owner != uint32_t(u))
            return false; // two accounts claim the connection: unknown
        found = true;
        owner = uint32_t(u);
    }
    if (found)
        *uid = owner;
    return found;
}

int tcp_loopback_peer_uid(int s, uint32_t* uid, TcpOwnerLookup how) {
    if (!uid) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_storage mine{}, peer{};
    socklen_t mine_len = sizeof(mine), peer_len = sizeof(peer);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0 ||
        getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
        return -1;
    int type = 0;
    socklen_t type_len = sizeof(type);
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &type_len) != 0 || type != SOCK_STREAM ||
        mine.ss_family != peer.ss_family) {
        errno = ENOTSUP;
        return -1;
    }
    std::string table, peer_local, peer_remote;
    // The peer's socket: its local end is our remote one and back.
    DiagEnd diag_local, diag_remote;
    if (peer.ss_family == AF_INET) {
        const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
        const auto& m = reinterpret_cast<const sockaddr_in&>(mine);
        if (!loopback4(p.sin_addr.s_addr)) {
            errno = ENOTSUP;
            return -1;
        }
        memcpy(diag_local.address, &p.sin_addr, 4);
        diag_local.port_be = p.sin_port;
        memcpy(diag_remote.address, &m.sin_addr, 4);
        diag_remote.port_be = m.sin_port;
        table = "/proc/net/tcp";
        peer_local = tcp_table_address4(p.sin_addr.s_addr, ntohs(p.sin_port));
        peer_remote = tcp_table_address4(m.sin_addr.s_addr, ntohs(m.sin_port));
    } else if (peer.ss_family == AF_INET6) {
        const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
        const auto& m = reinterpret_cast<const sockaddr_in6&>(mine);
        if (!loopback6(p.sin6_addr)) {
            errno = ENOTSUP;
            return -1;
        }
        memcpy(diag_local.address, &p.sin6_addr, 16);
        diag_local.port_be = p.sin6_port;
        memcpy(diag_remote.address, &m.sin6_addr, 16);
        diag_remote.port_be = m.sin6_port;
        table = "/proc/net/tcp6";
        peer_local = tcp_table_address6(p.sin6_addr.s6_addr, ntohs(p.sin6_port));
        peer_remote = tcp_table_address6(m.sin6_addr.s6_addr, ntohs(m.sin6_port));
    } else {
        errno = ENOTSUP;
        return -1;
    }
    if (how != TcpOwnerLookup::Table && diag_owner(peer.ss_family, diag_local, diag_remote, uid))
        return 0;
    if (how == TcpOwnerLookup::Query) {
        errno = ENOENT;
        return -1;
    }
    std::ifstream in(table);
    if (!in) {
        errno = ENOENT;
        return -1;
    }
    if (!find_tcp_owner(in, peer_local, peer_remote, uid)) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

} // namespace orvl::peerdir
