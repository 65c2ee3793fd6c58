// The owner of the other end of a loopback TCP connection. Both ends live
// on this machine, so the kernel knows the peer's socket with the account
// that made it: asked for that one socket, or found in its connection table
// (/proc/net/tcp and tcp6) when it cannot be asked.
#pragma once

#include <stdint.h>

#include <istream>
#include <string>

namespace orvl::peerdir {

// The table's text of a socket address: an IPv4 or IPv6 address as the
// kernel prints it ("0100007F:1F90" for 127.0.0.1:8080), from the address
// in network byte order and the port in host byte order.
std::string tcp_table_address4(uint32_t address_be, uint16_t port);
std::string tcp_table_address6(const uint8_t address[16], uint16_t port);

// Searches a table in the kernel's format for an established socket whose
// local and remote addresses are the given ones: true with its uid when
// exactly one account owns such sockets. Closing and waiting sockets are
// not believed (a socket in TIME_WAIT shows uid 0).
bool find_tcp_owner(std::istream& table, const std::string& local, const std::string& remote,
                    uint32_t* uid);

// The peer's uid of a connected TCP socket whose peer is on 127.0.0.0/8 or
// ::1 (also IPv4-mapped). 0, or -1 with errno (ENOTSUP for another peer,
// ENOENT when the kernel does not name exactly one owner).
// `how` limits the search to one way (for tests).
enum class TcpOwnerLookup { Any, Query, Table };
int tcp_loopback_peer_uid(int s, uint32_t* uid, TcpOwnerLookup how = TcpOwnerLookup::Any);

} // namespace orvl::peerdir
