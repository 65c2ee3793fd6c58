// Output files of the format modules.
#include "imagekit/outfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace orvl::imagekit {

// Writes output under a temporary name and changes the target only by a final rename. FileBeside
// makes the file, and its path_ is non-empty just while an uncommitted file is held, which tells
// the destructor what to remove. OutFile adds appending and positioned writes, remembers a failed
// one in failed_, and lets close() commit only if none failed.
FileBeside::~FileBeside() {
    if (!path_.empty())
        ::unlink(path_.c_str());
}

bool FileBeside::make(const std::string& target, int* fd_out) {
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
    // "out/a.pcx" gives the stem "out/.a.pcx". Staying in the target's folder keeps the later
    // rename within one file system.
    const size_t slash = target.rfind('/');
    const std::string stem = slash == std::string::npos
                                 ? "." + target
                                 : target.substr(0, slash + 1) + "." + target.substr(slash + 1);
    static std::atomic<uint32_t> counter{0};
    std::random_device rd;
    const uint32_t seed = rd() ^ (uint32_t(::getpid()) << 16);
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The shared counter sets apart calls within one process; O_EXCL settles any clash that is
        // left.
        uint32_t v = seed + counter.fetch_add(0x9E3779B9u) + uint32_t(attempt);
        std::string name = stem + ".";
        for (int i = 0; i < 6; ++i, v /= 36)
            name += kDigits[v % 36];
        // Created with the mode a plain create gives, as the target it replaces.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Only a taken name is worth another try; other errors would most likely repeat.
            if (errno == EEXIST)
                continue;
            return false;
        }
        path_ = std::move(name);
        target_ = target;
        if (fd_out)
            *fd_out = fd;
        else
            ::close(fd);
        return true;
    }
    return false;
}

bool FileBeside::commit() {
    if (path_.empty())
        return false;
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        return false; // the destructor removes the file
    path_.clear();
    return true;
}

OutFile::~OutFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool OutFile::create(const std::string& path) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    pos_ = 0;
    failed_ = false;
    return beside_.make(path, &fd_);
}

bool OutFile::write_at(uint64_t offset, const void* data, size_t n) {
    if (fd_ < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t done = ::pwrite(fd_, p, n, off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure, since retrying without progress could loop forever.
        // Short writes just go round again.
        if (done <= 0) {
            failed_ = true;
            return false;
        }
        p += done;
        n -= size_t(done);
        offset += uint64_t(done);
    }
    return true;
}

bool OutFile::write(const void* data, size_t n) {
    if (!write_at(pos_, data, n))
        return false;
    pos_ += n;
    return true;
}

bool OutFile::close(bool keep) {
    if (fd_ < 0)
        return false;
    // close() stands first so that the descriptor is released even after a failed write.
    const bool ok = ::close(fd_) == 0 && !failed_;
    fd_ = -1;
    // Without keep the file stays with beside_, which unlinks it when destroyed or made anew.
    return ok && (!keep || beside_.commit());
}

} // namespace orvl::imagekit
