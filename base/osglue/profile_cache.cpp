// The product ini file held parsed between reads. Every read checks the
// file (identity, size, modification time) and parses it again only when it
// changed, so writes by other processes are seen at once. The cached file
// stays open: while it is held its inode number can not be handed to a
// replacement, so a file replaced by a writer (always a new inode) is never
// taken for the cached one, however coarse the file times are.
#include "osglue/profile_detail.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "inifile/initext.h"

namespace orvl::osglue {
namespace {

namespace ini = orvl::inifile;

struct Cache {
    std::mutex mu;
    std::string path;
    int fd = -1; // the cached file, held open
    struct stat st {};
    std::shared_ptr<const ini::IniText> text;

    void drop() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        text.reset();
        path.clear();
    }
};

Cache& cache() {
    static Cache* c = new Cache; // lives to the process end (readers at exit)
    return *c;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

constexpr size_t kMaxFile = 16u << 20; // as inifile: a larger file is refused

bool read_all(int fd, std::string* out) {
    out->clear();
    char buf[16384];
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->append(buf, size_t(n));
        if (out->size() > kMaxFile)
            return false;
        at += n;
    }
}

// The parsed text of `path`, or null with the status why not.
std::shared_ptr<const ini::IniText> current(const std::string& path, ini::Status* status) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) {
        *status = errno == ENOENT ? ini::Status::NotFound : ini::Status::IoError;
        c.drop();
        return nullptr;
    }
    if (c.text && c.path == path && same_file(c.st, now))
        return c.text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *status = errno == ENOENT ? ini::Status::NotFound : ini::Status::IoError;
        c.drop();
        return nullptr;
    }
    // The identity and times of what is read come from the open file itself.
    c.drop();
    struct stat st {};
    // The descriptor is closed on every way out until the cache takes it,
    // running out of memory included.
    std::unique_ptr<int, void (*)(int*)> owned(&fd, [](int* p) { ::close(*p); });
    std::string data;
    if (::fstat(fd, &st) != 0 || !read_all(fd, &data)) {
        *status = ini::Status::IoError;
        return nullptr;
    }
    c.text = std::make_shared<const ini::IniText>(data);
    owned.release();
    c.fd = fd;
    c.st = st;
    c.path = path;
    return c.text;
}

} // namespace

ini::Status cached_ini_read(const std::string& path, std::string_view section, std::string_view key,
                            std::string* out) {
    ini::Status s = ini::Status::Ok;
    auto text = current(path, &s);
    if (!text)
        return s;
    auto v = text->get(section, key);
    if (!v)
        return ini::Status::NotFound;
    *out = std::move(*v);
    return ini::Status::Ok;
}

ini::Status cached_ini_keys(const std::string& path, std::string_view section,
                            std::vector<std::string>* out) {
    ini::Status s = ini::Status::Ok;
    auto text = current(path, &s);
    if (!text)
        return s;
    if (!text->has_section(section))
        return ini::Status::NotFound;
    *out = text->keys(section);
    return ini::Status::Ok;
}

} // namespace orvl::osglue
