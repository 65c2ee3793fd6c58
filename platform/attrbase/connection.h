// One SQLite connection to the attribute file with its prepared statements.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace orvl::attrbase {

// Maps an SQLite result to an Odb result.
uint16_t map_sqlite(int rc);
// The Odb result of a failed SQLite call (never 0).
uint16_t failure(int rc);

class Connection {
public:
    enum Stmt { Read, Write, Delete, SearchAll, SearchAttr, SearchClass, NamedChildren, StmtCount };

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the file (which must exist) read-write and checks that it holds
    // an attribute database; `lay_schema` lays the tables into an empty file.
    // On failure `why` says what is wrong.
    static uint16_t open(const std::string& file, bool lay_schema, bool full_check,
                         std::unique_ptr<Connection>* out, std::string* why);

    // The statement, ready for binding (every use binds all parameters and
    // resets it afterwards).
    sqlite3_stmt* stmt(Stmt which) { return stmts_[which]; }
    sqlite3* db() const { return db_; }

private:
    Connection() = default;
    uint16_t prepare(std::string* why);
    uint16_t check_schema(bool lay_schema, bool full_check, std::string* why);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmts_[StmtCount] = {};
};

} // namespace orvl::attrbase
