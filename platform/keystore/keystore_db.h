// One SQLite connection to a store file: opening and checking the file,
// cached statements, transactions and the mapping of SQLite errors.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "boundary/boundary.h"
#include "keystore/keystore.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvl::keystore::detail {

class Connection {
public:
    // Opens (creating with `mode` when missing) and checks the store file.
    static Status open(const std::string& path, mode_t mode, int busy_ms,
                       std::unique_ptr<Connection>* out);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A prepared statement for `sql` (a string literal), reset and unbound.
    // Null when it can not be prepared; status() then tells why.
    sqlite3_stmt* stmt(const char* sql);
    Status exec(const char* sql);

    // Runs fn inside a transaction (write: BEGIN IMMEDIATE) and commits when
    // it returns Ok, rolls back otherwise (also when fn throws: the
    // exception becomes its status).
    Status transaction(bool write, const std::function<Status()>& fn);

    // The status of the last failed SQLite call.
    Status status() const { return last_; }
    Status fail(int rc);

    // True while the path still names the file this connection opened.
    bool still_same_file() const;
    pid_t owner_pid() const { return pid_; }
    const std::string& path() const { return path_; }
    sqlite3* db() const { return db_; }

private:
    Connection() = default;
    Status check_schema();

    sqlite3* db_ = nullptr;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    pid_t pid_ = 0;
    Status last_ = Status::Ok;
    std::map<const char*, sqlite3_stmt*> stmts_;
};

Status map_sqlite(int rc);

// The status for the exception being handled (call only inside a catch):
// running out of memory answers NoMemory, a string too long to build
// BadArgument, other failures of the C++ library IoError.
Status current_exception_status() noexcept;

// Runs fn and turns an exception into its status: the boundary of every
// public call, so that nothing throws out of the key store. Running out of
// memory is answered by the platform's boundary, with NoMemory.
template <class Fn> Status guarded(Fn&& fn) noexcept {
    return boundary::guarded(
        [&]() -> Status {
            try {
                return fn();
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
                return current_exception_status();
            }
        },
        [] { return Status::NoMemory; });
}

// Runs fn with the part's cached connection of this process, under a
// process-wide lock. The connection is (re)opened when the instance folder
// changed, the file was replaced, or the process forked.
Status with_connection(Part part, const std::function<Status(Connection&)>& fn);

void set_busy_ms(int ms);

// The part's store file in the current instance; "" when the registry folder
// can not be created. Throws std::bad_alloc when memory runs out.
std::string store_path(Part part);

} // namespace orvl::keystore::detail
