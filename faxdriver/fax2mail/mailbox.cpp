// Maildir and mbox delivery with descriptors relative to opened folders, so
// no name is looked up twice and no link is followed.
#include "fax2mail/mailbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace orvl::fax2mail {

namespace {

// Delivers one message as a new file in a Maildir or at the end of an mbox. deliver_maildir writes
// and syncs the message in tmp/ before it gets a name in new/, so a mail reader does not meet a
// half-written one. deliver_mbox locks the file, appends, and cuts it back to its old size when
// writing fails. Both return false with a text in error, which must not be null, and Fd closes the
// descriptors on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    // A copy would close the same descriptor a second time, so copying is ruled out.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Reads errno, so it has to be called before anything else can change it.
std::string reason(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A short write goes on from where it stopped and an interrupted one is tried again. A write of 0
// bytes counts as a failure, which keeps the loop from running forever.
bool write_all(int fd, std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Opens (making when missing) a folder below parent, never through a link.
int open_folder(int parent, const char* name) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Another delivery may make the folder between the open and this call, so EEXIST is
        // accepted and the second open decides.
        if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return fd;
}

// A unique Maildir name: seconds, microseconds, process, counter, host.
std::string unique_name() {
    // Tells apart names made by this process within the same microsecond.
    static std::atomic<unsigned> counter{0};
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    // The call is given one byte less than the array holds, so the last byte stays zero and ends
    // the string.
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    std::string h;
    // A slash would split the file name and a colon starts the flags in Maildir names, so both
    // become octal text: "a/b:c" gives "a\057b\072c".
    for (const char* c = host; *c; ++c) {
        if (*c == '/')
            h += "\\057";
        else if (*c == ':')
            h += "\\072";
        else
            h += *c;
    }
    return std::to_string(tv.tv_sec) + ".M" + std::to_string(tv.tv_usec) + "P" +
           std::to_string(::getpid()) + "Q" + std::to_string(++counter) + "." + h;
}

} // namespace

bool deliver_maildir(const std::string& dir, std::string_view message, std::string* file,
                     std::string* error) {
    if (dir.empty()) {
        *error = "no Maildir set";
        return false;
    }
    // The Maildir itself may be made, but not through a link.
    int base_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (base_fd < 0 && errno == ENOENT) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = reason(("making " + dir).c_str());
            return false;
        }
        base_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    Fd base(base_fd);
    if (!base.ok()) {
        *error = reason(("opening " + dir).c_str());
        return false;
    }
    Fd tmp(open_folder(base.get(), "tmp"));
    Fd fresh(open_folder(base.get(), "new"));
    Fd cur(open_folder(base.get(), "cur"));
    if (!tmp.ok() || !fresh.ok() || !cur.ok()) {
        *error = reason("opening tmp/, new/ or cur/");
        return false;
    }
    // A folder its owner made read-only is not written to, not even by root.
    for (const Fd* f : {&tmp, &fresh}) {
        struct stat st {};
        if (::fstat(f->get(), &st) != 0 || (st.st_mode & S_IWUSR) == 0) {
            *error = std::string(f == &tmp ? "tmp/" : "new/") + " is read-only";
            return false;
        }
    }
    std::string name;
    int fd = -1;
    // Only a name that is already taken leads to another try, ten at most; any other error ends
    // the loop at once.
    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
        name = unique_name();
        fd = ::openat(tmp.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = reason("making the file in tmp/");
        return false;
    }
    {
        // out owns the descriptor from here, and the end of this block closes the file before it
        // is linked into new/.
        Fd out(fd);
        // Synced before the link, or a crash could leave a name in new/ whose contents never
        // reached the disk.
        if (!write_all(out.get(), message) || ::fsync(out.get()) != 0) {
            *error = reason("writing the file in tmp/");
            ::unlinkat(tmp.get(), name.c_str(), 0);
            return false;
        }
    }
    // Into new/ under the same name; link refuses to replace a file there.
    if (::linkat(tmp.get(), name.c_str(), fresh.get(), name.c_str(), 0) != 0) {
        // The calls below overwrite errno, so the link's error is kept and put back for the
        // message.
        const int e = errno;
        bool moved = false;
        if (e == EPERM || e == EXDEV || e == ENOTSUP || e == EOPNOTSUPP) {
            // A file system without links: rename, after checking the name is free.
            struct stat st {};
            // renameat would replace an existing file, so it runs only when the name is known to
            // be missing.
            if (::fstatat(fresh.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                errno == ENOENT)
                moved = ::renameat(tmp.get(), name.c_str(), fresh.get(), name.c_str()) == 0;
        }
        if (!moved) {
            errno = e;
            *error = reason("moving the file into new/");
            ::unlinkat(tmp.get(), name.c_str(), 0);
            return false;
        }
    } else {
        ::unlinkat(tmp.get(), name.c_str(), 0);
    }
    ::fsync(fresh.get());
    // The caller may pass null; otherwise it gets the bare name without the folder.
    if (file)
        *file = name;
    return true;
}

bool deliver_mbox(const std::string& path, std::string_view message, std::string_view sender,
                  std::string* error, int lock_wait_ms) {
    // Read access is needed for looking at the last two bytes, and O_APPEND puts each write at the
    // end of the file.
    Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) {
        *error = reason(("opening " + path).c_str());
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = path + " is not a regular file";
        return false;
    }
    struct flock lock {};
    // Start and length stay 0, which locks the whole file however far it grows. The lock goes when
    // fd is closed on return.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms);
    // F_SETLK does not wait, so the lock is tried every 50 ms until the time is up, and at least
    // once even with a wait of 0.
    while (::fcntl(fd.get(), F_SETLK, &lock) != 0) {
        if ((errno != EACCES && errno != EAGAIN && errno != EINTR) ||
            std::chrono::steady_clock::now() >= until) {
            *error = reason(("locking " + path).c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Taken only under the lock, as the file may have grown while waiting. A failed write is cut
    // back to this size.
    const off_t old_size = ::lseek(fd.get(), 0, SEEK_END);
    std::string out;
    out.reserve(message.size() + message.size() / 64 + 128);
    // Separated from an earlier message that lacks its closing empty line.
    if (old_size > 0) {
        char last[2] = {0, 0};
        const off_t from = old_size >= 2 ? old_size - 2 : 0;
        const ssize_t got = ::pread(fd.get(), last, static_cast<size_t>(old_size - from), from);
        // An ending of "x\n" gets one newline, "x" gets two, and "\n\n" gets none.
        if (got > 0 && !(got == 2 && last[0] == '\n' && last[1] == '\n'))
            out += last[got - 1] == '\n' ? "\n" : "\n\n";
    }
    const std::time_t now = std::time(nullptr);
    char when[64];
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
    // Blanks would break up the fields of the separator line, so "Fax No. 5551234" becomes
    // "FaxNo.5551234". A sender with nothing left is replaced by MAILER-DAEMON.
    std::string from;
    for (char c : sender)
        if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F)
            from += c;
    out += "From " + (from.empty() ? std::string("MAILER-DAEMON") : from) + " " + when + "\n";
    size_t at = 0;
    while (at < message.size()) {
        size_t end = message.find('\n', at);
        const size_t stop = end == std::string_view::npos ? message.size() : end;
        std::string_view line = message.substr(at, stop - at);
        size_t q = 0;
        while (q < line.size() && line[q] == '>')
            ++q;
        // Lines that already carry '>' marks get one more, so the quoting can be undone: "From a"
        // becomes ">From a", and ">From a" becomes ">>From a".
        if (line.substr(q, 5) == "From ")
            out += '>';
        out.append(line);
        out += '\n';
        // A last line without a newline has just been given one. A message that ends in a newline
        // leaves through the loop condition, with no extra line added.
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    out += '\n';
    if (!write_all(fd.get(), out) || ::fsync(fd.get()) != 0) {
        *error = reason(("writing " + path).c_str());
        // The lock is still held here, so the cut removes only this delivery's bytes and no other
        // locking writer's.
        if (old_size >= 0 && ::ftruncate(fd.get(), old_size) != 0) {
            // Nothing more can be done; the error above stands.
        }
        return false;
    }
    return true;
}

} // namespace orvl::fax2mail
