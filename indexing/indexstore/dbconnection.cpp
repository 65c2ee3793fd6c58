// The index database connection and its prepared statements over SQLite.
#include "indexstore/dbconnection.h"
#include "indexstore/wordindex.h"

#include "osglue/boundary.h"

#include <cstdio>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

// The largest part of the index database read through a mapping (1 GiB).
#define ORVL_INDEX_MMAP_BYTES "1073741824"

namespace orvl::indexstore {

Statement::Statement(sqlite3* db, const char* sql) {
    if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::Statement(CDatabase* db, const char* sql) {
    if (!db || !db->db())
        return;
    stmt_ = db->take(sql);
    if (stmt_) {
        cache_owner_ = db;
        return;
    }
    if (sqlite3_prepare_v2(db->db(), sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() {
    if (cache_owner_)
        cache_owner_->give_back(stmt_);
    else
        sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, int64_t value) {
    if (stmt_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        bind_failed_ = true;
    return *this;
}

Statement& Statement::bind(int index, const std::string& value) {
    if (stmt_ && sqlite3_bind_text(stmt_, index, value.data(), int(value.size()),
                                   SQLITE_TRANSIENT) != SQLITE_OK)
        bind_failed_ = true;
    return *this;
}

int Statement::step() {
    if (!stmt_ || bind_failed_)
        return -1;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return 1;
    return rc == SQLITE_DONE ? 0 : -1;
}

int64_t Statement::column_int(int col) const {
    return sqlite3_column_int64(stmt_, col);
}

std::string Statement::column_text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, col))) : std::string();
}

ReadTransaction::ReadTransaction(CDatabase* db) {
    sqlite3* h = db ? db->db() : nullptr;
    if (h && sqlite3_get_autocommit(h) &&
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
        db_ = h;
}

ReadTransaction::~ReadTransaction() {
    if (db_ && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Statement::reset() {
    if (stmt_)
        sqlite3_reset(stmt_);
}

std::string_view Statement::column_view(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(stmt_, col))) : std::string_view();
}

bool Statement::column_null(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

WriteScope::WriteScope(sqlite3* db, const char* savepoint) {
    if (!db)
        return;
    // Outside a transaction the write lock is taken at once, so that a read
    // inside can not make the later write fail on a newer snapshot.
    own_ = !savepoint || sqlite3_get_autocommit(db) != 0;
    char begin[64];
    if (own_) {
        std::snprintf(begin, sizeof begin, "BEGIN IMMEDIATE");
    } else {
        std::snprintf(name_, sizeof name_, "%s", savepoint);
        std::snprintf(begin, sizeof begin, "SAVEPOINT %s", name_);
    }
    if (sqlite3_exec(db, begin, nullptr, nullptr, nullptr) == SQLITE_OK)
        db_ = db;
}

WriteScope::~WriteScope() {
    if (db_)
        roll_back();
}

void WriteScope::roll_back() {
    if (own_) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
        char end[96];
        std::snprintf(end, sizeof end, "ROLLBACK TO %s; RELEASE %s", name_, name_);
        sqlite3_exec(db_, end, nullptr, nullptr, nullptr);
    }
    db_ = nullptr;
}

bool WriteScope::commit() {
    if (!db_)
        return false;
    char end[64];
    if (own_)
        std::snprintf(end, sizeof end, "COMMIT");
    else
        std::snprintf(end, sizeof end, "RELEASE %s", name_);
    if (sqlite3_exec(db_, end, nullptr, nullptr, nullptr) != SQLITE_OK) {
        roll_back();
        return false;
    }
    db_ = nullptr;
    return true;
}

bool Statement::run() {
    int rc;
    while ((rc = step()) == 1) {
    }
    return rc == 0;
}

} // namespace orvl::indexstore

using orvl::indexstore::Statement;

namespace {
constexpr int kBusyMs = 30000;

// Whether this process may write the file or folder. The mode bits decide
// for the superuser too, so a file made read-only stays read-only.
bool writable(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (geteuid() == 0)
        return (st.st_mode & 0222) != 0;
    return access(path.c_str(), W_OK) == 0;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
} // namespace

CDatabase::~CDatabase() {
    Close();
}

bool CDatabase::Open(const std::string& path) {
    Close();
    // The database is opened for writing: a read-only file, or a folder
    // where the write-ahead log can not be made, is refused.
    if (!writable(path) || !writable(folder_of(path)))
        return false;
    sqlite3* db = nullptr;
    // No CREATE flag: a missing database file is a failure, not a new file.
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK || sqlite3_db_readonly(db, "main") != 0) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, kBusyMs);
    sqlite3_extended_result_codes(db, 1);
    // The first read shows whether the file is a database at all; every
    // index table must be there.
    bool tables = false;
    {
        Statement check(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                            "name IN ('DOCRECS', 'KDLINK', 'KEYWORD', 'CREATOR', 'OWNER')");
        tables = check.ok() && check.step() == 1 && check.column_int(0) == 5;
    } // the statement is finalised before the connection may be closed
    if (!tables) {
        sqlite3_close(db);
        return false;
    }
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    // Pages are read through a shared mapping of the file: a search that
    // seeks to many rows reads no page with a copy of its own, and every
    // connection shares the system's cache instead of holding its own.
    sqlite3_exec(db, "PRAGMA mmap_size=" ORVL_INDEX_MMAP_BYTES, nullptr, nullptr, nullptr);
    // The derived word index: made where missing, and then filled from the
    // documents' word-list files.
    bool created = false;
    if (!orvl::indexstore::ensure_word_index(db, &created)) {
        sqlite3_close(db);
        return false;
    }
    db_ = db;
    // Closed again unless opened whole, also when memory runs out below.
    struct CloseUnlessOpened {
        CDatabase* db;
        bool opened = false;
        ~CloseUnlessOpened() {
            if (!opened)
                db->Close();
        }
    } guard{this};
    path_ = path;
    if (created && orvl::indexstore::index_missing_documents(this) < 0)
        return false;
    guard.opened = true;
    return true;
}

sqlite3_stmt* CDatabase::take(const char* sql) {
    if (!db_)
        return nullptr;
    return orvl::osglue::guarded(
        [&]() -> sqlite3_stmt* {
            Cached& c = cache_[sql];
            if (c.in_use)
                return nullptr;
            if (!c.stmt && sqlite3_prepare_v2(db_, sql, -1, &c.stmt, nullptr) != SQLITE_OK) {
                sqlite3_finalize(c.stmt);
                c.stmt = nullptr;
                return nullptr;
            }
            c.in_use = true;
            return c.stmt;
        },
        [] { return nullptr; });
}

void CDatabase::give_back(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (auto& [sql, c] : cache_)
        if (c.stmt == stmt) {
            c.in_use = false;
            return;
        }
}

void CDatabase::Close() {
    for (auto& [sql, c] : cache_)
        sqlite3_finalize(c.stmt);
    cache_.clear();
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
    path_.clear();
}

bool CDatabase::WriteTransaction(const std::function<bool()>& fn) {
    orvl::indexstore::WriteScope scope(db_, nullptr);
    return orvl::indexstore::run_in_scope(scope, fn);
}
