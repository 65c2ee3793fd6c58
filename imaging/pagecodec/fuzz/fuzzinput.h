// Helpers of the container fuzz targets: a failed expectation stops the run,
// and the input is handed to the container classes as a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace orvl::pagecodec::fuzzinput {

inline void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// The input in an in-memory file, reached by path.
class InputFile {
public:
    InputFile(const uint8_t* data, size_t size, const char* name) : fd_(memfd_create(name, 0)) {
        if (fd_ >= 0 && size > 0 && write(fd_, data, size) != static_cast<ssize_t>(size)) {
            close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0)
            path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~InputFile() {
        if (fd_ >= 0)
            close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False when the file could not be made.
    bool Ok() const { return fd_ >= 0; }
    const char* Path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

} // namespace orvl::pagecodec::fuzzinput
