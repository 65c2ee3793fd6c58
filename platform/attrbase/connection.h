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

// The statement that makes the name index of an attribute, and the one
// that reads named children through it (for plan checks).
std::string name_index_sql(uint32_t name_attribute);
std::string named_by_index_sql(uint32_t name_attribute);

class Connection {
public:
    enum Stmt {
        Read,
        Write,
        Delete,
        SearchAll,
        SearchAttr,
        SearchClass,
        NamedChildren,
        HasValues,
        NamedByIndex, // only with a name attribute
        StmtCount
    };

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the file (which must exist) read-write and checks that it holds
    // an attribute database; `lay_schema` lays the tables into an empty file
    // and adds the index of `name_attribute` (0: none) where it is missing.
    // On failure `why` says what is wrong.
    static uint16_t open(const std::string& file, bool lay_schema, bool full_check,
                         uint32_t name_attribute, std::unique_ptr<Connection>* out,
                         std::string* why);

    // The statement, ready for binding (every use binds all parameters and
    // resets it afterwards).
    sqlite3_stmt* stmt(Stmt which) { return stmts_[which]; }
    sqlite3* db() const { return db_; }

    // Batches of the owning thread: writes between the outermost begin and
    // its end share one transaction, begun by the first write.
    int batch_depth = 0;
    bool batch_failed = false; // a write of the batch failed
    // Begins the batch's transaction when a batch is open and none is yet.
    uint16_t join_batch();
    // After a failed statement: SQLite may have rolled the transaction back.
    void note_failure();

private:
    Connection() = default;
    uint16_t prepare(std::string* why);
    uint16_t check_schema(bool lay_schema, bool full_check, std::string* why);

    uint32_t name_attribute_ = 0;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmts_[StmtCount] = {};
};

} // namespace orvl::attrbase
