// Identities of word-list files kept across searches, each folder watched
// for changes of its entries.
#include "indexstore/wordindex.h"

#include "indexstore/linkfold.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace orvl::indexstore {

namespace {

// Every change of an entry that can change its identity, and the folder's
// own end.
constexpr uint32_t kWatched = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                              IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                              IN_ONLYDIR;
// Folders looked after, and files known per folder; beyond them lookups
// are plain stats, or the folder's knowledge starts again.
constexpr size_t kMaxFolders = 16;
constexpr size_t kMaxKnown = 1u << 20;

FileIdentity identity_of(const struct stat& st) {
    FileIdentity id;
    if (!S_ISREG(st.st_mode))
        return id;
    id.size = int64_t(st.st_size);
    id.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.inode = int64_t(st.st_ino);
    return id;
}

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

} // namespace

FileIdentity file_identity(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return FileIdentity();
    return identity_of(st);
}

struct FileIdentities::Folder {
    std::string path;
    int fd = -1;    // O_PATH descriptor of the folder
    int watch = -1; // inotify watch, -1: none (every lookup stats)
    dev_t dev = 0;
    ino_t ino = 0;
    std::unordered_map<std::string, FileIdentity, NameHash, std::equal_to<>> known;
};

FileIdentities::FileIdentities() = default;

FileIdentities::~FileIdentities() {
    for (auto& f : folders_)
        if (f->fd >= 0)
            close(f->fd);
    if (notify_ >= 0)
        close(notify_);
}

void FileIdentities::drop(Folder& f) {
    if (f.watch >= 0 && notify_ >= 0)
        inotify_rm_watch(notify_, f.watch);
    if (f.fd >= 0)
        close(f.fd);
    f.fd = -1;
    f.watch = -1;
    f.known.clear();
}

void FileIdentities::refresh() {
    last_folder_ = nullptr;
    if (notify_ >= 0) {
        alignas(inotify_event) char buf[16384];
        for (;;) {
            const ssize_t n = read(notify_, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    // Events were lost: nothing known can be trusted.
                    for (auto& f : folders_)
                        f->known.clear();
                    continue;
                }
                for (auto& f : folders_) {
                    if (f->watch != e->wd)
                        continue;
                    if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                        drop(*f);
                    } else if (e->len > 0) {
                        if (auto it = f->known.find(std::string_view(e->name));
                            it != f->known.end())
                            f->known.erase(it);
                    }
                    break;
                }
            }
        }
    }
    // A path that now leads elsewhere (a folder or one above it replaced)
    // is opened and watched again at its next lookup.
    for (auto& f : folders_) {
        if (f->fd < 0)
            continue;
        struct stat st;
        if (stat(f->path.c_str(), &st) != 0 || st.st_dev != f->dev || st.st_ino != f->ino)
            drop(*f);
    }
}

FileIdentities::Folder* FileIdentities::folder_of(std::string_view path) {
    for (auto& f : folders_)
        if (f->path == path) {
            if (f->fd >= 0)
                return f.get();
            folders_.erase(folders_.begin() + (&f - folders_.data()));
            break;
        }
    if (folders_.size() >= kMaxFolders)
        return nullptr;
    auto f = std::make_unique<Folder>();
    f->path = std::string(path);
    f->fd = open(f->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (f->fd < 0 || fstat(f->fd, &st) != 0) {
        if (f->fd >= 0)
            close(f->fd);
        return nullptr;
    }
    f->dev = st.st_dev;
    f->ino = st.st_ino;
    if (!notify_tried_) {
        notify_tried_ = true;
        notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (notify_ >= 0) {
        // Through the descriptor, so that the watch is on the folder opened.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", f->fd);
        f->watch = inotify_add_watch(notify_, self, kWatched);
        for (auto& other : folders_)
            if (f->watch >= 0 && other->watch == f->watch) {
                // The same folder by another path: the watch has one owner.
                other->watch = -1;
                other->known.clear();
            }
    }
    folders_.push_back(std::move(f));
    return folders_.back().get();
}

FileIdentity FileIdentities::of(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
        return file_identity(std::string(path));
    Folder* f = folder_of(path.substr(0, slash));
    if (!f)
        return file_identity(std::string(path));
    return in_folder(f, path.substr(slash + 1));
}

FileIdentity FileIdentities::of_link(std::string_view stored) {
    // A folded link is the database folder's mark and a rest whose "\\"
    // separators read as "/"; an unfolded one is the path itself.
    const bool folded = stored.substr(0, 3) == "C::";
    const size_t slash = folded ? stored.find_last_of("/\\") : stored.rfind('/');
    if (!folded || slash == std::string::npos || slash + 1 == stored.size())
        return of(unfold_link(std::string(stored)));
    const std::string_view prefix = stored.substr(0, slash);
    if (!last_folder_ || prefix != last_prefix_) {
        const std::string folder = unfold_link(std::string(prefix));
        last_folder_ = folder.size() > 1 ? folder_of(folder) : nullptr;
        if (!last_folder_)
            return of(unfold_link(std::string(stored)));
        last_prefix_ = std::string(prefix);
    }
    return in_folder(last_folder_, stored.substr(slash + 1));
}

FileIdentity FileIdentities::in_folder(Folder* f, std::string_view name) {
    if (f->watch >= 0)
        if (auto it = f->known.find(name); it != f->known.end())
            return it->second;
    const std::string n(name);
    struct stat st;
    FileIdentity id;
    bool keep = true;
    if (fstatat(f->fd, n.c_str(), &st, 0) == 0) {
        id = identity_of(st);
        // A file with another name elsewhere can change through it, unseen
        // by this folder's watch: it is looked at every time.
        keep = st.st_nlink == 1;
    }
    if (keep && f->watch >= 0) {
        if (f->known.size() >= kMaxKnown)
            f->known.clear();
        f->known.emplace(n, id);
    }
    return id;
}

} // namespace orvl::indexstore
