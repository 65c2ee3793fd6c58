// The file layer under the compound files: whole reads and writes with errno
// turned into a Status, a buffered sequential writer, and the atomic
// replacement of a file (temporary file, sync, rename, sync of the folder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compound/compound.h"

namespace orvl::compound::io {

Status from_errno(int e);

// Owns a descriptor: closes it unless released.
class FdGuard {
public:
    explicit FdGuard(int fd = -1) noexcept : fd_(fd) {}
    ~FdGuard();
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const noexcept { return fd_; }
    int* out() noexcept { return &fd_; }
    int release() noexcept {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

// Reads up to n bytes at off; *got receives what was there (short at the end).
Status pread_full(int fd, void* buf, size_t n, uint64_t off, size_t* got);

// Writes all n bytes at the current position.
Status write_full(int fd, const void* buf, size_t n);

class BufferedWriter {
public:
    explicit BufferedWriter(int fd) : fd_(fd) { buf_.reserve(kSize); }
    void write(const void* p, size_t n);
    void zeros(size_t n);
    Status flush();
    Status status() const { return status_; }

private:
    static constexpr size_t kSize = 1 << 16;
    int fd_;
    std::vector<uint8_t> buf_;
    Status status_ = Status::Ok;
};

// The absolute form of a path (joined to the working folder, not resolved).
std::string absolute_path(const std::string& path);
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);

// Numbered places of a file's temporary files: ".<name>.<place>".
constexpr int kTempPlaces = 8;
std::string temp_name_of(const std::string& target, int place);

// Creates a new empty file in the folder of target, named after it (the
// first free numbered place, or ".<name>.XXXXXXXX" once all are taken),
// open for reading and writing. *tmp receives its path. While the writer
// works on it the file carries a write lock of its open file description,
// so that a temporary file left by a killed writer can be told from one in
// use.
Status create_temp_beside(const std::string& target, int* fd, std::string* tmp);

// Ok when a file can be made in the folder of target: FileNotFound when the
// folder is missing, AccessDenied when it may not be written.
Status check_folder_writable(const std::string& target);

// Syncs fd, renames tmp over target and syncs the folder (without `sync`:
// the rename alone); drops the temporary file's in-use lock once it has
// become the target.
Status sync_and_rename(int fd, const std::string& tmp, const std::string& target, bool sync);

// True when `name` (a file name without folder) is a temporary file of
// create_temp_beside for the file named `base`, of either form.
bool is_temp_name_of(const std::string& name, const std::string& base);

// Removes the temporary file at path unless a live writer holds it.
void remove_stale_temp(const std::string& path);

// Removes the temporary files of target that no live writer holds (left
// behind by a writer that was killed during a commit): the numbered places
// by name, and those of the random form as the folder held them when this
// process first looked there (the folder is read once). Best effort.
void remove_stale_temps(const std::string& target);

// Forgets what earlier reads of folders found: the next writable open in a
// folder reads it again (for a server that starts its store anew).
void forget_read_folders();

} // namespace orvl::compound::io
