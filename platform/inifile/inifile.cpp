// Reading ini files, and writing them under a lock with an atomic replace.
#include "inifile/inifile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "inifile/initext.h"

namespace orvl::inifile {
namespace {

// Loads an ini file whole, leaves its parsing and editing to IniText, and writes changes back by
// replacing the file. read(), keys() and sections() work on a fresh copy without a lock. write()
// checks its arguments, takes a WriteLock, and only then loads, edits and calls replace(), so the
// lock spans the full cycle and no other writer's edit falls between load and rename. The only
// state shared between calls is the lock time-out.
constexpr size_t kMaxFile = 16u << 20;
std::atomic<int> g_lock_ms{10000};

// Reads the whole file. NotFound when it does not exist.
Status load(const std::string& path, std::string* out) {
    out->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Status::NotFound : Status::IoError;
    char buf[16384];
    Status s = Status::Ok;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            s = Status::IoError;
            break;
        }
        if (n == 0)
            break;
        out->append(buf, static_cast<size_t>(n));
        // A file above 16 MiB is an error instead of being cut short; otherwise write() would put
        // back a truncated text.
        if (out->size() > kMaxFile) {
            s = Status::IoError;
            break;
        }
    }
    ::close(fd);
    return s;
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// "a.ini" gives ".", "/a.ini" gives "/" and "/etc/a.ini" gives "/etc".
std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes `data` to a temporary file beside `path` and renames it over it.
Status replace(const std::string& path, const std::string& data, mode_t mode) {
    // The temporary file lies in the same folder because rename() is atomic only within one file
    // system.
    std::string tmpl = path + ".XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return Status::IoError;
    // mkostemp creates the file with mode 0600, so the wanted mode is set explicitly. The fsync
    // comes before the rename, so that after a crash the name does not lead to data that never
    // reached the disk.
    bool ok = fchmod(fd, mode) == 0 && write_all(fd, data) && fsync(fd) == 0;
    // close() stands first so that it runs even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    if (!ok || rename(tmpl.c_str(), path.c_str()) != 0) {
        unlink(tmpl.c_str());
        return Status::IoError;
    }
    // Syncing the folder makes the rename itself durable. Errors are ignored, since the new file
    // is already in place.
    int dfd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return Status::Ok;
}

// Exclusive lock on "<path>.lock", released on destruction.
class WriteLock {
public:
    explicit WriteLock(const std::string& path) {
        // The lock needs a file of its own: replace() puts a new file under the path, so a lock on
        // the old one would not stop a writer that opens the new one.
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            status_ = Status::IoError;
            return;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lock_ms);
        // The wait doubles from 1 ms through 2, 4, 8 and 16 up to 32 ms and stays there.
        auto pause = std::chrono::milliseconds(1);
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                status_ = Status::IoError;
                return;
            }
            // Checked after a failed attempt, so a time-out of 0 still tries the lock once.
            if (std::chrono::steady_clock::now() >= deadline) {
                status_ = Status::Busy;
                return;
            }
            std::this_thread::sleep_for(pause);
            if (pause < std::chrono::milliseconds(20))
                pause *= 2;
        }
        status_ = Status::Ok;
    }
    ~WriteLock() {
        if (fd_ >= 0)
            ::close(fd_); // drops the lock
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    Status status() const { return status_; }

private:
    int fd_ = -1;
    Status status_ = Status::IoError;
};

} // namespace

Status read(const std::string& path, std::string_view section, std::string_view key,
            std::string* out) {
    std::string text;
    Status s = load(path, &text);
    if (s != Status::Ok)
        return s;
    auto v = IniText(text).get(section, key);
    if (!v)
        return Status::NotFound;
    *out = std::move(*v);
    return Status::Ok;
}

Status keys(const std::string& path, std::string_view section, std::vector<std::string>* out) {
    std::string text;
    Status s = load(path, &text);
    if (s != Status::Ok)
        return s;
    IniText ini(text);
    // Tells a missing section from one that exists but has no keys, which is Ok.
    if (!ini.has_section(section))
        return Status::NotFound;
    *out = ini.keys(section);
    return Status::Ok;
}

Status sections(const std::string& path, std::vector<std::string>* out) {
    std::string text;
    Status s = load(path, &text);
    if (s != Status::Ok)
        return s;
    *out = IniText(text).sections();
    return Status::Ok;
}

Status write(const std::string& path, std::string_view section, std::optional<std::string_view> key,
             std::optional<std::string_view> value) {
    // Bad names are refused before the lock is taken, so they leave no lock file behind. A value
    // given without a key is not looked at.
    if (!IniText::valid_section(section) || (key && !IniText::valid_key(*key)) ||
        (key && value && !IniText::valid_value(*value)))
        return Status::BadArgument;
    WriteLock lock(path);
    if (lock.status() != Status::Ok)
        return lock.status();
    std::string text;
    Status s = load(path, &text);
    if (s == Status::NotFound && !(key && value))
        return Status::Ok; // nothing to delete
    // NotFound passes when a value is to be set: the text is then empty and the file is created.
    if (s != Status::Ok && s != Status::NotFound)
        return s;
    mode_t mode = 0644;
    struct stat st;
    // The mask turns 0664 into 0644 and also drops the set-id and sticky bits.
    if (s == Status::Ok && stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 0755;
    IniText ini(text);
    if (!key) {
        // If nothing was erased, the file is not rewritten.
        if (!ini.erase_section(section))
            return Status::Ok;
    } else if (!value) {
        if (!ini.erase_key(section, *key))
            return Status::Ok;
    } else {
        ini.set(section, *key, *value);
    }
    return replace(path, ini.text(), mode);
}

Status secure(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Status::NotFound : Status::IoError;
    if ((st.st_mode & 022) == 0)
        return Status::Ok;
    // Unlike the mask in write(), this one keeps the set-id and sticky bits: 0666 becomes 0644 and
    // 04775 becomes 04755.
    return chmod(path.c_str(), st.st_mode & 07755) == 0 ? Status::Ok : Status::IoError;
}

void set_lock_timeout_ms(int ms) {
    // A negative time counts as 0. A writer already waiting keeps the deadline it computed at its
    // start.
    g_lock_ms = ms < 0 ? 0 : ms;
}

} // namespace orvl::inifile
