// Streams on files (MAPI's stream-on-file function): reads and writes go
// to an open descriptor; Commit flushes it to disk.
#include "mapilayer/guarded.h"
#include "mapilayer/tabledata.h"
#include "mapilayer/transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

namespace orvl::mapilayer {

namespace {

// Owns the descriptor from construction and closes it in the destructor, which is private so that
// outside code cannot delete the object directly. Reads, writes and seeks share the descriptor's
// single file position.
class FileStream final : public Counted<Stream> {
public:
    explicit FileStream(int fd) : fd_(fd) {}

    SCODE QueryInterface(const GUID& iid, void** out) override {
        return answer_interface(this, static_cast<Stream*>(this), iid, {IID_IStream}, out);
    }
    // Keeps reading until the buffer is full or the file ends, so a count below size with S_OK
    // means end of file. Interrupted calls are retried.
    SCODE Read(void* buffer, ULONG size, ULONG* read) override {
        ULONG done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return MAPI_E_DISK_ERROR;
            if (n == 0)
                break;
            done += static_cast<ULONG>(n);
        }
        if (read)
            *read = done;
        return S_OK;
    }
    SCODE Write(const void* buffer, ULONG size, ULONG* written) override {
        ULONG done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero counts as failure too, since retrying without progress could loop forever. The
            // bytes already written are still reported.
            if (n <= 0) {
                if (written)
                    *written = done;
                return MAPI_E_DISK_ERROR;
            }
            done += static_cast<ULONG>(n);
        }
        if (written)
            *written = done;
        return S_OK;
    }
    SCODE Seek(int64_t move, ULONG origin, uint64_t* position) override {
        const int whence = origin == STREAM_SEEK_SET   ? SEEK_SET
                           : origin == STREAM_SEEK_CUR ? SEEK_CUR
                           : origin == STREAM_SEEK_END ? SEEK_END
                                                       : -1;
        // An unknown origin is refused before lseek, so the position does not move.
        if (whence < 0)
            return MAPI_E_INVALID_PARAMETER;
        const off_t at = ::lseek(fd_, static_cast<off_t>(move), whence);
        if (at < 0)
            return MAPI_E_INVALID_PARAMETER;
        if (position)
            *position = static_cast<uint64_t>(at);
        return S_OK;
    }
    // Cuts the file or extends it with zeros; the current position stays where it was.
    SCODE SetSize(uint64_t size) override {
        return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? S_OK : MAPI_E_DISK_ERROR;
    }
    // Copies from the current position up to size bytes, stopping early at end of file with S_OK.
    // For 40000 bytes the rounds ask for 16384, 16384 and 7232. Bytes read and written are counted
    // apart, so after a failed write the caller can see how far each side got.
    SCODE CopyTo(Stream* dest, uint64_t size, uint64_t* read, uint64_t* written) override {
        if (!dest)
            return MAPI_E_INVALID_PARAMETER;
        char buffer[16384];
        uint64_t in = 0, out = 0;
        SCODE result = S_OK;
        while (in < size) {
            const ULONG want = static_cast<ULONG>(std::min<uint64_t>(sizeof buffer, size - in));
            ULONG got = 0;
            if (result = Read(buffer, want, &got); result != S_OK || got == 0)
                break;
            in += got;
            ULONG put = 0;
            result = dest->Write(buffer, got, &put);
            out += put;
            if (result != S_OK)
                break;
        }
        if (read)
            *read = in;
        if (written)
            *written = out;
        return result;
    }
    SCODE Commit(ULONG) override { return ::fsync(fd_) == 0 ? S_OK : MAPI_E_DISK_ERROR; }
    SCODE Revert() override { return S_OK; }
    SCODE Stat(STATSTG* stat, ULONG) override {
        // The parameter named stat hides the system type, so the struct keyword is needed here.
        struct stat st {};
        if (!stat || ::fstat(fd_, &st) != 0)
            return MAPI_E_INVALID_PARAMETER;
        stat->cbSize = static_cast<uint64_t>(st.st_size);
        return S_OK;
    }

private:
    ~FileStream() override { ::close(fd_); }
    int fd_;
};

} // namespace

// With SOF_UNIQUEFILENAME path is a folder and a new file is made in it; otherwise path is the
// file itself.
SCODE OpenStreamOnFile(const MemoryRoutines&, ULONG flags, const char* path, const char* prefix,
                       Stream** out) {
    if (!out || !path)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    return guarded([&] {
        int fd = -1;
        if (flags & SOF_UNIQUEFILENAME) {
            // A null prefix with path "/tmp" gives "/tmp/sofXXXXXX". mkstemp writes the chosen
            // name over the X's, so it needs this writable string.
            std::string name = std::string(path) + "/" + (prefix ? prefix : "sof") + "XXXXXX";
            fd = ::mkstemp(name.data());
            if (fd >= 0)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        } else {
            int mode = (flags & STGM_READWRITE) ? O_RDWR
                       : (flags & STGM_WRITE)   ? O_WRONLY
                                                : O_RDONLY;
            if (flags & STGM_CREATE)
                mode |= O_CREAT | O_TRUNC;
            // O_NOFOLLOW makes a symbolic link as the last path component fail, which is answered
            // as MAPI_E_NO_ACCESS. Mode 0600 matters only when the file is created.
            fd = ::open(path, mode | O_CLOEXEC | O_NOFOLLOW, 0600);
        }
        if (fd < 0)
            return errno == ENOENT ? MAPI_E_NOT_FOUND : MAPI_E_NO_ACCESS;
        // The non-throwing form lets the failure branch close the descriptor; an exception would
        // leave this body with nothing owning it.
        auto* s = new (std::nothrow) FileStream(fd);
        if (!s) {
            ::close(fd);
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        *out = s;
        return S_OK;
    });
}

// Puts the added columns first, then the table's present ones that are not among them: with A, B,
// C present, adding C, D gives C, D, A, B. Whole tags are compared, so the same property with
// another type counts as a different column.
SCODE HrAddColumns(MAPITable* table, const SPropTagArray* add, const MemoryRoutines& m) {
    if (!table || !add)
        return MAPI_E_INVALID_PARAMETER;
    return guarded([&] {
        SPropTagArray* current = nullptr;
        if (SCODE s = table->QueryColumns(0, &current); s != S_OK)
            return s;
        // The table hands out this block but it is held with m, so m must suit the table's own
        // allocations.
        HeldBlock hold_current(m, current);
        std::vector<ULONG> columns = tags_of(add);
        for (ULONG t : tags_of(current)) {
            bool have = false;
            for (ULONG a : columns)
                have = have || a == t;
            if (!have)
                columns.push_back(t);
        }
        SPropTagArray* set = nullptr;
        if (SCODE s = make_tag_array(m, columns, &set); s != S_OK)
            return s;
        HeldBlock hold_set(m, set);
        return table->SetColumns(set, 0);
    });
}

} // namespace orvl::mapilayer
