// Joining, clearing and leaving the shared ConnectionInfo record.
#include "crossproc/sharedrecord.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "instance/instance.h"

namespace orvl::crossproc {
namespace {

constexpr uint32_t kMagic = 0x4F524350; // "ORCP"

// This process's membership of the record. `fd` must stay open as long as the record is in use,
// because closing it gives up the read lock that marks the process as a user.
struct Attachment {
    // fcntl locks aren't inherited over fork, so a `pid` that differs from getpid() means the
    // copied state came from a parent and its locks aren't ours.
    pid_t pid = 0;
    int fd = -1; // the lock file; holds our read lock on byte 0
    std::string shm_name;
    std::string lock_path;
    SharedRecord* rec = nullptr;
};

// Guards `g_att` between threads. The fcntl locks belong to the process as a whole and can't keep
// its own threads apart.
std::mutex g_mutex;
Attachment g_att;

// Sets or clears a lock on a single byte of the file. With `wait` false, a lock held by another
// process gives false at once; a call interrupted by a signal is repeated.
bool set_lock(int fd, short type, off_t byte, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// The robust attribute is what lets lock_record learn, through EOWNERDEAD, that a holder died
// instead of blocking forever.
bool init_mutex(pthread_mutex_t* m) {
    pthread_mutexattr_t a;
    if (pthread_mutexattr_init(&a) != 0)
        return false;
    bool ok = pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutex_init(m, &a) == 0;
    pthread_mutexattr_destroy(&a);
    return ok;
}

// Leaves the record: the last user removes the shared memory object.
void detach(Attachment& att, bool own_locks) {
    if (att.fd >= 0 && own_locks) {
        // Byte 1 is taken first so that no process can join between the test for other users and
        // the unlink.
        set_lock(att.fd, F_WRLCK, 1, true);
        // Our own read lock doesn't conflict with this request, so it succeeds exactly when no
        // other process holds byte 0.
        if (set_lock(att.fd, F_WRLCK, 0, false))
            shm_unlink(att.shm_name.c_str());
    }
    if (att.rec)
        munmap(att.rec, sizeof(SharedRecord));
    if (att.fd >= 0)
        close(att.fd); // drops every lock of this process on the file
    att = Attachment();
}

// Opens or creates the object and maps it. `created_small` tells the caller that it had to be
// grown, so its new bytes are zero and hold no usable mutex yet.
SharedRecord* map_record(const std::string& name, bool* created_small) {
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    *created_small = false;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    if (static_cast<size_t>(st.st_size) < sizeof(SharedRecord)) {
        *created_small = true;
        if (ftruncate(fd, sizeof(SharedRecord)) != 0) {
            close(fd);
            return nullptr;
        }
    }
    void* p = mmap(nullptr, sizeof(SharedRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<SharedRecord*>(p);
}

// On failure `att` may be left half filled, with the file open and locks held; the caller has to
// pass it to detach.
bool attach(Attachment& att, const std::string& lock_path, const std::string& shm_name) {
    att.pid = getpid();
    att.lock_path = lock_path;
    att.shm_name = shm_name;
    att.fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (att.fd < 0)
        return false;
    if (!set_lock(att.fd, F_WRLCK, 1, true))
        return false;
    // Success means no other process is using the record, so whatever a killed user left behind
    // may be wiped. It also keeps byte 0 write-locked during the wipe.
    const bool alone = set_lock(att.fd, F_WRLCK, 0, false);
    bool created_small = false;
    att.rec = map_record(shm_name, &created_small);
    bool ok = att.rec != nullptr;
    if (ok && (alone || created_small || att.rec->magic != kMagic ||
               att.rec->size != sizeof(SharedRecord))) {
        std::memset(att.rec, 0, sizeof(SharedRecord));
        ok = init_mutex(&att.rec->lock);
        // `size` and `magic` are filled in after the mutex is set up, and byte 1 keeps other
        // joiners out until all of it is done.
        att.rec->size = sizeof(SharedRecord);
        att.rec->magic = kMagic;
    }
    // Turns our write lock into a read lock in one step, or takes one.
    ok = set_lock(att.fd, F_RDLCK, 0, true) && ok;
    // Released only once the read lock on byte 0 is in place; otherwise the next joiner could
    // think itself alone and clear a record in use.
    set_lock(att.fd, F_UNLCK, 1, false);
    return ok;
}

// Leaves the record when the process ends normally.
struct ExitDetach {
    // The pid test keeps a forked child that never rejoined from unlinking the object its parent
    // still uses. Being defined after `g_mutex` and `g_att`, this object is destroyed before them.
    ~ExitDetach() {
        std::lock_guard<std::mutex> lock(g_mutex);
        detach(g_att, g_att.pid == getpid());
    }
} g_exit_detach;

} // namespace

void process_lock() {
    g_mutex.lock();
}
void process_unlock() {
    g_mutex.unlock();
}

// Both names are built anew on each call, so a change of instance shows up as a mismatch: the old
// record is left and the new one joined. With an unchanged process and names, the existing mapping
// is returned.
SharedRecord* attach_locked() {
    const std::string run = orvl::instance::path(orvl::instance::Folder::Run);
    if (run.empty())
        return nullptr;
    const std::string lock_path = run + "/conninfo.lock";
    const std::string shm_name = "/orvl-" + orvl::instance::key() + "-conninfo";
    if (g_att.rec && g_att.pid == getpid() && g_att.lock_path == lock_path &&
        g_att.shm_name == shm_name)
        return g_att.rec;
    // A forked child holds none of its parent's locks: it joins afresh.
    detach(g_att, g_att.pid == getpid());
    if (!attach(g_att, lock_path, shm_name)) {
        // Passing false skips the last-user test and the unlink; the file is just closed, which
        // also drops any locks attach had taken.
        detach(g_att, false);
        return nullptr;
    }
    return g_att.rec;
}

// After EOWNERDEAD the mutex must be marked consistent before it is unlocked, or every later lock
// attempt would fail.
bool lock_record(SharedRecord* r) {
    int rc = pthread_mutex_lock(&r->lock);
    if (rc == EOWNERDEAD) {
        // Its holder died mid-call; the fields are whole values either way.
        pthread_mutex_consistent(&r->lock);
        rc = 0;
    }
    return rc == 0;
}

void unlock_record(SharedRecord* r) {
    pthread_mutex_unlock(&r->lock);
}

} // namespace orvl::crossproc
