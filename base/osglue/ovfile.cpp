// Path limit, temporary files, file copy and folder move.
#include "osglue/ovfile.h"
#include "osglue/boundary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "instance/instance.h"

using orvl::osglue::guarded;

namespace {

constexpr int kMaxFnmLen = 260;

// A lone "/" is kept, so the root does not turn into an empty path.
std::string strip_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// write may take fewer bytes than asked, so the loop moves on by what was taken until n reaches 0.
// A call interrupted by a signal is repeated rather than reported as an error.
bool write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool copy_fd(int in, int out) {
    std::vector<char> buf(128 * 1024);
    for (;;) {
        ssize_t r = read(in, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A read of 0 bytes is the end of the file, the one way to succeed.
        if (r == 0)
            return true;
        if (!write_all(out, buf.data(), static_cast<size_t>(r)))
            return false;
    }
}

} // namespace

extern "C" {

int MaxFnmLen(void) {
    return kMaxFnmLen;
}

SysResult CreateTmpFnm(char* buffer) {
    return guarded(
        [&]() -> SysResult {
            if (!buffer)
                return SYSERR_BAD_HANDLE;
            // The buffer is emptied before anything can fail, so each later error return leaves an
            // empty string in it.
            buffer[0] = '\0';
            std::string dir = orvl::instance::path(orvl::instance::Folder::Tmp);
            if (dir.empty())
                return SYSERR_FAILED;
            std::string name = dir + "/tmpXXXXXX";
            // The terminator counts against the limit, so the longest path accepted has 259
            // characters.
            if (name.size() + 1 > static_cast<size_t>(kMaxFnmLen))
                return SYSERR_FAILED;
            // mkostemp writes the chosen name over the X characters, so it needs a writable,
            // terminated copy.
            std::vector<char> tmpl(name.begin(), name.end());
            tmpl.push_back('\0');
            int fd = mkostemp(tmpl.data(), O_CLOEXEC);
            if (fd < 0)
                return SYSERR_FAILED;
            // Only the descriptor is closed. The empty file stays on disk and holds the name;
            // removing it is left to the caller.
            close(fd);
            std::memcpy(buffer, tmpl.data(), tmpl.size());
            return SYS_OK;
        },
        [&]() -> SysResult { return SYSERR_FAILED; });
}

SysResult OvCopyFile(const char* source, const char* target, int fail_if_exists) {
    return guarded(
        [&]() -> SysResult {
            if (!source || !target || !*source || !*target)
                return SYSERR_FILE_COPY;
            int in = open(source, O_RDONLY | O_CLOEXEC);
            if (in < 0)
                return SYSERR_FILE_COPY;
            struct stat src;
            // Checking the open descriptor rather than the path makes sure that the file examined
            // is the one being read. Directories and devices are refused.
            if (fstat(in, &src) != 0 || !S_ISREG(src.st_mode)) {
                close(in);
                return SYSERR_FILE_COPY;
            }
            struct stat dst;
            // Device and inode together identify a file, so the source is recognised even when the
            // target is a hard link or a symbolic link to it. This has to come before the open
            // below, which may truncate.
            if (stat(target, &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
                close(in); // copying a file onto itself would truncate it
                return SYSERR_FILE_COPY;
            }
            // With O_EXCL the existence check and the creation are one step, so a target that
            // appears in between still makes the call fail.
            int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (fail_if_exists ? O_EXCL : O_TRUNC);
            // The permission bits of the source apply only when the target is created, and the
            // umask reduces them. An existing target keeps its own.
            int out = open(target, flags, src.st_mode & 0777);
            if (out < 0) {
                close(in);
                return SYSERR_FILE_COPY;
            }
            bool ok = copy_fd(in, out);
            if (ok) {
                // The times are set after the last write, since a later write would move the
                // modification time again. A failure here does not fail the copy.
                struct timespec times[2] = {src.st_atim, src.st_mtim};
                futimens(out, times); // keep the last-write time, as a copy does
            }
            close(in);
            // Some file systems report a write error only on close, so its result counts towards
            // success.
            if (close(out) != 0)
                ok = false;
            return ok ? SYS_OK : SYSERR_FILE_COPY;
        },
        [&]() -> SysResult { return SYSERR_FILE_COPY; });
}

SysResult OvMoveFolder(const char* folder, const char* target_folder) {
    return guarded(
        [&]() -> SysResult {
            if (!folder || !target_folder || !*folder || !*target_folder)
                return SYSERR_FILE_COPY;
            // Without the stripping, "a/b/" would yield an empty last component instead of "b".
            std::string src = strip_trailing_slashes(folder);
            size_t slash = src.find_last_of('/');
            std::string name = slash == std::string::npos ? src : src.substr(slash + 1);
            // The root gives an empty name here; it, "." and ".." have no name to keep in the
            // target folder.
            if (name.empty() || name == "." || name == "..")
                return SYSERR_FILE_COPY;
            struct stat st;
            // lstat does not follow links, so a symbolic link to a folder is refused rather than
            // moved.
            if (lstat(src.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return SYSERR_FILE_COPY;
            std::string dst = strip_trailing_slashes(target_folder);
            // The root already ends in a slash, so none is added and "/" plus "b" gives "/b".
            if (dst != "/")
                dst += '/';
            dst += name;
            struct stat there;
            if (lstat(dst.c_str(), &there) == 0) {
                if (there.st_dev == st.st_dev && there.st_ino == st.st_ino)
                    return SYS_OK;  // already in place
                // rmdir removes nothing but an empty folder. One with contents stays, and the
                // rename below then fails.
                rmdir(dst.c_str()); // an empty folder of that name gives way; failure ignored
            }
            // rename works only within one file system; a move to another one ends in the error
            // code, with the source left in place.
            return rename(src.c_str(), dst.c_str()) == 0 ? SYS_OK : SYSERR_FILE_COPY;
        },
        [&]() -> SysResult { return SYSERR_FILE_COPY; });
}

} // extern "C"
