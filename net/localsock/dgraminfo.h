// What a datagram reader of localsock learns beyond the bytes: how much
// waits, a descriptor to watch, and who sent it (its port and user id).
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace localsock {

// The sender of one datagram. `port` is 0 when the sender's socket has no
// port of its own; `uid` and `pid` are told by the kernel, so they can't be
// forged by the sender.
struct DgramSender {
    uint16_t port = 0;
    uint32_t uid = UINT32_MAX;
    int32_t pid = 0;
};

// Bytes of the next datagram waiting on `s` (0 when none waits), -1 on
// failure (errno set).
int pending_count(int s);

// A descriptor that becomes readable when a datagram waits on `s`, for epoll
// or a socket notifier; -1 for a bad socket.
int readiness_fd(int s);

// Asks the kernel to tell the sender's credentials with every datagram read
// by recvfrom_sender; 0 done, -1 on failure.
int enable_sender_credentials(int s);

// Takes the next datagram whole: copies at most `size` bytes and returns the
// datagram's full length (which may exceed `size`: the rest is discarded),
// -1 on failure (EAGAIN when none waits). `from` may be null.
ssize_t recvfrom_sender(int s, void* buffer, size_t size, DgramSender* from);

} // namespace localsock
