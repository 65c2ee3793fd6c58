// Output files of the format modules.
#include "imagekit/outfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvl::imagekit {

OutFile::~OutFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool OutFile::create(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    pos_ = 0;
    failed_ = false;
    return fd_ >= 0;
}

bool OutFile::write_at(uint64_t offset, const void* data, size_t n) {
    if (fd_ < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t done = ::pwrite(fd_, p, n, off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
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

bool OutFile::close() {
    if (fd_ < 0)
        return false;
    const bool ok = ::close(fd_) == 0 && !failed_;
    fd_ = -1;
    return ok;
}

} // namespace orvl::imagekit
