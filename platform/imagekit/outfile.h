// A file being written by a format module: created anew, written in order
// or at given offsets, and closed with every error reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvl::imagekit {

class OutFile {
public:
    OutFile() = default;
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    // Creates or empties the file; false on failure.
    bool create(const std::string& path);
    bool is_open() const { return fd_ >= 0; }
    // Appends at the current end of what was written in order.
    bool write(const void* data, size_t n);
    // Writes at an offset without moving the append position.
    bool write_at(uint64_t offset, const void* data, size_t n);
    // Closes; false when the close (or an earlier write) failed.
    bool close();

private:
    int fd_ = -1;
    uint64_t pos_ = 0;
    bool failed_ = false;
};

} // namespace orvl::imagekit
