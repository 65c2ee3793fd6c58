// CDatabase: one connection to the index database (SQLite in WAL mode), with
// the small row-set layer the index classes need: prepared statements with
// bound parameters, stepping through rows and write transactions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    ~CDatabase();

    sqlite3* db() const { return db_; }
    const std::string& path() const { return path_; }

    // Runs fn inside one writer transaction (BEGIN IMMEDIATE); commits when
    // it returns true, rolls back otherwise. False when the transaction
    // could not be started or committed, or fn failed.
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
