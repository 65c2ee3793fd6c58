// Files being written by the format modules: a new file beside the target
// that takes the target's place only when the save completes, and the
// appending writer the modules of their own write through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvl::imagekit {

// A new empty file beside `target` (".<name>.XXXXXX" in its folder). It is
// renamed over the target by commit(); until then the target stays as it
// was, and the new file is removed unless it was committed.
class FileBeside {
public:
    FileBeside() = default;
    ~FileBeside();
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;

    // Creates the file; its descriptor (open for writing) goes to `fd` when
    // given, and is closed otherwise. False when it cannot be made.
    bool make(const std::string& target, int* fd = nullptr);
    const std::string& path() const { return path_; }
    // Puts the file in the target's place; false (the file removed) when
    // the rename fails.
    bool commit();

private:
    std::string target_, path_;
};

class OutFile {
public:
    OutFile() = default;
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    // Starts the file that is to replace `path`; false on failure.
    bool create(const std::string& path);
    bool is_open() const { return fd_ >= 0; }
    // Appends at the current end of what was written in order.
    bool write(const void* data, size_t n);
    // Writes at an offset without moving the append position.
    bool write_at(uint64_t offset, const void* data, size_t n);
    // Closes; with `keep` the file then replaces the target, and without it
    // is removed. False when the close, an earlier write or the replacing
    // failed; the target is then as it was.
    bool close(bool keep);

private:
    FileBeside beside_;
    int fd_ = -1;
    uint64_t pos_ = 0;
    bool failed_ = false;
};

} // namespace orvl::imagekit
