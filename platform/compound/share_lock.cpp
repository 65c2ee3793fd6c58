// Share modes of openers as byte-range locks of the open file description:
// one shared lock per access right held and per right denied to others, taken
// under a short whole-file flock so that checking and taking are one step.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "compound/compound.h"
#include "compound/file_io.h"

namespace orvl::compound {
namespace {

// Far beyond any real file size, so the locks never meet data ranges.
constexpr off_t kBase = off_t(1) << 62;
constexpr off_t kAccessByte[2] = {kBase + 0, kBase + 1}; // read, write
constexpr off_t kDenyByte[2] = {kBase + 2, kBase + 3};   // read, write

bool held_by_other(int fd, off_t at) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return true;
    return fl.l_type != F_UNLCK;
}

bool take_shared(int fd, off_t at) {
    struct flock fl = {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

} // namespace

Status share_lock(int fd, unsigned access, unsigned deny) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return io::from_errno(errno);
    }
    Status st = Status::Ok;
    for (int bit = 0; bit < 2 && st == Status::Ok; ++bit) {
        unsigned mask = 1u << bit;
        if ((access & mask) && held_by_other(fd, kDenyByte[bit]))
            st = Status::SharingViolation;
        if ((deny & mask) && held_by_other(fd, kAccessByte[bit]))
            st = Status::SharingViolation;
    }
    for (int bit = 0; bit < 2 && st == Status::Ok; ++bit) {
        unsigned mask = 1u << bit;
        if ((access & mask) && !take_shared(fd, kAccessByte[bit]))
            st = io::from_errno(errno);
        if (st == Status::Ok && (deny & mask) && !take_shared(fd, kDenyByte[bit]))
            st = io::from_errno(errno);
    }
    ::flock(fd, LOCK_UN);
    return st;
}

} // namespace orvl::compound
