// File-system helpers over POSIX calls.
#include "folio/file_helpers.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "compound/compound.h"
#include "folio/sync_ahead.h"

namespace cf = orvl::compound;

namespace orvl::folio {

int keep_above_zero(int fd) {
    if (fd != 0)
        return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool delete_file(const std::string& path) {
    // A file that is already gone counts as deleted.
    return !path.empty() && (::unlink(path.c_str()) == 0 || errno == ENOENT);
}

namespace {

// fdatasync, where a file system that cannot sync counts as synced.
bool data_synced(int fd) {
    return ::fdatasync(fd) == 0 || errno == EINVAL;
}

} // namespace

bool sync_files_data(const std::vector<std::string>& paths) {
    // Everything allocated first: nothing below throws but a thread that
    // cannot start, which is waited for here instead.
    std::vector<int> fds;
    std::vector<uint8_t> synced(paths.size(), 0);
    std::vector<std::thread> workers;
    std::vector<size_t> to_sync;
    fds.reserve(paths.size());
    workers.reserve(paths.size());
    to_sync.reserve(paths.size());
    bool ok = true;
    for (const std::string& p : paths) {
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ok = false;
            break;
        }
        fds.push_back(fd);
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); // a hint; fdatasync decides
    }
    // A file synced ahead needs no sync of its own: its sync is taken after
    // the others' waits, when it is most likely over.
    for (size_t i = 0; ok && i < fds.size(); ++i)
        if (!synced_ahead_known(fds[i]))
            to_sync.push_back(i);
    if (ok && !to_sync.empty()) {
        // The waits run side by side: syncs under way together share one
        // journal commit and one flush of the disk, where one after another
        // each waits for its own.
        for (size_t k = 1; k < to_sync.size(); ++k) {
            const size_t i = to_sync[k];
            try {
                workers.emplace_back([&synced, &fds, i] { synced[i] = data_synced(fds[i]); });
            } catch (const std::system_error&) {
                synced[i] = data_synced(fds[i]); // no thread to be had: waited for here
            }
        }
        synced[to_sync[0]] = data_synced(fds[to_sync[0]]);
        for (std::thread& w : workers)
            w.join();
    }
    for (size_t i = 0, k = 0; ok && i < fds.size(); ++i) {
        if (k < to_sync.size() && to_sync[k] == i) {
            ++k;
            continue;
        }
        // Unchanged since its sync ahead, or synced here after all.
        synced[i] = take_synced_ahead(fds[i]) || data_synced(fds[i]);
    }
    if (ok)
        for (uint8_t s : synced)
            ok = ok && s;
    for (int fd : fds)
        ::close(fd);
    return ok;
}

void sync_folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool copy_file(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            ok = r == 0;
            break;
        }
        for (ssize_t done = 0; done < r;) {
            ssize_t w = ::write(out, buf + done, size_t(r - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    return ok;
}

bool move_file(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty())
        return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without no-replace renames: link and unlink.
        if (::link(from.c_str(), to.c_str()) == 0)
            return ::unlink(from.c_str()) == 0;
    }
    if (errno != EXDEV)
        return false;
    if (file_exists(to) || !copy_file(from, to))
        return false;
    return ::unlink(from.c_str()) == 0;
}

uint32_t last_write_time(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return 0;
    return uint32_t(st.st_mtime);
}

IsrDefs::ISTAT open_annotation(const std::string& path, bool write, int* handle) {
    *handle = 0;
    int fd =
        ::open(path.c_str(), write ? O_RDWR | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return IsrDefs::FILE_OPEN_ERROR;
    // A writer shares with no one; readers share with other readers (the
    // indexer reads a page's annotations on several threads at once) and
    // keep writers out.
    unsigned access = write ? cf::ShareRead | cf::ShareWrite : cf::ShareRead;
    unsigned deny = write ? cf::ShareRead | cf::ShareWrite : cf::ShareWrite;
    if (cf::share_lock(fd, access, deny) != cf::Status::Ok || (write && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return IsrDefs::FILE_OPEN_ERROR;
    }
    fd = keep_above_zero(fd);
    if (fd < 0)
        return IsrDefs::FILE_OPEN_ERROR;
    *handle = fd;
    return IsrDefs::OK_STATUS;
}

void close_handle(int* handle) {
    if (!handle || *handle == 0 || *handle == -1)
        return;
    *handle = ::close(*handle) == 0 ? 0 : errno;
}

std::string full_path(const std::string& path) {
    char buf[PATH_MAX];
    if (!path.empty() && ::realpath(path.c_str(), buf))
        return buf;
    return path;
}

} // namespace orvl::folio
