// The shared slot table in run/relayslots.tbl.
#include "slottable.h"

#include "instance/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace orvl::relaychannel::slottable {
namespace {

constexpr uint32_t kMagic = 0x4F52534C; // "ORSL"
constexpr int kEntries = 6;

struct Entry {
    uint32_t socket;        // the entry's port; 0 = free
    uint32_t server_socket; // 0 for a slot, else the port of the slot written to
    char name[256];
    int32_t owner_pid;
};

// Lies in the mapped file, so the processes see the same bytes: a pointer in here would mean
// nothing to the others. With a 40-byte mutex the entries start at 4 + 4 + 40 = 48, and the whole
// is 48 + 6 * 268 = 1656 bytes.
struct Table {
    uint32_t magic;
    uint32_t size;
    pthread_mutex_t lock; // process-shared, robust
    Entry entries[kEntries];
};

// The layout the tests' peer reads.
static_assert(sizeof(Entry) == 268 && offsetof(Table, entries) == 48);

// Guards this process's mapping, g_table and g_path; the table's own lock guards the contents
// between processes.
std::mutex g_mutex;
Table* g_table = nullptr;
std::string g_path;

bool alive(int32_t pid) {
    // Signal 0 just tests for the process. EPERM means it exists under another account, so it
    // counts as alive.
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

Table* map_table() {
    const std::string run = orvl::instance::path(orvl::instance::Folder::Run);
    if (run.empty())
        return nullptr;
    const std::string path = run + "/relayslots.tbl";
    // The mapping is kept while the run folder stays the same; when that changes, the old table is
    // unmapped and the new one opened.
    if (g_table && g_path == path)
        return g_table;
    if (g_table)
        munmap(g_table, sizeof(Table));
    g_table = nullptr;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // The first process to find the file short sets it up, under flock so
    // that two first users can't both do it.
    flock(fd, LOCK_EX);
    struct stat st;
    bool fresh = fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < sizeof(Table);
    if (fresh && ftruncate(fd, sizeof(Table)) != 0) {
        flock(fd, LOCK_UN);
        close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    Table* t = p == MAP_FAILED ? nullptr : static_cast<Table*>(p);
    // A file of full size with a wrong magic or size is wiped and set up like a new one.
    if (t && (fresh || t->magic != kMagic || t->size != sizeof(Table))) {
        std::memset(t, 0, sizeof(Table));
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&t->lock, &a);
        pthread_mutexattr_destroy(&a);
        t->size = sizeof(Table);
        // Written last: a setup cut short leaves the magic unset, and the next process to map the
        // file starts it over.
        t->magic = kMagic;
    }
    flock(fd, LOCK_UN);
    close(fd);
    g_table = t;
    g_path = path;
    return t;
}

// Runs fn on the table with its lock held; false when it can't be reached.
template <class Fn> bool with_table(Fn fn) {
    std::lock_guard<std::mutex> guard(g_mutex);
    Table* t = map_table();
    if (!t)
        return false;
    int rc = pthread_mutex_lock(&t->lock);
    if (rc == EOWNERDEAD) {
        // Its holder died mid-change; every field is a whole value.
        pthread_mutex_consistent(&t->lock);
        rc = 0;
    }
    if (rc != 0)
        return false;
    fn(*t);
    pthread_mutex_unlock(&t->lock);
    return true;
}

// Zeroing an entry frees it, since socket 0 marks a free one. The caller holds the table's lock,
// as for name_taken and put.
int reclaim(Table& t) {
    int n = 0;
    for (Entry& e : t.entries) {
        if (e.socket != 0 && !alive(e.owner_pid)) {
            std::memset(&e, 0, sizeof(e));
            ++n;
        }
    }
    return n;
}

// Client entries are passed over, so several may carry one name. Owners are not checked for life
// here, which is why the callers reclaim first.
bool name_taken(const Table& t, const std::string& name) {
    for (const Entry& e : t.entries)
        if (e.socket != 0 && e.server_socket == 0 && strcasecmp(e.name, name.c_str()) == 0)
            return true;
    return false;
}

bool put(Table& t, uint16_t port, uint16_t server_port, const std::string& name) {
    // At most 255 bytes fit, which leaves room for the zero that strcasecmp needs at the end.
    if (name.size() >= sizeof(Entry::name))
        return false;
    reclaim(t);
    for (Entry& e : t.entries) {
        if (e.socket == 0) {
            e.socket = port;
            e.server_socket = server_port;
            std::memset(e.name, 0, sizeof(e.name));
            std::memcpy(e.name, name.data(), name.size());
            e.owner_pid = getpid();
            return true;
        }
    }
    return false;
}

} // namespace

bool add(uint16_t port, uint16_t server_port, const std::string& name) {
    // Stays false when with_table can't reach the table and so does not run the lambda.
    bool ok = false;
    with_table([&](Table& t) {
        // A second owner of one slot name would split its writers.
        if (server_port == 0 && (reclaim(t), name_taken(t, name)))
            return;
        ok = put(t, port, server_port, name);
    });
    return ok;
}

bool add_reply(uint16_t port, uint32_t* id, const std::string& prefix, const std::string& suffix,
               std::string* name) {
    bool ok = false;
    with_table([&](Table& t) {
        reclaim(t);
        // Ends within seven tries, as at most six names can be taken. With 1E240 held, *id becomes
        // 0x1E241 and the name holds 1E241. The search and the put share one locked section, so no
        // other process can take the name in between.
        for (;;) {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "%X", *id);
            *name = prefix + hex + suffix;
            if (!name_taken(t, *name))
                break;
            ++*id;
        }
        ok = put(t, port, 0, *name);
    });
    return ok;
}

void remove(uint16_t port) {
    // The pid check leaves alone an entry of another process that holds the same port number, and
    // keeps a forked child from removing its parent's.
    with_table([&](Table& t) {
        for (Entry& e : t.entries)
            if (e.socket == port && e.owner_pid == getpid())
                std::memset(&e, 0, sizeof(e));
    });
}

// Passes over dead owners but leaves their entries in place for reclaim. 0 also means that the
// table could not be reached.
uint16_t find_server(const std::string& name) {
    uint16_t port = 0;
    with_table([&](Table& t) {
        for (const Entry& e : t.entries)
            if (e.socket != 0 && e.server_socket == 0 && alive(e.owner_pid) &&
                strcasecmp(e.name, name.c_str()) == 0)
                port = static_cast<uint16_t>(e.socket);
    });
    return port;
}

bool in_use(uint16_t port) {
    bool used = false;
    // Looks at both ports of an entry, and at entries of ended owners too until they are
    // reclaimed.
    with_table([&](Table& t) {
        for (const Entry& e : t.entries)
            used = used || e.socket == port || e.server_socket == port;
    });
    return used;
}

int clear_dead() {
    int n = 0;
    with_table([&](Table& t) { n = reclaim(t); });
    return n;
}

int count() {
    int n = 0;
    with_table([&](Table& t) {
        for (const Entry& e : t.entries)
            n += e.socket != 0 && alive(e.owner_pid);
    });
    return n;
}

} // namespace orvl::relaychannel::slottable
