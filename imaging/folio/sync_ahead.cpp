// The background syncer: one thread that fdatasyncs files handed to it in
// order, and the table of those files by device and inode, each kept open
// until its sync is taken so that its inode number cannot be reused. A sync
// not taken within a few seconds is let go (its document was never
// published), so that no descriptor or removed file's space stays held.
#include "folio/sync_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "osglue/boundary.h"

namespace orvl::folio {
namespace {

// Files whose syncs were never taken (documents never published) are let go
// oldest first beyond this many, so that few descriptors stay open.
constexpr size_t kMaxFiles = 64;
// How long a finished sync waits to be taken.
constexpr std::chrono::seconds kKeepFinished{2};

using steady = std::chrono::steady_clock;

struct Key {
    dev_t dev;
    ino_t ino;
    bool operator<(const Key& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

enum class State { Queued, Running, Synced, Failed };

struct Entry {
    int fd = -1;
    off_t size = 0;
    struct timespec mtime {};
    State state = State::Queued;
    uint64_t order = 0;
    steady::time_point finished{}; // when the sync ended
};

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

class Syncer {
public:
    // Takes ownership of `fd` (closed here when not kept).
    void add(int fd, const struct stat& st) {
        if (forked()) {
            ::close(fd);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (!running_here() && !start()) {
            ::close(fd);
            return;
        }
        const Key key{st.st_dev, st.st_ino};
        auto it = files_.find(key);
        if (it != files_.end()) {
            // Already queued or under way for this file: that sync stands.
            if (it->second.state == State::Queued || it->second.state == State::Running) {
                ::close(fd);
                return;
            }
            ::close(it->second.fd);
            files_.erase(it);
        }
        if (files_.size() >= kMaxFiles && !let_go_oldest()) {
            ::close(fd);
            return;
        }
        Entry e;
        e.fd = fd;
        e.size = st.st_size;
        e.mtime = st.st_mtim;
        e.order = ++order_;
        // Queued first: a key whose entry could not be made is passed over.
        queue_.push_back(key);
        files_.emplace(key, e);
        lock.unlock();
        work_.notify_one();
    }

    bool known(const struct stat& st) {
        if (forked())
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        return files_.count(Key{st.st_dev, st.st_ino}) != 0;
    }

    bool take(const struct stat& st) {
        if (forked())
            return false;
        std::unique_lock<std::mutex> lock(mutex_);
        auto it = files_.find(Key{st.st_dev, st.st_ino});
        if (it == files_.end())
            return false;
        const Key key = it->first;
        done_.wait(lock, [&] {
            auto f = files_.find(key);
            return f == files_.end() ||
                   (f->second.state != State::Queued && f->second.state != State::Running);
        });
        it = files_.find(key);
        if (it == files_.end())
            return false;
        const Entry e = it->second;
        files_.erase(it);
        lock.unlock();
        ::close(e.fd);
        return e.state == State::Synced && e.size == st.st_size && same_time(e.mtime, st.st_mtim);
    }

private:
    // A forked child of a process whose syncer runs has no syncer thread,
    // and its lock may have been held at the fork: the child leaves it be.
    bool forked() const {
        const pid_t p = pid_.load();
        return p != 0 && p != ::getpid();
    }
    bool running_here() const { return worker_.joinable(); }

    bool start() {
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        pid_ = ::getpid();
        return true;
    }

    // Lets go of the oldest file whose sync is over; false when every file
    // is still waiting for its sync.
    bool let_go_oldest() {
        auto oldest = files_.end();
        for (auto it = files_.begin(); it != files_.end(); ++it)
            if ((it->second.state == State::Synced || it->second.state == State::Failed) &&
                (oldest == files_.end() || it->second.order < oldest->second.order))
                oldest = it;
        if (oldest == files_.end())
            return false;
        ::close(oldest->second.fd);
        files_.erase(oldest);
        return true;
    }

    // Takes finished entries older than kKeepFinished out of the table into
    // `fds` (*count of them, closed by the caller off the lock; the table
    // never holds more than kMaxFiles); the time the next one is due, or max
    // when none waits.
    steady::time_point let_go_expired(std::array<int, kMaxFiles>& fds, size_t* count) {
        const steady::time_point now = steady::now();
        steady::time_point next = steady::time_point::max();
        for (auto it = files_.begin(); it != files_.end();) {
            const Entry& e = it->second;
            if (e.state != State::Synced && e.state != State::Failed) {
                ++it;
                continue;
            }
            const steady::time_point due = e.finished + kKeepFinished;
            if (due > now) {
                next = std::min(next, due);
                ++it;
                continue;
            }
            if (*count == fds.size())
                break;
            fds[(*count)++] = e.fd;
            it = files_.erase(it);
        }
        return next;
    }

    [[noreturn]] void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Nothing here allocates: the thread has no caller to answer to.
        std::array<int, kMaxFiles> expired;
        for (;;) {
            for (;;) {
                size_t count = 0;
                const steady::time_point next = let_go_expired(expired, &count);
                if (count > 0) {
                    lock.unlock();
                    for (size_t i = 0; i < count; ++i)
                        ::close(expired[i]);
                    lock.lock();
                    continue;
                }
                if (!queue_.empty())
                    break;
                if (next == steady::time_point::max())
                    work_.wait(lock);
                else
                    work_.wait_until(lock, next);
            }
            const Key key = queue_.front();
            queue_.pop_front();
            auto it = files_.find(key);
            if (it == files_.end() || it->second.state != State::Queued)
                continue;
            it->second.state = State::Running;
            const int fd = it->second.fd;
            lock.unlock();
            // A file system that cannot sync (EINVAL) keeps nothing to sync.
            const bool ok = ::fdatasync(fd) == 0 || errno == EINVAL;
            lock.lock();
            // Only a taker erases an entry, and it waits while the sync runs.
            it = files_.find(key);
            if (it != files_.end()) {
                it->second.state = ok ? State::Synced : State::Failed;
                it->second.finished = steady::now();
            }
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::map<Key, Entry> files_;
    std::deque<Key> queue_;
    std::thread worker_;
    std::atomic<pid_t> pid_{0};
    uint64_t order_ = 0;
};

// Never destroyed: the thread goes with the process, also in a forked
// child that exits through its parent's exit handlers.
Syncer& syncer() {
    static Syncer* s = new Syncer;
    return *s;
}

} // namespace

void sync_data_ahead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    // The writes start now; the wait for them runs on the syncer.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    // Short of memory the file is not taken: the later sync does it.
    osglue::guarded([&] { syncer().add(fd, st); }, [&] { ::close(fd); });
}

bool synced_ahead_known(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && syncer().known(st);
}

bool take_synced_ahead(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    return syncer().take(st);
}

} // namespace orvl::folio
