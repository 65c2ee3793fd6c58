// Store file connections: open, schema check, statement cache, transactions.
#include "keystore/keystore_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <stdexcept>

namespace orvl::keystore::detail {
namespace {

// "ORVK" in the file header marks a key store.
constexpr int kApplicationId = 0x4F52564B;
constexpr int kSchemaVersion = 1;

// The row with id 1 is the root of the tree, the one key without a parent. UNIQUE with NOCASE
// makes "Foo" and "foo" the same child of one parent, but SQLite counts NULLs as distinct, so it
// would not stop a second root. The data column has no declared type, so a value is stored as it
// was bound.
const char* const kSchema = R"sql(
CREATE TABLE keys(
  id     INTEGER PRIMARY KEY,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name   TEXT NOT NULL COLLATE NOCASE,
  UNIQUE(parent, name));
CREATE TABLE key_values(
  key  INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  data,
  PRIMARY KEY(key, name)) WITHOUT ROWID;
INSERT INTO keys(id, parent, name) VALUES(1, NULL, '');
)sql";

// Atomic because set_busy_ms stores it without taking g_lock.
std::atomic<int> g_busy_ms{5000};

} // namespace

// Works for plain and extended codes, since the low byte of an extended code is its primary code:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
Status map_sqlite(int rc) {
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return Status::Ok;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Status::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
        return Status::Corrupt;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return Status::Denied;
    case SQLITE_NOMEM:
        return Status::NoMemory;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISUSE:
        return Status::BadArgument;
    default:
        return Status::IoError;
    }
}

Status current_exception_status() noexcept {
    try {
        // Rethrows the exception in flight so that the handlers below can sort it by type; with
        // none in flight this would end the process.
        throw;
    } catch (const std::bad_alloc&) {
        return Status::NoMemory;
    } catch (const std::length_error&) {
        return Status::BadArgument;
    } catch (...) {
        return Status::IoError;
    }
}

Status Connection::fail(int rc) {
    last_ = map_sqlite(rc);
    // A code that is no error can still be a failure for the caller, such as SQLITE_DONE where
    // read_int needs a row. It must not come back as Ok.
    if (last_ == Status::Ok)
        last_ = Status::IoError;
    return last_;
}

Status Connection::open(const std::string& path, mode_t mode, int busy_ms,
                        std::unique_ptr<Connection>* out) {
    out->reset();
    if (path.empty())
        return Status::IoError;
    // Create the file ourselves so that it gets its mode from the start.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
        // The umask may have cut bits from the mode given to open: with 077, 0644 would become
        // 0600. A file that already existed keeps the mode it has.
        fchmod(fd, mode);
        ::close(fd);
    } else if (errno != EEXIST) {
        return errno == EACCES ? Status::Denied : Status::IoError;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return Status::IoError;
    if (!S_ISREG(st.st_mode))
        return Status::IoError;

    // Held by the pointer from here on, so that each early return below closes the handle; SQLite
    // may hand one out even when opening fails.
    std::unique_ptr<Connection> c(new Connection());
    c->path_ = path;
    c->dev_ = st.st_dev;
    c->ino_ = st.st_ino;
    c->pid_ = getpid();
    // Without SQLITE_OPEN_CREATE a file removed since the step above gives an error instead of a
    // new one with SQLite's own mode. NOMUTEX leaves locking to the caller; with_connection does
    // it with g_lock.
    int rc = sqlite3_open_v2(path.c_str(), &c->db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        Status s = (rc & 0xff) == SQLITE_CANTOPEN && access(path.c_str(), W_OK) != 0
                       ? Status::Denied
                       : map_sqlite(rc);
        return s == Status::Ok ? Status::IoError : s;
    }
    sqlite3_extended_result_codes(c->db_, 1);
    // Set before check_schema, which may itself have to wait for another process's lock.
    sqlite3_busy_timeout(c->db_, busy_ms);
    Status s = c->check_schema();
    if (s != Status::Ok)
        return s;
    *out = std::move(c);
    return Status::Ok;
}

Connection::~Connection() {
    for (auto& [sql, st] : stmts_)
        sqlite3_finalize(st);
    if (db_)
        sqlite3_close_v2(db_);
}

Status Connection::check_schema() {
    // Reading the header fails with NOTADB on a file that is not a database.
    auto read_int = [this](const char* sql, int* v) -> Status {
        sqlite3_stmt* st = stmt(sql);
        if (!st)
            return last_;
        int rc = sqlite3_step(st);
        if (rc != SQLITE_ROW)
            return fail(rc);
        *v = sqlite3_column_int(st, 0);
        sqlite3_reset(st);
        return Status::Ok;
    };
    // SQLite keeps this setting per connection and ignores it inside a transaction. The ON DELETE
    // CASCADE clauses depend on it: without it, deleting a key would leave its subkeys and values
    // behind.
    Status s = exec("PRAGMA foreign_keys=ON");
    if (s != Status::Ok)
        return s;
    int version = 0, app = 0;
    if ((s = read_int("PRAGMA user_version", &version)) != Status::Ok)
        return s;
    if ((s = read_int("PRAGMA application_id", &app)) != Status::Ok)
        return s;
    if (version == 0) {
        // A new, empty file: lay down the schema once (another process may
        // race us; the second one finds the version set inside its write).
        if ((s = exec("PRAGMA journal_mode=WAL")) != Status::Ok)
            return s;
        // BEGIN IMMEDIATE takes the write lock before the version is read again, so two processes
        // can not both find 0 and create the tables. The version is written in the same
        // transaction, so a failure part way leaves it at 0.
        return transaction(true, [&]() -> Status {
            Status t = read_int("PRAGMA user_version", &version);
            if (t != Status::Ok || version != 0)
                return t;
            int tables = 0;
            t = read_int("SELECT count(*) FROM sqlite_master", &tables);
            if (t != Status::Ok)
                return t;
            if (tables != 0)
                return last_ = Status::Corrupt; // some other database
            if ((t = exec(kSchema)) != Status::Ok)
                return t;
            if ((t = exec("PRAGMA application_id=1330796107")) != Status::Ok)
                return t;
            static_assert(kApplicationId == 1330796107);
            return exec("PRAGMA user_version=1");
        });
    }
    if (version != kSchemaVersion || app != kApplicationId)
        return last_ = Status::Corrupt;
    return exec("PRAGMA journal_mode=WAL");
}

// The cache compares the address of sql, not its text, so the string must stay in place and
// unchanged as long as the connection. The map owns the statement: callers must not finalize it,
// and asking for the same one again restarts it.
sqlite3_stmt* Connection::stmt(const char* sql) {
    auto it = stmts_.find(sql);
    if (it != stmts_.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc);
        return nullptr;
    }
    try {
        stmts_.emplace(sql, st);
    } catch (...) {
        // The map did not take the statement, so the destructor would not find it.
        sqlite3_finalize(st);
        last_ = current_exception_status();
        return nullptr;
    }
    return st;
}

Status Connection::exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? Status::Ok : fail(rc);
}

// Not to be nested: SQLite refuses a BEGIN inside an open transaction.
Status Connection::transaction(bool write, const std::function<Status()>& fn) {
    Status s = exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (s != Status::Ok)
        return s;
    try {
        s = fn();
    } catch (...) {
        s = current_exception_status();
    }
    // A statement left stepping would keep this snapshot open past COMMIT.
    for (auto& [sql, st] : stmts_)
        sqlite3_reset(st);
    if (s == Status::Ok || s == Status::NotFound) {
        // NotFound is an answer, not a failure: keep what was done before it.
        Status c = exec("COMMIT");
        if (c == Status::Ok)
            return s;
        // A COMMIT that fails, for instance with Busy, can leave the transaction open, so it goes
        // on to the rollback.
        s = c;
    }
    // Called directly and not through exec, so that an error here does not replace last_. SQLite
    // may already have rolled back by itself, and then this fails harmlessly.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return s;
}

bool Connection::still_same_file() const {
    struct stat st;
    return stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

void set_busy_ms(int ms) {
    g_busy_ms = ms < 0 ? 0 : ms;
}

namespace {

std::mutex g_lock;
// Indexed by the value of Part: Machine 0, User 1, Volatile 2. A new part needs a larger array.
// Guarded by g_lock.
std::unique_ptr<Connection> g_conn[3];

mode_t part_mode(Part part) {
    return part == Part::Machine ? 0644 : 0600;
}

} // namespace

// fn runs with g_lock held, and the lock is not recursive, so fn must not call with_connection
// again, not even for another part.
Status with_connection(Part part, const std::function<Status(Connection&)>& fn) {
    std::lock_guard<std::mutex> lock(g_lock);
    std::unique_ptr<Connection>& slot = g_conn[static_cast<int>(part)];
    const std::string path = store_path(part);
    if (slot) {
        if (slot->owner_pid() != getpid()) {
            // Inherited across fork: SQLite must not touch it here.
            (void)slot.release();
        } else if (slot->path() != path || !slot->still_same_file()) {
            slot.reset();
        }
    }
    if (!slot) {
        Status s = Connection::open(path, part_mode(part), g_busy_ms.load(), &slot);
        if (s != Status::Ok)
            return s;
    }
    // The time-out may have changed since the connection was opened.
    sqlite3_busy_timeout(slot->db(), g_busy_ms.load());
    Status s = fn(*slot);
    if (s == Status::Corrupt || s == Status::IoError)
        slot.reset(); // open afresh next time
    return s;
}

} // namespace orvl::keystore::detail
