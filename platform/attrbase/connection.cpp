// Attribute file connections: open, schema check and statements.
#include "attrbase/connection.h"

#include "attrbase/attrbase.h"

namespace orvl::attrbase {
namespace {

// "ORVA" in the file header marks an attribute database.
constexpr int kApplicationId = 0x4F525641;
// Must equal the user_version set in kSchema. The static_assert below covers the application id
// alone, so a change here needs the same change there.
constexpr int kSchemaVersion = 1;

const char* const kSchema = R"sql(
CREATE TABLE attr(
  obj   INTEGER NOT NULL,
  attr  INTEGER NOT NULL,
  idx   INTEGER NOT NULL,
  type  INTEGER NOT NULL,
  value BLOB NOT NULL,
  PRIMARY KEY(obj, attr, idx)) WITHOUT ROWID;
PRAGMA application_id=1330796097;
PRAGMA user_version=1;
)sql";
static_assert(kApplicationId == 1330796097);

// The entries are in the order of Connection::Stmt and are looked up by it, so both lists must
// change together. The last slot, NamedByIndex, has no text here; prepare() builds it from the
// attribute number. The ?n numbers are those that odb.cpp binds.
const char* const kSql[Connection::StmtCount] = {
    "SELECT type, value FROM attr WHERE obj=?1 AND attr=?2 AND idx=?3",
    "INSERT INTO attr(obj, attr, idx, type, value) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(obj, attr, idx) DO UPDATE SET type=excluded.type, value=excluded.value",
    "DELETE FROM attr WHERE obj=?1 AND attr=?2 AND idx=?3",
    "SELECT attr, idx FROM attr WHERE obj=?1 ORDER BY attr, idx",
    "SELECT attr, idx FROM attr WHERE obj=?1 AND attr=?2 ORDER BY idx",
    "SELECT attr, idx FROM attr WHERE obj=?1 AND attr=?2 AND idx BETWEEN ?3 AND ?4 ORDER BY idx",
    "SELECT c.idx, n.type, n.value FROM attr c JOIN attr n ON n.obj=c.idx AND n.attr=?3 AND "
    "n.idx=0 WHERE c.obj=?1 AND c.attr=?2 AND lower(substr(n.value, 1, ?5))=lower(?4) "
    "ORDER BY c.idx",
    "SELECT 1 FROM attr WHERE obj=?1 LIMIT 1",
};

} // namespace

// The attribute number is part of the index name, so attribute 7 gets attr_name_7 and another
// attribute gets an index of its own. The expression lower(value) and the WHERE terms must match
// those in named_by_index_sql, or SQLite will not use the index for that query.
std::string name_index_sql(uint32_t name_attribute) {
    std::string n = std::to_string(name_attribute);
    return "CREATE INDEX IF NOT EXISTS attr_name_" + n + " ON attr(lower(value)) WHERE attr=" + n +
           " AND idx=0";
}

// The named children through the name index: a range of the lowered names,
// each checked against the parent's list by its key. The attribute number
// is a literal so the partial index applies; ?3 and ?4 bound the range.
std::string named_by_index_sql(uint32_t name_attribute) {
    std::string n = std::to_string(name_attribute);
    // SQLite keeps the order of a CROSS JOIN: it walks the name range first, then looks each
    // object up in the parent's list by the full primary key. There is no ORDER BY, so the caller
    // has to sort.
    return "SELECT n.obj, n.type, n.value FROM attr n CROSS JOIN attr c WHERE n.attr=" + n +
           " AND n.idx=0 AND lower(n.value)>=?3 AND lower(n.value)<?4 AND c.obj=?1 AND "
           "c.attr=?2 AND c.idx=n.obj";
}

namespace {

std::string describe(sqlite3* db, int rc) {
    std::string s = sqlite3_errstr(rc);
    // The connection's message is more exact, but it describes the latest failed call; it is used
    // only when its code is the one being reported. `db` may be null when the open itself ran out
    // of memory.
    if (db && sqlite3_errcode(db) == rc)
        s = sqlite3_errmsg(db);
    return s;
}

} // namespace

uint16_t map_sqlite(int rc) {
    // The low byte is the primary code; extended codes carry their detail above it. 1032, for
    // example, is 8 + 4 * 256 and maps like SQLITE_READONLY (8).
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ODB_OK;
    case SQLITE_NOMEM:
        return ODB_NO_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return ODB_CORRUPT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return ODB_READ_ONLY;
    default:
        return ODB_IO_ERROR;
    }
}

// For callers that got a code other than the one they needed. SQLITE_DONE where a row was required
// maps to ODB_OK, which must not be returned as a failure, so it becomes ODB_IO_ERROR.
uint16_t failure(int rc) {
    uint16_t r = map_sqlite(rc);
    return r != ODB_OK ? r : uint16_t(ODB_IO_ERROR);
}

Connection::~Connection() {
    // Statements go before the connection they belong to. Slots that were not prepared are null,
    // which sqlite3_finalize accepts.
    for (sqlite3_stmt* st : stmts_)
        sqlite3_finalize(st);
    if (db_)
        sqlite3_close_v2(db_);
}

uint16_t Connection::open(const std::string& file, bool lay_schema, bool full_check,
                          uint32_t name_attribute, std::unique_ptr<Connection>* out,
                          std::string* why) {
    // From here the unique_ptr owns the half-open connection, so every early return closes it,
    // including when sqlite3_open_v2 fails but still hands back a handle.
    std::unique_ptr<Connection> c(new Connection());
    c->name_attribute_ = name_attribute;
    // Without SQLITE_OPEN_CREATE a missing file is an error. NOMUTEX leaves out SQLite's own
    // locking of the connection, so two threads must not use one Connection at the same time.
    int rc = sqlite3_open_v2(file.c_str(), &c->db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        *why = describe(c->db_, rc);
        return failure(rc);
    }
    sqlite3_extended_result_codes(c->db_, 1);
    sqlite3_busy_timeout(c->db_, 60000);
    // SQLite may fall back to a read-only open without reporting an error, so this is asked
    // separately.
    if (sqlite3_db_readonly(c->db_, "main") == 1) {
        *why = "the database file can not be written";
        return ODB_READ_ONLY;
    }
    uint16_t r = c->check_schema(lay_schema, full_check, why);
    if (r != ODB_OK)
        return r;
    // The first connection gives a file without the name index its index
    // (once; later opens find it there).
    if (lay_schema && name_attribute &&
        (rc = sqlite3_exec(c->db_, name_index_sql(name_attribute).c_str(), nullptr, nullptr,
                           nullptr)) != SQLITE_OK) {
        *why = describe(c->db_, rc);
        return failure(rc);
    }
    // The statements name the attr table, so they can be prepared only after check_schema has
    // found or laid it.
    if ((r = c->prepare(why)) != ODB_OK)
        return r;
    *out = std::move(c);
    return ODB_OK;
}

uint16_t Connection::check_schema(bool lay_schema, bool full_check, std::string* why) {
    auto read_int = [this, why](const char* sql, int* v) -> uint16_t {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                *v = sqlite3_column_int(st, 0);
                rc = SQLITE_OK;
            }
        }
        if (rc != SQLITE_OK)
            *why = describe(db_, rc);
        sqlite3_finalize(st);
        return map_sqlite(rc);
    };
    auto exec = [this, why](const char* sql) -> uint16_t {
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            *why = describe(db_, rc);
        return map_sqlite(rc);
    };
    int version = 0, app = 0, tables = 0;
    uint16_t r;
    // Reading the header fails with NOTADB on a file that is not a database.
    if ((r = read_int("PRAGMA user_version", &version)) != ODB_OK ||
        (r = read_int("PRAGMA application_id", &app)) != ODB_OK ||
        (r = read_int("SELECT count(*) FROM sqlite_master", &tables)) != ODB_OK)
        return r;
    if (version == 0 && app == 0 && tables == 0) {
        // An empty file: ours, made by a start that did not finish.
        if (!lay_schema) {
            *why = "the database file holds no attribute database";
            return ODB_CORRUPT;
        }
        // The journal mode can not be changed inside a transaction, so this comes before BEGIN.
        if ((r = exec("PRAGMA journal_mode=WAL")) != ODB_OK)
            return r;
        // Two processes may both find the file empty. The write lock is taken before counting
        // again, so the second one waits, then sees the table and skips kSchema.
        if ((r = exec("BEGIN IMMEDIATE")) != ODB_OK)
            return r;
        r = read_int("SELECT count(*) FROM sqlite_master", &tables);
        if (r == ODB_OK && tables == 0)
            r = exec(kSchema);
        if (r != ODB_OK) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return r;
        }
        if ((r = exec("COMMIT")) != ODB_OK)
            return r;
        // The marks may have been written just now by this connection or by another process; they
        // are read again so the check below covers both cases.
        if ((r = read_int("PRAGMA user_version", &version)) != ODB_OK ||
            (r = read_int("PRAGMA application_id", &app)) != ODB_OK)
            return r;
    }
    if (version != kSchemaVersion || app != kApplicationId) {
        *why = "the file is not an attribute database of this version";
        return ODB_CORRUPT;
    }
    if (full_check) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &st, nullptr);
        std::string result;
        // quick_check gives the single row "ok" for a sound file and otherwise describes a problem
        // in each row; the first row is enough to decide.
        if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            result = t ? reinterpret_cast<const char*>(t) : "";
            rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK)
            *why = describe(db_, rc);
        sqlite3_finalize(st);
        if (rc != SQLITE_OK)
            return failure(rc) == ODB_IO_ERROR ? uint16_t(ODB_CORRUPT) : failure(rc);
        if (result != "ok") {
            *why = "integrity check: " + result;
            return ODB_CORRUPT;
        }
    }
    // WAL mode is stored in the file, but synchronous is a setting of the connection, so it has to
    // be set on each open.
    if ((r = exec("PRAGMA journal_mode=WAL")) != ODB_OK)
        return r;
    // WAL with NORMAL syncing: a killed process loses no committed write.
    return exec("PRAGMA synchronous=NORMAL");
}

uint16_t Connection::join_batch() {
    // Outside a batch the write commits by itself. With autocommit off, an earlier write of the
    // batch has already begun the transaction.
    if (batch_depth == 0 || !sqlite3_get_autocommit(db_))
        return ODB_OK;
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not in
    // the middle of the batch.
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        batch_failed = true;
        return failure(rc);
    }
    return ODB_OK;
}

void Connection::note_failure() {
    // If SQLite has rolled the transaction back, the next write of the batch begins a new one.
    // This flag makes OdbEndBatch roll that back too, so half a batch is not committed.
    if (batch_depth > 0)
        batch_failed = true;
}

uint16_t Connection::prepare(std::string* why) {
    // Without a name attribute the NamedByIndex slot stays null; OdbFindNamedChildren asks for it
    // only when the attribute is set.
    const std::string by_index = name_attribute_ ? named_by_index_sql(name_attribute_) : "";
    for (int i = 0; i < StmtCount; ++i) {
        const char* sql = i == NamedByIndex ? by_index.c_str() : kSql[i];
        if (!*sql)
            continue;
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmts_[i], nullptr);
        if (rc != SQLITE_OK) {
            *why = describe(db_, rc);
            return failure(rc);
        }
    }
    return ODB_OK;
}

} // namespace orvl::attrbase
