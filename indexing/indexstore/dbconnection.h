// CDatabase: one connection to the index database (SQLite in WAL mode), with
// the small row-set layer the index classes need: prepared statements with
// bound parameters, stepping through rows and write transactions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

class CDatabase;

namespace orvl::indexstore {

// One prepared statement; parameters are always bound, never spliced. Over a
// CDatabase the statement comes from the connection's cache and is reset
// (not finalised) at the end.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    Statement(CDatabase* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, const std::string& value);
    // 1 a row is ready, 0 done, -1 failure.
    int step();
    int64_t column_int(int col) const;
    std::string column_text(int col) const;
    // The text of a column, valid until the next step.
    std::string_view column_view(int col) const;
    bool column_null(int col) const;
    // Runs to the end; true when it finished without failure.
    bool run();
    // Back to before its first row, keeping the bound values (to bind anew).
    void reset();

private:
    sqlite3_stmt* stmt_ = nullptr;
    CDatabase* cache_owner_ = nullptr;
    bool bind_failed_ = false;
};

// A read transaction for the length of a scope, where the connection is
// not in a transaction already (then the caller's holds): one snapshot for
// its statements, and the locks taken once instead of per statement.
class ReadTransaction {
public:
    explicit ReadTransaction(CDatabase* db);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* db_ = nullptr;
};

// A writer transaction (BEGIN IMMEDIATE) or, with a savepoint name and the
// connection already in the caller's transaction, a savepoint: rolled back
// unless committed, also when the work unwinds because memory ran out, so
// that nothing is left half written.
class WriteScope {
public:
    // savepoint null: always a transaction of its own.
    WriteScope(sqlite3* db, const char* savepoint);
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    bool begun() const { return db_ != nullptr; }
    // Commits the transaction or releases the savepoint; false when that
    // failed (then rolled back).
    bool commit();

private:
    void roll_back();

    sqlite3* db_ = nullptr;
    bool own_ = true;
    char name_[32] = {};
};

// Runs fn in the scope and commits when it answers true. Out of memory
// leaves through the rolled-back scope to the caller's boundary; any other
// exception counts as a failed fn.
template <typename Fn> bool run_in_scope(WriteScope& scope, Fn&& fn) {
    if (!scope.begun())
        return false;
    bool ok = false;
    try {
        ok = fn();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        ok = false;
    }
    return ok && scope.commit();
}

} // namespace orvl::indexstore

// The index database connection handed out by IsrDbDefs::GetDbsHandle and
// given to every index class. Used by one thread at a time.
class CDatabase {
public:
    CDatabase() = default;
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;
    // Opens an existing database file for reading and writing; false when
    // it is missing, read-only, not a database, or lacks the index tables.
    // Running out of memory is passed on (std::bad_alloc), nothing left open.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    ~CDatabase();

    sqlite3* db() const { return db_; }
    const std::string& path() const { return path_; }

    // Runs fn inside one writer transaction (BEGIN IMMEDIATE); commits when
    // it returns true, rolls back otherwise. False when the transaction
    // could not be started or committed, or fn failed. Memory running out
    // in fn rolls back and is passed on (std::bad_alloc).
    bool WriteTransaction(const std::function<bool()>& fn);

private:
    friend class orvl::indexstore::Statement;
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
    };
    // A cached statement for the text, or null when it is in use already or
    // can not be prepared.
    sqlite3_stmt* take(const char* sql);
    void give_back(sqlite3_stmt* stmt);

    sqlite3* db_ = nullptr;
    std::string path_;
    std::unordered_map<std::string, Cached> cache_;
};
