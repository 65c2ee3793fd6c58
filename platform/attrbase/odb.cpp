// The Odb operations: database handle, connection pool, values, searches.
#include "attrbase/attrbase.h"
#include "attrbase/connection.h"
#include "boundary/boundary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using orvl::attrbase::Connection;
using orvl::attrbase::map_sqlite;

// SQLite's allocation statistics take a global lock on every allocation;
// it must be switched off before SQLite initialises, so this runs when the
// library is loaded.
__attribute__((constructor)) void configure_sqlite() {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

// The object id is not kept here: all matches of a search share the one in Search.
struct Match {
    uint32_t attribute;
    uint32_t index;
};

// A finished result list and a read position. Since the rows are copied out when the search
// begins, later writes do not change it and no statement stays open between reads.
struct Search {
    uint32_t object = 0;
    std::vector<Match> matches;
    size_t next = 0;
};

} // namespace

struct OdbDatabase_ {
    // Lock order: open_lock, then OpenDatabases::mu, then this one. release() takes mu and this
    // lock together, so code holding this lock must not go on to take mu.
    std::mutex lock; // connections, searches, open state
    std::string file;
    // Nonzero while a database is open; a new number for every open, so a
    // thread's cached connection of an earlier open is never used again.
    std::atomic<uint64_t> generation{0};
    std::string error;
    uint32_t name_attribute = 0;                      // indexed names (0: none), set before an open
    std::vector<std::unique_ptr<Connection>> threads; // one per thread that called
    std::mutex open_lock;                             // open and close
    // Not handed out to callers, but kept open until the close. SQLite checkpoints and removes the
    // WAL when the last connection closes; while this one is open, an ending thread's connection
    // is not the last.
    std::unique_ptr<Connection> first;                // the connection that checked the file
    std::unordered_map<uint32_t, Search> searches;
    // Starts at 1 because 0 is what OdbBeginSearch stores in *out when it fails.
    uint32_t next_search = 1;
};

namespace {

// Shared by all handles, so a generation number names one open of one database. It starts at 1
// because 0 means closed.
std::atomic<uint64_t> g_next_generation{1};

// The open databases by generation, so a thread that ends can give its
// connections back to a database that is still open (and leave alone one
// that was closed or shut down meanwhile). Never freed: threads may end
// after static destruction has begun.
struct OpenDatabases {
    std::mutex mu; // taken before a database's own lock
    std::unordered_map<uint64_t, OdbDatabase_*> by_generation;
};
OpenDatabases& open_databases() {
    static OpenDatabases* d = new OpenDatabases();
    return *d;
}

// Closes one connection of a thread: it leaves the database's list when
// that generation is still open (a closed one has let go of it already).
void release(uint64_t generation, Connection* c) {
    OpenDatabases& od = open_databases();
    // Held to the end: close_database removes the generation under this mutex first, so `db` can
    // not be closed and deleted while it is in use here.
    std::lock_guard<std::mutex> g(od.mu);
    auto it = od.by_generation.find(generation);
    // The generation was closed and its connections destroyed with it, so `c` may dangle and must
    // not be touched.
    if (it == od.by_generation.end())
        return;
    OdbDatabase_* db = it->second;
    std::lock_guard<std::mutex> g2(db->lock);
    for (auto c_it = db->threads.begin(); c_it != db->threads.end(); ++c_it)
        if (c_it->get() == c) {
            // Destroys the Connection, which finalizes its statements and closes the SQLite
            // handle.
            db->threads.erase(c_it);
            return;
        }
}

// Each thread reads and writes through a connection of its own, found
// without a lock. Writers of several threads meet in SQLite's own write
// lock (WAL; waits up to 60 s), which lets their work around the write
// overlap. A thread's connections are closed when the thread ends, so
// short-lived threads leave no descriptors behind.
struct CachedConnection {
    // Checked before `connection` is used. The pointer does not own anything: the Connection
    // belongs to the database's `threads` list and is gone once that generation is closed.
    uint64_t generation;
    Connection* connection;
};
struct ThreadConnections {
    std::vector<CachedConnection> list;
    ~ThreadConnections() {
        for (const CachedConnection& c : list)
            release(c.generation, c.connection);
    }
};
thread_local ThreadConnections t_connections;
// Entries of closed generations stay in a thread's list until they are pushed out, so the limit
// also keeps the list short in a thread that sees many opens. At 8 entries the oldest makes room
// for the new one.
constexpr size_t kCachedPerThread = 8;

// The calling thread's connection to the open database, made on its first
// use; null with *r set when none can be had.
Connection* connection(OdbDatabase_* db, uint16_t* r) {
    // Pairs with the release store in OdbOpen: a thread that sees the new generation also sees the
    // file name and name attribute set before it.
    uint64_t gen = db->generation.load(std::memory_order_acquire);
    if (gen == 0) {
        *r = ODB_NOT_OPEN;
        return nullptr;
    }
    std::vector<CachedConnection>& mine = t_connections.list;
    // Comparing the generation is enough, without the database, because no two opens share a
    // number. This is the usual path and takes no lock.
    for (const CachedConnection& c : mine)
        if (c.generation == gen)
            return c.connection;
    CachedConnection oldest{0, nullptr};
    {
        std::lock_guard<std::mutex> g(db->lock);
        // The database may have been closed between the first load and taking the lock; without
        // this second look a connection could be added to a closed database.
        if (db->generation.load() != gen) {
            *r = ODB_NOT_OPEN;
            return nullptr;
        }
        std::unique_ptr<Connection> c;
        std::string why;
        *r = Connection::open(db->file, false, false, db->name_attribute, &c, &why);
        if (*r != ODB_OK)
            return nullptr;
        // The list may move its unique_ptrs as it grows, but the Connection itself stays where it
        // is, so the raw pointer cached below remains valid.
        db->threads.push_back(std::move(c));
        if (mine.size() >= kCachedPerThread) {
            oldest = mine.front();
            mine.erase(mine.begin());
        }
        mine.push_back({gen, db->threads.back().get()});
    }
    // Done after db->lock is dropped. release() takes the global mutex and then a database lock;
    // calling it with db->lock held would reverse that order and could deadlock with an ending
    // thread.
    if (oldest.connection)
        release(oldest.generation, oldest.connection);
    return mine.back().connection;
}

constexpr auto no_memory = [] { return uint16_t(ODB_NO_MEMORY); };

// Runs `f` on the calling thread's connection; the connection's failure
// when none can be had, ODB_NO_MEMORY when `f` runs out of memory.
template <class F> uint16_t with_connection(OdbDatabase_* db, F f) {
    return orvl::boundary::guarded(
        [&]() -> uint16_t {
            uint16_t r = ODB_OK;
            Connection* c = connection(db, &r);
            if (!c)
                return r;
            // `f` runs without db->lock, so operations of different threads overlap and meet only
            // inside SQLite.
            return f(c);
        },
        no_memory);
}

// Resets a statement of the connection however its rows end, so that out of
// memory part way leaves no cursor for the next call to run on.
struct StatementReset {
    sqlite3_stmt* st;
    bool clear_bindings;
    ~StatementReset() {
        // Resetting twice does no harm, so callers may also reset early on their normal path.
        // Bindings are cleared where a statement was given pointers to memory that does not
        // outlive the call.
        sqlite3_reset(st);
        if (clear_bindings)
            sqlite3_clear_bindings(st);
    }
};

void bind_key(sqlite3_stmt* st, uint32_t object, uint32_t attribute, uint32_t index) {
    // Ids are bound as 64-bit numbers so they stay positive: 0xFFFFFFFF is stored as 4294967295,
    // not -1, and the order and ranges in the searches hold over all 32 bits.
    sqlite3_bind_int64(st, 1, object);
    sqlite3_bind_int64(st, 2, attribute);
    sqlite3_bind_int64(st, 3, index);
}

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file or folder without any write bit counts as read-only, for the
// superuser too.
bool writable(const std::string& p) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0)
        return false;
    // Mode 0444 & 0222 is 0, so such a file is refused even where access() would let the superuser
    // write.
    return (st.st_mode & 0222) != 0 && access(p.c_str(), W_OK) == 0;
}

// Called with open_lock and lock held. The checks run from the folder to the file to its side
// files, and the first that fails sets both the result and the error text. The handle takes the
// file name and connection only at the end, so a failed open leaves it closed.
uint16_t open_database(OdbDatabase_* db, const std::string& folder, uint32_t flags) {
    // The flags are two separate values, not bits to combine: 2 or 96 is accepted, 98 is not. With
    // ODB_OPEN_CREATE an existing file is opened as it is.
    if (flags != ODB_OPEN_EXISTING && flags != ODB_OPEN_CREATE) {
        db->error = "unknown open flags";
        return ODB_BAD_ARGUMENT;
    }
    std::string file = folder + "/" ODB_FILE_NAME;
    if (!is_dir(folder)) {
        db->error = "the database folder does not exist";
        return ODB_NOT_THERE;
    }
    struct stat st;
    // lstat does not follow links, so a symbolic link is found here, even one that points nowhere,
    // and is turned away below as not a regular file.
    bool exists = lstat(file.c_str(), &st) == 0;
    if (!exists && flags == ODB_OPEN_EXISTING) {
        db->error = "there is no database file";
        return ODB_NOT_THERE;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        db->error = "the database path is not a regular file";
        return ODB_CORRUPT;
    }
    // The folder has to be writable as well, because SQLite creates the -wal and -shm files beside
    // the database.
    if (!writable(folder) || (exists && !writable(file))) {
        db->error = "the database file or its folder is read-only";
        return ODB_READ_ONLY;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        std::string side = file + suffix;
        if (access(side.c_str(), F_OK) == 0 && !writable(side)) {
            db->error = "the database's journal file is read-only";
            return ODB_READ_ONLY;
        }
    }
    if (!exists) {
        // Connection::open does not create files, so an empty one is made here, open to its owner
        // alone. EEXIST is no error: another process made the file after the lstat, and the open
        // goes on with that one.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) {
            db->error = std::string("can not create the database file: ") + strerror(errno);
            return ODB_IO_ERROR;
        }
        if (fd >= 0)
            ::close(fd);
    }
    std::unique_ptr<Connection> first;
    // This first connection may lay the schema. The integrity check is asked for only when the
    // file was there before; one just created has nothing to check. If this fails, the empty file
    // stays, and a later open lays the tables into it.
    uint16_t r = Connection::open(file, true, exists, db->name_attribute, &first, &db->error);
    if (r != ODB_OK)
        return r;
    db->file = file;
    db->first = std::move(first);
    db->error.clear();
    return ODB_OK;
}

void close_database(OdbDatabase_* db) {
    std::lock_guard<std::mutex> w(db->open_lock);
    {
        // From here no ending thread reaches this database.
        OpenDatabases& od = open_databases();
        std::lock_guard<std::mutex> g(od.mu);
        // Closing a handle that is not open is harmless: its generation is 0, which is not in the
        // map, and the rest clears empty members.
        od.by_generation.erase(db->generation.load());
    }
    std::lock_guard<std::mutex> g(db->lock);
    db->generation.store(0);
    // Destroys the connections of all threads, so none may be in a call. A batch not yet ended is
    // rolled back by SQLite as its connection closes. The threads keep their cached entries, but
    // no later open has that generation number.
    db->threads.clear();
    db->first.reset();
    // Search handles do not survive the close; using one afterwards gives ODB_BAD_ARGUMENT.
    db->searches.clear();
}

} // namespace

extern "C" {

uint16_t OdbInitialize(OdbHandle* out) {
    if (!out)
        return ODB_BAD_ARGUMENT;
    *out = nullptr;
    return orvl::boundary::guarded(
        [&]() -> uint16_t {
            *out = new OdbDatabase_();
            return ODB_OK;
        },
        no_memory);
}

uint16_t OdbOpen(OdbHandle db, const char* path, uint32_t flags) {
    if (!db || !path)
        return ODB_BAD_ARGUMENT;
    return orvl::boundary::guarded(
        [&]() -> uint16_t {
            std::lock_guard<std::mutex> w(db->open_lock);
            {
                std::lock_guard<std::mutex> g(db->lock);
                if (db->generation.load() != 0) {
                    db->error = "a database is open on the handle already";
                    return ODB_BAD_ARGUMENT;
                }
                std::string folder = path;
                for (char& c : folder)
                    if (c == '\\')
                        c = '/';
                while (folder.size() > 1 && folder.back() == '/')
                    folder.pop_back();
                uint16_t r = open_database(db, folder, flags);
                if (r != ODB_OK)
                    return r;
            }
            // Known to ending threads before any thread can use it.
            const uint64_t gen = g_next_generation.fetch_add(1);
            {
                OpenDatabases& od = open_databases();
                std::lock_guard<std::mutex> g(od.mu);
                od.by_generation[gen] = db;
            }
            // Last step of the open: from this store on, other threads get connections, so
            // everything they read must be in place before it.
            db->generation.store(gen, std::memory_order_release);
            return ODB_OK;
        },
        no_memory);
}

uint16_t OdbIndexNames(OdbHandle db, uint32_t name_attribute) {
    if (!db)
        return ODB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> w(db->open_lock);
    std::lock_guard<std::mutex> g(db->lock);
    // The number is fixed while a database is open because each connection has it written into its
    // NamedByIndex statement, and OdbFindNamedChildren reads it without a lock.
    if (db->generation.load() != 0)
        return ODB_BAD_ARGUMENT;
    db->name_attribute = name_attribute;
    return ODB_OK;
}

uint16_t OdbClose(OdbHandle db) {
    if (!db)
        return ODB_BAD_ARGUMENT;
    close_database(db);
    return ODB_OK;
}

uint16_t OdbShutdown(OdbHandle db) {
    if (!db)
        return ODB_BAD_ARGUMENT;
    close_database(db);
    // close_database has released the handle's mutexes by the time it returns, so they are not
    // destroyed while held.
    delete db;
    return ODB_OK;
}

uint16_t OdbRead(OdbHandle db, uint32_t object, uint32_t attribute, uint32_t index,
                 uint16_t buffer_size, uint8_t* type, uint16_t* length, void* buffer) {
    if (!db || (!buffer && buffer_size))
        return ODB_BAD_ARGUMENT;
    return with_connection(db, [&](Connection* c) -> uint16_t {
        sqlite3_stmt* st = c->stmt(Connection::Read);
        bind_key(st, object, attribute, index);
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) {
            sqlite3_reset(st);
            return ODB_NOT_FOUND;
        }
        if (rc != SQLITE_ROW) {
            sqlite3_reset(st);
            return orvl::attrbase::failure(rc);
        }
        // The column pointers are valid until the statement is reset, so the value is copied out
        // first. The outputs are written only on success.
        uint8_t t = static_cast<uint8_t>(sqlite3_column_int(st, 0));
        const void* v = sqlite3_column_blob(st, 1);
        int n = sqlite3_column_bytes(st, 1);
        uint16_t copied = static_cast<uint16_t>(n);
        // With a buffer of 64 bytes, a string of 300 gives its first 64 and length 64, while
        // another type of that length gives ODB_TYPE_MISMATCH. OdbWrite takes a 16-bit length, so
        // the size of a value it stored fits in `copied`.
        if (n > buffer_size) {
            if (t != 4) { // only strings may be cut
                sqlite3_reset(st);
                return ODB_TYPE_MISMATCH;
            }
            copied = buffer_size;
        }
        // An empty value may come back as a null pointer, which must not be passed to memcpy.
        if (copied)
            std::memcpy(buffer, v, copied);
        sqlite3_reset(st);
        if (type)
            *type = t;
        if (length)
            *length = copied;
        return ODB_OK;
    });
}

uint16_t OdbWrite(OdbHandle db, uint32_t object, uint32_t attribute, uint32_t index, uint8_t type,
                  uint16_t length, const void* value) {
    if (!db || (!value && length))
        return ODB_BAD_ARGUMENT;
    return with_connection(db, [&](Connection* c) -> uint16_t {
        uint16_t r = ODB_OK;
        // Has to come before the statement, or the first write of a batch would commit by itself.
        if ((r = c->join_batch()) != ODB_OK)
            return r;
        sqlite3_stmt* st = c->stmt(Connection::Write);
        bind_key(st, object, attribute, index);
        sqlite3_bind_int(st, 4, type);
        // An empty value is bound as a blob of length 0. Binding a null pointer would store NULL,
        // which the NOT NULL column refuses.
        if (length)
            sqlite3_bind_blob(st, 5, value, length, SQLITE_STATIC);
        else
            sqlite3_bind_zeroblob(st, 5, 0);
        int rc = sqlite3_step(st);
        sqlite3_reset(st);
        // SQLITE_STATIC made SQLite use the caller's memory without copying it; clearing the
        // binding leaves no pointer to it in the statement.
        sqlite3_clear_bindings(st);
        if (rc != SQLITE_DONE) {
            c->note_failure();
            return orvl::attrbase::failure(rc);
        }
        return ODB_OK;
    });
}

uint16_t OdbDelete(OdbHandle db, uint32_t object, uint32_t attribute, uint32_t index) {
    if (!db)
        return ODB_BAD_ARGUMENT;
    return with_connection(db, [&](Connection* c) -> uint16_t {
        uint16_t r = ODB_OK;
        if ((r = c->join_batch()) != ODB_OK)
            return r;
        sqlite3_stmt* st = c->stmt(Connection::Delete);
        bind_key(st, object, attribute, index);
        int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) {
            c->note_failure();
            return orvl::attrbase::failure(rc);
        }
        // Deleting a value that is not there is no failure of the batch: the caller gets
        // ODB_NOT_FOUND, but the other writes can still be committed.
        return sqlite3_changes(c->db()) > 0 ? ODB_OK : ODB_NOT_FOUND;
    });
}

uint16_t OdbBeginBatch(OdbHandle db) {
    if (!db)
        return ODB_BAD_ARGUMENT;
    return with_connection(db, [&](Connection* c) -> uint16_t {
        // Just counts. The transaction starts with the first write, in join_batch, so a batch that
        // only reads takes no write lock. The depth is kept on the connection and so belongs to
        // this thread.
        if (c->batch_depth++ == 0)
            c->batch_failed = false;
        return ODB_OK;
    });
}

uint16_t OdbEndBatch(OdbHandle db, int commit) {
    if (!db)
        return ODB_BAD_ARGUMENT;
    return with_connection(db, [&](Connection* c) -> uint16_t {
        if (c->batch_depth == 0)
            return ODB_BAD_ARGUMENT;
        // An inner end without commit decides for the whole batch: begin, begin, end(0), end(1)
        // rolls back and the last call returns ODB_IO_ERROR.
        if (!commit)
            c->batch_failed = true;
        if (--c->batch_depth > 0)
            return ODB_OK;
        const bool failed = c->batch_failed;
        c->batch_failed = false;
        if (sqlite3_get_autocommit(c->db()))
            return failed ? uint16_t(ODB_IO_ERROR) : uint16_t(ODB_OK); // nothing was written
        if (failed) {
            sqlite3_exec(c->db(), "ROLLBACK", nullptr, nullptr, nullptr);
            return commit ? uint16_t(ODB_IO_ERROR) : uint16_t(ODB_OK);
        }
        int rc = sqlite3_exec(c->db(), "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            // A failed COMMIT can leave the transaction open. Without the rollback, the thread's
            // later writes would join it instead of committing.
            sqlite3_exec(c->db(), "ROLLBACK", nullptr, nullptr, nullptr);
            return orvl::attrbase::failure(rc);
        }
        return ODB_OK;
    });
}

uint16_t OdbBeginSearch(OdbHandle db, uint32_t object, uint32_t attribute, uint32_t key,
                        uint16_t condition, OdbSearchHandle* out) {
    if (!db || !out)
        return ODB_BAD_ARGUMENT;
    *out = 0;
    Connection::Stmt which;
    switch (condition) {
    case ODB_COND_ALL_VALUES:
        which = Connection::SearchAll;
        break;
    case ODB_COND_ALL_INDEXES:
        which = Connection::SearchAttr;
        break;
    case ODB_COND_INDEX_CLASS:
        which = Connection::SearchClass;
        break;
    default:
        return ODB_BAD_CONDITION;
    }
    return orvl::boundary::guarded(
        [&]() -> uint16_t {
            Search s;
            s.object = object;
            {
                uint16_t r = ODB_OK;
                Connection* c = connection(db, &r);
                if (!c)
                    return r;
                sqlite3_stmt* st = c->stmt(which);
                StatementReset reset{st, false};
                sqlite3_bind_int64(st, 1, object);
                if (which != Connection::SearchAll)
                    sqlite3_bind_int64(st, 2, attribute);
                if (which == Connection::SearchClass) {
                    // The bounds cover every index with the key's top byte: key 0x12345678
                    // searches 0x12000000 to 0x12FFFFFF.
                    sqlite3_bind_int64(st, 3, key & 0xFF000000u);
                    sqlite3_bind_int64(st, 4, (key & 0xFF000000u) | 0x00FFFFFFu);
                }
                int rc;
                while ((rc = sqlite3_step(st)) == SQLITE_ROW)
                    s.matches.push_back({static_cast<uint32_t>(sqlite3_column_int64(st, 0)),
                                         static_cast<uint32_t>(sqlite3_column_int64(st, 1))});
                sqlite3_reset(st);
                // A failure part way drops the rows read so far; no search is registered and *out
                // stays 0.
                if (rc != SQLITE_DONE)
                    return orvl::attrbase::failure(rc);
            }
            // Taken before the matches are moved away. An empty search is stored as well, so its
            // handle can be read and ended like the others.
            bool empty = s.matches.empty();
            std::lock_guard<std::mutex> g(db->lock);
            uint32_t id = db->next_search++;
            // After the counter wraps round, 0 is skipped because it stands for no search.
            if (id == 0)
                id = db->next_search++;
            db->searches.emplace(id, std::move(s));
            *out = id;
            return empty ? ODB_NO_MORE : ODB_OK;
        },
        no_memory);
}

uint16_t OdbHasValues(OdbHandle db, uint32_t object) {
    if (!db)
        return ODB_BAD_ARGUMENT;
    return with_connection(db, [&](Connection* c) -> uint16_t {
        sqlite3_stmt* st = c->stmt(Connection::HasValues);
        sqlite3_bind_int64(st, 1, object);
        const int rc = sqlite3_step(st);
        // A returned row leaves the statement active, which would hold SQLite's read snapshot
        // open, so it is reset before the result is looked at.
        sqlite3_reset(st);
        if (rc == SQLITE_ROW)
            return ODB_OK;
        return rc == SQLITE_DONE ? uint16_t(ODB_NO_MORE) : orvl::attrbase::failure(rc);
    });
}

uint16_t OdbReadSearchResult(OdbHandle db, OdbSearchHandle search, uint32_t* first,
                             uint32_t* attribute, uint32_t* index, uint32_t* r1, uint32_t* r2,
                             uint32_t* r3, uint32_t* r4) {
    if (!db)
        return ODB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> g(db->lock);
    auto it = db->searches.find(search);
    if (it == db->searches.end())
        return ODB_BAD_ARGUMENT;
    Search& s = it->second;
    if (s.next >= s.matches.size())
        return ODB_NO_MORE;
    // The position moves on under the lock, so threads sharing a search each get different
    // matches. At the end of the list the outputs are left untouched.
    const Match& m = s.matches[s.next++];
    for (uint32_t* p : {r1, r2, r3, r4})
        if (p)
            *p = 0;
    if (first)
        *first = s.object;
    if (attribute)
        *attribute = m.attribute;
    if (index)
        *index = m.index;
    return ODB_OK;
}

uint16_t OdbEndSearch(OdbHandle db, OdbSearchHandle search) {
    if (!db)
        return ODB_BAD_ARGUMENT;
    std::lock_guard<std::mutex> g(db->lock);
    // erase gives the number removed, so ending a search twice returns ODB_BAD_ARGUMENT the second
    // time.
    return db->searches.erase(search) ? ODB_OK : ODB_BAD_ARGUMENT;
}

uint16_t OdbFindNamedChildren(OdbHandle db, uint32_t parent, uint32_t list_attribute,
                              uint32_t name_attribute, const void* prefix, uint16_t prefix_length,
                              OdbNamedChildVisitor each, void* context) {
    if (!db || !each || (!prefix && prefix_length))
        return ODB_BAD_ARGUMENT;
    struct Named {
        uint32_t object;
        uint8_t type;
        std::string value;
    };
    return orvl::boundary::guarded(
        [&]() -> uint16_t {
            // The rows are copied and the statement reset before `each` is called, so the visitor
            // can make Odb calls on this thread's connection, even this same search.
            std::vector<Named> found;
            {
                uint16_t r = ODB_OK;
                Connection* c = connection(db, &r);
                if (!c)
                    return r;
                // Through the index: the lowered names from the lowered prefix up
                // to the first text after every name that begins with it.
                const bool indexed =
                    prefix_length && db->name_attribute && name_attribute == db->name_attribute;
                // Declared before `reset` so that they are destroyed after it: the statement
                // points into these strings until its bindings are cleared.
                std::string low, high;
                sqlite3_stmt* st =
                    c->stmt(indexed ? Connection::NamedByIndex : Connection::NamedChildren);
                StatementReset reset{st, true};
                sqlite3_bind_int64(st, 1, parent);
                sqlite3_bind_int64(st, 2, list_attribute);
                if (indexed) {
                    low.assign(static_cast<const char*>(prefix), prefix_length);
                    for (char& ch : low)
                        if (ch >= 'A' && ch <= 'Z')
                            ch = char(ch - 'A' + 'a');
                    // The upper bound is the lowered prefix with its last byte raised by one: "Ab"
                    // searches from "ab" up to, but not including, "ac". A byte of 0xFF can not be
                    // raised, so it is dropped and the byte before it is raised instead.
                    high = low;
                    while (!high.empty() && uint8_t(high.back()) == 0xFF)
                        high.pop_back();
                    sqlite3_bind_text(st, 3, low.data(), int(low.size()), SQLITE_STATIC);
                    if (high.empty()) {
                        // Every text sorts before any blob.
                        sqlite3_bind_zeroblob(st, 4, 0);
                    } else {
                        high.back() = char(uint8_t(high.back()) + 1);
                        sqlite3_bind_text(st, 4, high.data(), int(high.size()), SQLITE_STATIC);
                    }
                } else {
                    // Here ?3 is the name attribute and ?4 and ?5 the prefix and its length; in
                    // the indexed statement ?3 and ?4 are the bounds of the range. The SQL lowers
                    // the prefix itself on this path.
                    sqlite3_bind_int64(st, 3, name_attribute);
                    if (prefix_length)
                        sqlite3_bind_blob(st, 4, prefix, prefix_length, SQLITE_STATIC);
                    else
                        sqlite3_bind_zeroblob(st, 4, 0);
                    sqlite3_bind_int(st, 5, prefix_length);
                }
                int rc;
                while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                    const char* v = static_cast<const char*>(sqlite3_column_blob(st, 2));
                    int n = sqlite3_column_bytes(st, 2);
                    found.push_back({static_cast<uint32_t>(sqlite3_column_int64(st, 0)),
                                     static_cast<uint8_t>(sqlite3_column_int(st, 1)),
                                     std::string(v ? v : "", v ? size_t(n) : 0)});
                }
                sqlite3_reset(st);
                sqlite3_clear_bindings(st);
                if (rc != SQLITE_DONE)
                    return orvl::attrbase::failure(rc);
                // The index yields the rows in name order, while callers are promised object
                // order; the other statement sorts in SQL.
                if (indexed)
                    std::sort(found.begin(), found.end(),
                              [](const Named& a, const Named& b) { return a.object < b.object; });
            }
            // A nonzero return ends the walk early, but the result is still ODB_OK because
            // something matched.
            for (const Named& f : found)
                if (each(context, f.object, f.type, f.value.data(),
                         static_cast<uint16_t>(std::min<size_t>(f.value.size(), 0xFFFF))))
                    break;
            return found.empty() ? ODB_NO_MORE : ODB_OK;
        },
        no_memory);
}

const char* OdbOpenErrorText(OdbHandle db) {
    return db ? db->error.c_str() : "no database handle";
}

} // extern "C"
