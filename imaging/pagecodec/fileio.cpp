// Positioned reads and writes over POSIX descriptors, retried on EINTR and
// on partial transfers.
#include "pagecodec/fileio.h"

#include <cerrno>
#include <unistd.h>

namespace orvl::pagecodec {

namespace {

// Moves n bytes at offset with `call` (pread or pwrite), resuming after
// short transfers and interrupts.
template <class Byte, class Call>
bool Transfer(int fd, Byte* p, size_t n, uint64_t offset, Call call) {
    while (n > 0) {
        const ssize_t r = call(fd, p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

} // namespace

bool ReadAt(int fd, void* buffer, size_t n, uint64_t offset) {
    return Transfer(fd, static_cast<uint8_t*>(buffer), n, offset, ::pread);
}

bool WriteAt(int fd, const void* data, size_t n, uint64_t offset) {
    return Transfer(fd, static_cast<const uint8_t*>(data), n, offset, ::pwrite);
}

} // namespace orvl::pagecodec
