// Random-access input for the format modules: a file or bytes in memory,
// and a buffered cursor for reading them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvl::imagekit {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Up to n bytes at offset; the count read (0 at or past the end, -1 on
    // an error).
    virtual int64_t read_at(uint64_t offset, void* buf, size_t n) = 0;
    // Exactly n bytes at offset, or false.
    bool read_exact(uint64_t offset, void* buf, size_t n);
    // The file's path, empty for memory.
    virtual const std::string& path() const = 0;
};

// Opens a regular file for reading; null when it can not be opened.
std::unique_ptr<ByteSource> open_file_source(const std::string& path);
std::unique_ptr<ByteSource> memory_source(const uint8_t* data, size_t size);

// Sequential reading with a buffer.
class Cursor {
public:
    explicit Cursor(ByteSource& src, uint64_t pos = 0) : src_(src), pos_(pos) {}
    uint64_t position() const { return pos_ - (end_ - at_); }
    void seek(uint64_t pos) {
        pos_ = pos;
        at_ = end_ = 0;
    }
    // The next byte, or -1 at the end of the data or on an error.
    int get() {
        if (at_ == end_ && !fill())
            return -1;
        return buf_[at_++];
    }
    // Exactly n bytes, or false.
    bool read(void* out, size_t n);
    bool skip(uint64_t n) {
        seek(position() + n);
        return position() <= src_.size();
    }

private:
    bool fill();
    ByteSource& src_;
    uint64_t pos_; // file offset of buf_[end_]
    size_t at_ = 0, end_ = 0;
    uint8_t buf_[16384];
};

} // namespace orvl::imagekit
