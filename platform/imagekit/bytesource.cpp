// File and memory byte sources and the buffered cursor.
#include "imagekit/bytesource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvl::imagekit {
namespace {

// Reads bytes at given offsets from a file or from memory, and refills the buffer of Cursor from
// either. Each read carries its own offset, so several cursors can share one source without
// disturbing each other's position. A file source owns its descriptor and closes it when
// destroyed. Its size is taken once, at opening.
class FileSource : public ByteSource {
public:
    FileSource(int fd, uint64_t size, std::string path)
        : fd_(fd), size_(size), path_(std::move(path)) {}
    ~FileSource() override { ::close(fd_); }
    uint64_t size() const override { return size_; }
    int64_t read_at(uint64_t offset, void* buf, size_t n) override {
        if (offset >= size_)
            return 0;
        size_t done = 0;
        // pread may return fewer bytes than asked for. Looping until n bytes or the end of the
        // file makes a short count mean the end.
        while (done < n) {
            const ssize_t got =
                ::pread(fd_, static_cast<char*>(buf) + done, n - done, off_t(offset + done));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                // An error gives -1 even if earlier rounds of the loop have already filled part of
                // buf.
                return -1;
            }
            if (got == 0)
                break;
            done += size_t(got);
        }
        return int64_t(done);
    }
    const std::string& path() const override { return path_; }

private:
    int fd_;
    uint64_t size_;
    std::string path_;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    int64_t read_at(uint64_t offset, void* buf, size_t n) override {
        if (offset >= size_)
            return 0;
        // Cuts the read at the end of the data: with 100 bytes, 20 asked for at offset 90 give 10.
        const size_t take = size_t(std::min<uint64_t>(n, size_ - offset));
        std::memcpy(buf, data_ + offset, take);
        return int64_t(take);
    }
    const std::string& path() const override { return path_; }

private:
    // Not owned: the caller's bytes must outlive this source.
    const uint8_t* data_;
    size_t size_;
    std::string path_;
};

} // namespace

bool ByteSource::read_exact(uint64_t offset, void* buf, size_t n) {
    // Both a short count and -1 fail this comparison.
    return read_at(offset, buf, n) == int64_t(n);
}

std::unique_ptr<ByteSource> open_file_source(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // Only a regular file has a fixed st_size and allows reads at any offset, so directories and
    // pipes are refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, uint64_t(st.st_size), path);
}

std::unique_ptr<ByteSource> memory_source(const uint8_t* data, size_t size) {
    return std::make_unique<MemorySource>(data, size);
}

// Called only when the buffer is used up, since it overwrites what is there. Moving pos_ to the
// end of the new bytes keeps position() right: after a fill of 16384 bytes from 0 and 100 bytes
// taken, it gives 16384 - 16284 = 100.
bool Cursor::fill() {
    const int64_t got = src_.read_at(pos_, buf_, sizeof buf_);
    if (got <= 0)
        return false;
    at_ = 0;
    end_ = size_t(got);
    pos_ += uint64_t(got);
    return true;
}

// When this returns false, the bytes before the end have already been copied to out and the cursor
// has moved past them.
bool Cursor::read(void* out, size_t n) {
    uint8_t* o = static_cast<uint8_t*>(out);
    while (n > 0) {
        if (at_ == end_ && !fill())
            return false;
        const size_t take = std::min(n, end_ - at_);
        std::memcpy(o, buf_ + at_, take);
        at_ += take;
        o += take;
        n -= take;
    }
    return true;
}

} // namespace orvl::imagekit
