// The owner of the other end of a loopback TCP connection, from the
// kernel's connection table.
#include "peerdir/tcpowner.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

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

int tcp_loopback_peer_uid(int s, uint32_t* uid) {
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
    if (peer.ss_family == AF_INET) {
        const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
        const auto& m = reinterpret_cast<const sockaddr_in&>(mine);
        if (!loopback4(p.sin_addr.s_addr)) {
            errno = ENOTSUP;
            return -1;
        }
        table = "/proc/net/tcp";
        // The peer's socket: its local end is our remote one and back.
        peer_local = tcp_table_address4(p.sin_addr.s_addr, ntohs(p.sin_port));
        peer_remote = tcp_table_address4(m.sin_addr.s_addr, ntohs(m.sin_port));
    } else if (peer.ss_family == AF_INET6) {
        const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
        const auto& m = reinterpret_cast<const sockaddr_in6&>(mine);
        if (!loopback6(p.sin6_addr)) {
            errno = ENOTSUP;
            return -1;
        }
        table = "/proc/net/tcp6";
        peer_local = tcp_table_address6(p.sin6_addr.s6_addr, ntohs(p.sin6_port));
        peer_remote = tcp_table_address6(m.sin6_addr.s6_addr, ntohs(m.sin6_port));
    } else {
        errno = ENOTSUP;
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
