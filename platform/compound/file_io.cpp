// POSIX file layer of the compound files.
#include "compound/file_io.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

namespace orvl::compound::io {

Status from_errno(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return Status::FileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return Status::AccessDenied;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return Status::DiskFull;
    case ENOMEM:
        return Status::NoMemory;
    case ENAMETOOLONG:
    case EINVAL:
        return Status::InvalidArgument;
    case EAGAIN:
        return Status::SharingViolation;
    default:
        return Status::IoError;
    }
}

Status pread_full(int fd, void* buf, size_t n, uint64_t off, size_t* got) {
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(buf);
    while (done < n) {
        ssize_t r = ::pread(fd, p + done, n - done, off_t(off + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            *got = done;
            return from_errno(errno);
        }
        if (r == 0)
            break;
        done += size_t(r);
    }
    *got = done;
    return Status::Ok;
}

Status write_full(int fd, const void* buf, size_t n) {
    const auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = ::write(fd, p, n);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return from_errno(errno);
        }
        if (r == 0)
            return Status::DiskFull;
        p += r;
        n -= size_t(r);
    }
    return Status::Ok;
}

void BufferedWriter::write(const void* p, size_t n) {
    const auto* src = static_cast<const uint8_t*>(p);
    while (n > 0 && status_ == Status::Ok) {
        size_t room = kSize - buf_.size();
        size_t take = n < room ? n : room;
        buf_.insert(buf_.end(), src, src + take);
        src += take;
        n -= take;
        if (buf_.size() == kSize)
            flush();
    }
}

void BufferedWriter::zeros(size_t n) {
    static const uint8_t zero[512] = {};
    while (n > 0 && status_ == Status::Ok) {
        size_t take = n < sizeof zero ? n : sizeof zero;
        write(zero, take);
        n -= take;
    }
}

Status BufferedWriter::flush() {
    if (status_ == Status::Ok && !buf_.empty())
        status_ = write_full(fd_, buf_.data(), buf_.size());
    buf_.clear();
    return status_;
}

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    std::string out = cwd;
    if (out.back() != '/')
        out += '/';
    return out + path;
}

std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Random suffix of the temporary files of earlier versions, and of this
// one once every numbered place is taken.
constexpr char kTempDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTempSuffix = 8;

// The in-use mark of a temporary file: a write lock of one byte far beyond
// any data and below the share-mode locks (share_lock.cpp).
constexpr off_t kInUseByte = (off_t(1) << 62) - 8;

bool in_use_lock(int fd, short type) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kInUseByte;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Takes the new file at `name` for a writer; false when it is not to be had.
bool hold_new(const std::string& name, int* fd, bool* exists) {
    *exists = false;
    int f = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f < 0) {
        *exists = errno == EEXIST;
        return false;
    }
    // Between the create and the lock a cleaner may take the new file for
    // a stale one: then the lock is refused, or the file is gone by the time
    // the lock is held. Either way another name is tried.
    struct stat st;
    if (in_use_lock(f, F_WRLCK) && ::fstat(f, &st) == 0 && st.st_nlink > 0) {
        *fd = f;
        return true;
    }
    ::close(f);
    *exists = true;
    return false;
}

// Old-form temporaries of a folder by the name of their file, read once per
// folder and process: the folder is not read again for them.
struct OldTemps {
    std::mutex mu;
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>>
        by_folder;
};
OldTemps& old_temps() {
    static OldTemps* o = new OldTemps();
    return *o;
}

bool is_old_temp_suffix(const std::string& name, size_t from) {
    if (name.size() != from + kTempSuffix)
        return false;
    for (size_t i = from; i < name.size(); ++i)
        if (!std::strchr(kTempDigits, name[i]) || name[i] == 0)
            return false;
    return true;
}

// The old-form temporaries of `base` in `dir`, taken from the list (the
// folder is read on its first use).
std::vector<std::string> take_old_temps(const std::string& dir, const std::string& base) {
    OldTemps& o = old_temps();
    std::lock_guard<std::mutex> g(o.mu);
    auto it = o.by_folder.find(dir);
    if (it == o.by_folder.end()) {
        // The folder counts as read once its whole list is kept.
        std::unordered_map<std::string, std::vector<std::string>> bases;
        if (std::unique_ptr<DIR, int (*)(DIR*)> d{::opendir(dir.c_str()), ::closedir}) {
            while (struct dirent* e = ::readdir(d.get())) {
                const std::string name = e->d_name;
                // ".<base>.<8 of kTempDigits>"
                if (name.size() < kTempSuffix + 3 || name[0] != '.' ||
                    name[name.size() - kTempSuffix - 1] != '.' ||
                    !is_old_temp_suffix(name, name.size() - kTempSuffix))
                    continue;
                bases[name.substr(1, name.size() - kTempSuffix - 2)].push_back(name);
            }
        }
        it = o.by_folder.emplace(dir, std::move(bases)).first;
    }
    std::vector<std::string> out;
    auto b = it->second.find(base);
    if (b != it->second.end()) {
        out = std::move(b->second);
        it->second.erase(b);
    }
    return out;
}

} // namespace

std::string temp_name_of(const std::string& target, int place) {
    return dir_of(target) + "/." + base_of(target) + "." + std::to_string(place);
}

Status create_temp_beside(const std::string& target, int* fd, std::string* tmp) {
    // The numbered places first, in order: a writer's leftovers are found
    // again by their names alone.
    bool exists = false;
    for (int place = 0; place < kTempPlaces; ++place) {
        std::string name = temp_name_of(target, place);
        if (hold_new(name, fd, &exists)) {
            *tmp = std::move(name);
            return Status::Ok;
        }
        if (!exists)
            return from_errno(errno ? errno : EIO);
    }
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string dir = dir_of(target);
    std::string base = base_of(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = dir + "/." + base + ".";
        uint64_t r = rng();
        for (size_t i = 0; i < kTempSuffix; ++i, r /= 36)
            name += kTempDigits[r % 36];
        if (hold_new(name, fd, &exists)) {
            *tmp = std::move(name);
            return Status::Ok;
        }
        if (!exists)
            return from_errno(errno ? errno : EIO);
    }
    return Status::IoError;
}

bool is_temp_name_of(const std::string& name, const std::string& base) {
    const std::string head = "." + base + ".";
    if (name.size() <= head.size() || name.compare(0, head.size(), head) != 0)
        return false;
    if (is_old_temp_suffix(name, head.size()))
        return true;
    const std::string place = name.substr(head.size());
    for (int i = 0; i < kTempPlaces; ++i)
        if (place == std::to_string(i))
            return true;
    return false;
}

void remove_stale_temp(const std::string& path) {
    int f = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (f < 0)
        return;
    // Holding the in-use lock ourselves proves no writer holds it; the file
    // at the name must still be the one we opened.
    struct stat held, named;
    if (in_use_lock(f, F_WRLCK) && ::fstat(f, &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
        ::unlink(path.c_str());
    ::close(f);
}

void remove_stale_temps(const std::string& target) {
    for (int place = 0; place < kTempPlaces; ++place)
        remove_stale_temp(temp_name_of(target, place));
    const std::string dir = dir_of(target);
    for (const std::string& name : take_old_temps(dir, base_of(target)))
        remove_stale_temp(dir + "/" + name);
}

void forget_read_folders() {
    OldTemps& o = old_temps();
    std::lock_guard<std::mutex> g(o.mu);
    o.by_folder.clear();
}

Status check_folder_writable(const std::string& target) {
    struct stat st;
    const std::string dir = dir_of(target);
    if (::stat(dir.c_str(), &st) != 0)
        return from_errno(errno);
    if (!S_ISDIR(st.st_mode))
        return Status::FileNotFound;
    return ::access(dir.c_str(), W_OK | X_OK) == 0 ? Status::Ok : from_errno(errno);
}

Status sync_and_rename(int fd, const std::string& tmp, const std::string& target, bool sync) {
    if (sync && ::fsync(fd) != 0)
        return from_errno(errno);
    const std::string dir = dir_of(target); // before the rename: nothing fails after it
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return from_errno(errno);
    in_use_lock(fd, F_UNLCK); // it is the target now, no temporary file
    if (!sync)
        return Status::Ok;
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd); // the rename is done; a folder that cannot sync changes nothing
        ::close(dfd);
    }
    return Status::Ok;
}

FdGuard::~FdGuard() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace orvl::compound::io
