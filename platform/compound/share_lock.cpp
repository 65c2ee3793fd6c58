// Share modes of openers as byte-range locks of the open file description:
// one shared lock per access right held and per right denied to others, taken
// under a short whole-file flock so that checking and taking are one step.
// A root's locks sit on its folder under a key made from the file's name, so
// that they stay when a commit puts a new file in the old one's place.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "compound/compound.h"
#include "compound/file_io.h"

namespace orvl::compound {
namespace {

// Far beyond any real file size, so the locks never meet data ranges.
constexpr off_t kBase = off_t(1) << 62;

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

// Checks and takes the locks of one opener at base, under a whole-file flock
// of fd so that checking and taking are one step.
Status lock_at(int fd, off_t base, unsigned access, unsigned deny) {
    const off_t access_byte[2] = {base + 0, base + 1}; // read, write
    const off_t deny_byte[2] = {base + 2, base + 3};   // read, write
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return io::from_errno(errno);
    }
    Status st = Status::Ok;
    for (int bit = 0; bit < 2 && st == Status::Ok; ++bit) {
        unsigned mask = 1u << bit;
        if ((access & mask) && held_by_other(fd, deny_byte[bit]))
            st = Status::SharingViolation;
        if ((deny & mask) && held_by_other(fd, access_byte[bit]))
            st = Status::SharingViolation;
    }
    for (int bit = 0; bit < 2 && st == Status::Ok; ++bit) {
        unsigned mask = 1u << bit;
        if ((access & mask) && !take_shared(fd, access_byte[bit]))
            st = io::from_errno(errno);
        if (st == Status::Ok && (deny & mask) && !take_shared(fd, deny_byte[bit]))
            st = io::from_errno(errno);
    }
    ::flock(fd, LOCK_UN);
    return st;
}

// FNV-1a of a file name, cut so that every key's four bytes lie between
// kBase and the largest offset.
off_t name_key(const std::string& name) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return kBase + off_t((h >> 6) << 2);
}

} // namespace

Status share_lock(int fd, unsigned access, unsigned deny) {
    return lock_at(fd, kBase, access, deny);
}

Status root_share_lock(const std::string& path, unsigned access, unsigned deny, int* lock_fd) {
    *lock_fd = -1;
    const off_t key = name_key(io::base_of(path));
    io::FdGuard dir(::open(io::dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? Status::FileNotFound : Status::Ok;
    // A folder whose file system keeps no record locks leaves the locks to
    // the file itself.
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kBase;
    probe.l_len = 1;
    if (::fcntl(dir.get(), F_OFD_GETLK, &probe) != 0)
        return Status::Ok;
    Status st = lock_at(dir.get(), key, access, deny);
    if (st != Status::Ok)
        return st == Status::SharingViolation ? st : Status::Ok;
    *lock_fd = dir.release();
    return Status::Ok;
}

} // namespace orvl::compound
