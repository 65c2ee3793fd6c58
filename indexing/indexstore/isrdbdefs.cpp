// IsrDbDefs: the database folder, version and data source name, the data
// source registration in the key store, and opening connections.
#include "indexstore/isrdbdefs.h"

#include "osglue/boundary.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "indexstore/wordindex.h"
#include "keystore/keystore.h"
#include "osglue/profile.h"

namespace {

namespace ks = orvl::keystore;

constexpr const char* kOdbcKey = "Software\\ODBC\\ODBC.INI";
constexpr const char* kDriverName = "Orvella Index Database (SQLite)";

// Values worked out once per process and shared by all callers under lock. A false flag or a
// negative version means not yet known. GetDbsDirPath and GetDbsName hand out pointers into dir
// and name, so these strings must stay unchanged once their flag is set; reset_cached_values is
// the exception.
struct Cached {
    std::mutex lock;
    bool have_dir = false;
    std::string dir;
    float version = -1.0f;
    bool have_name = false;
    std::string name;
};

// A function-local static is built at first use, and the language makes that first construction
// safe between threads, so start-up order does not matter.
Cached& cached() {
    static Cached c;
    return c;
}

// The value of KEY= in an ODBC-style connection string ("ODBC;DBQ=...;").
std::string connection_attribute(const std::string& text, const char* key) {
    const size_t klen = std::strlen(key);
    size_t pos = 0;
    // Walks the parts between semicolons. At the last part end is text.size(), so pos becomes one
    // more than that and the loop ends; an empty text gives one empty part, which matches nothing.
    while (pos <= text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(pos, end - pos);
        size_t b = part.find_first_not_of(" \t");
        // The length test comes first so that part[b + klen] exists. With "ODBC;DBQ=/a/index.db;"
        // and key DBQ, the part "ODBC" fails the name comparison; in "DBQ=/a/index.db" b is 0 and
        // klen 3, part[3] is '=', and the text from position 4 is returned. Case is ignored and
        // blanks before the key are skipped, but "DBQ =x" does not match.
        if (b != std::string::npos && part.size() - b > klen &&
            strncasecmp(part.c_str() + b, key, klen) == 0 && part[b + klen] == '=')
            return part.substr(b + klen + 1);
        pos = end + 1;
    }
    return {};
}

// Run in this order by IsrCreateDbs inside one transaction. Each statement can be repeated on a
// finished database without harm. The DELETE has to come before the unique index on DCId, because
// SQLite refuses to build a unique index over duplicate ids.
const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS DOCRECS (DCId INTEGER NOT NULL, DCCrtTime INTEGER NOT NULL "
    "DEFAULT 0, DCCreator INTEGER NOT NULL DEFAULT 0, DCOwner INTEGER NOT NULL DEFAULT 0, DCType "
    "INTEGER NOT NULL DEFAULT 0, DCOcrLnk TEXT NOT NULL DEFAULT '', DCAnotLnk TEXT NOT NULL "
    "DEFAULT '')",
    "CREATE INDEX IF NOT EXISTS DOCRECS_DCId ON DOCRECS (DCId)",
    // One row per document: a database written before the rule keeps the
    // last row of each id.
    "DELETE FROM DOCRECS WHERE rowid NOT IN (SELECT max(rowid) FROM DOCRECS GROUP BY DCId)",
    "CREATE UNIQUE INDEX IF NOT EXISTS DOCRECS_DCId_One ON DOCRECS (DCId)",
    "CREATE INDEX IF NOT EXISTS DOCRECS_DCCreator ON DOCRECS (DCCreator)",
    "CREATE INDEX IF NOT EXISTS DOCRECS_DCOwner ON DOCRECS (DCOwner)",
    "CREATE INDEX IF NOT EXISTS DOCRECS_DCType ON DOCRECS (DCType)",
    "CREATE INDEX IF NOT EXISTS DOCRECS_DCCrtTime ON DOCRECS (DCCrtTime)",
    "CREATE TABLE IF NOT EXISTS KDLINK (KDKID INTEGER NOT NULL, KDDID INTEGER NOT NULL, "
    "UNIQUE (KDKID, KDDID))",
    "CREATE INDEX IF NOT EXISTS KDLINK_KDDID ON KDLINK (KDDID, KDKID)",
    "CREATE TABLE IF NOT EXISTS KEYWORD (Name TEXT NOT NULL COLLATE NOCASE UNIQUE, ID INTEGER "
    "NOT NULL UNIQUE, Location INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS CREATOR (Name TEXT NOT NULL COLLATE NOCASE UNIQUE, ID INTEGER "
    "NOT NULL UNIQUE, Location INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS OWNER (Name TEXT NOT NULL COLLATE NOCASE UNIQUE, ID INTEGER "
    "NOT NULL UNIQUE, Location INTEGER NOT NULL)",
    "INSERT OR IGNORE INTO CREATOR (Name, ID, Location) VALUES ('Unknown', 1, 1)",
    "INSERT OR IGNORE INTO OWNER (Name, ID, Location) VALUES ('Unknown', 1, 1)",
};

} // namespace

namespace orvl::indexstore {
// Pointers obtained earlier from GetDbsDirPath or GetDbsName must not be used after this call,
// since the strings behind them are cleared.
void reset_cached_values() {
    Cached& c = cached();
    std::lock_guard<std::mutex> g(c.lock);
    c.have_dir = false;
    c.dir.clear();
    c.version = -1.0f;
    c.have_name = false;
    c.name.clear();
}
} // namespace orvl::indexstore

const char* IsrDbDefs::GetDbsDirPath() {
    Cached& c = cached();
    std::lock_guard<std::mutex> g(c.lock);
    if (!c.have_dir) {
        const bool formed = orvl::osglue::guarded(
            [&] {
                const std::string root = orvl::osglue::root_directory();
                if (root.empty())
                    return false;
                c.dir = root + "/" + kFolderName;
                return true;
            },
            [] { return false; });
        if (!formed)
            return nullptr;
        // Set only after the path is complete, so a failed attempt leaves the flag false and
        // returns null above.
        c.have_dir = true;
    }
    return c.dir.c_str();
}

float IsrDbDefs::GetVersion() {
    Cached& c = cached();
    std::lock_guard<std::mutex> g(c.lock);
    // Negative marks a version not yet parsed; if the text did not parse, -1 is returned and the
    // next call tries again.
    if (c.version < 0) {
        float v = -1.0f;
        if (std::sscanf(kVersionText, "%f", &v) == 1)
            c.version = v;
    }
    return c.version;
}

const char* IsrDbDefs::GetDbsName() {
    // Fetched before the lock is taken: GetVersion locks the same mutex, which is not recursive,
    // so calling it further down would deadlock.
    const float v = GetVersion();
    Cached& c = cached();
    std::lock_guard<std::mutex> g(c.lock);
    if (!c.have_name) {
        char buf[64];
        // One decimal is printed, so version 1.0 gives "EDMS VER1.0". The same text is the key
        // name under which Register writes and GetDbsHandle reads, so a change here loses sight of
        // existing registrations.
        std::snprintf(buf, sizeof buf, "%s%.1f", kSourcePrefix, double(v));
        c.name = buf;
        c.have_name = true;
    }
    return c.name.c_str();
}

IsrDefs::ISTAT IsrDbDefs::Register(const char* path) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            const std::string name = GetDbsName();
            if (!path || !*path || name.empty())
                return IsrDefs::DATABASE_ACCESS_ERROR;
            const std::string key = std::string(kOdbcKey) + "\\" + name;
            // Three values make up a registration: driver and file under the source's own key,
            // then the name in the list of data sources. The first failure stops the chain, and
            // values already written stay. DBQ is the one that GetDbsHandle and IsrPrepareDbs read
            // back.
            if (ks::set_value(ks::Part::Machine, key, "Driver", ks::Value::string(kDriverName)) !=
                    ks::Status::Ok ||
                ks::set_value(ks::Part::Machine, key, "DBQ", ks::Value::string(path)) !=
                    ks::Status::Ok ||
                ks::set_value(ks::Part::Machine, std::string(kOdbcKey) + "\\ODBC Data Sources",
                              name, ks::Value::string(kDriverName)) != ks::Status::Ok)
                return IsrDefs::DATABASE_ACCESS_ERROR;
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::DATABASE_ACCESS_ERROR; });
}

IsrDefs::ISTAT IsrDbDefs::GetDbsHandle(std::unique_ptr<CDatabase>* out) {
    if (!out)
        return IsrDefs::INTERNAL_ERROR;
    // Cleared first so that each later error return leaves the caller with null; a connection
    // still held in *out is let go here.
    out->reset();
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            std::string file;
            if (ReadProfileInt("EDMS", "Use Registry", 1) != 0) {
                ks::Value v;
                const std::string key = std::string(kOdbcKey) + "\\" + GetDbsName();
                const ks::Status read = ks::get_value(ks::Part::Machine, key, "DBQ", &v);
                // Kept apart from other read failures, so that lack of memory is not reported as a
                // missing registration.
                if (read == ks::Status::NoMemory)
                    return IsrDefs::MEMORY_ALLOCATION_ERROR;
                if (read == ks::Status::Ok && v.type == ks::Type::String)
                    file = v.data;
            } else {
                char text[261] = {};
                ReadProfileStr("EDMS", "DBS Airect Access", text, sizeof text, "");
                file = connection_attribute(text, "DBQ");
            }
            // A missing registration, a DBQ value that is not a string and a connection string
            // without DBQ all arrive here as an empty file name.
            if (file.empty())
                return IsrDefs::INTERNAL_ERROR;
            auto db = std::make_unique<CDatabase>();
            // The connection belongs to the local pointer until it has opened, so a failed open
            // destroys it and *out stays null.
            if (!db->Open(file))
                return IsrDefs::INTERNAL_ERROR;
            *out = std::move(db);
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrDefs::ISTAT IsrDbDefs::ReleaseDbsHandle(std::unique_ptr<CDatabase>* handle) {
    if (handle && *handle) {
        (*handle)->Close();
        handle->reset();
    }
    return IsrDefs::OK_STATUS;
}

void IsrDbDefs::Release(std::string* text) {
    // Swapping with an empty temporary gives up the buffer itself, where clear() would normally
    // keep the capacity.
    if (text)
        std::string().swap(*text);
}

void IsrDbDefs::Release(std::vector<int32_t>* ids) {
    if (ids)
        std::vector<int32_t>().swap(*ids);
}

IsrDefs::ISTAT IsrRegisterDbs(const char* path) {
    return IsrDbDefs::Register(path);
}

void IsrGetDbsName(char* buffer, unsigned length) {
    if (!buffer)
        return;
    const char* name = IsrDbDefs::GetDbsName();
    const size_t n = std::strlen(name);
    // The terminator needs room too: "EDMS VER1.0" has 11 characters, so 12 is the smallest length
    // that receives it. A length of 0 writes nothing at all.
    if (length < n + 1) {
        if (length > 0)
            buffer[0] = '\0';
        return;
    }
    std::memcpy(buffer, name, n + 1);
}

IsrDefs::ISTAT IsrCreateDbs(const char* path) {
    if (!path || !*path)
        return IsrDefs::DATABASE_ACCESS_ERROR;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite may open a write-protected file read-only and still report success, so the mode is
    // asked for separately; 0 means writable.
    bool ok = rc == SQLITE_OK && sqlite3_db_readonly(db, "main") == 0;
    if (ok) {
        // Waits up to 30 seconds for a lock held by another connection before a statement fails as
        // busy.
        sqlite3_busy_timeout(db, 30000);
        // The journal mode has to be set before BEGIN, as SQLite can not switch to WAL inside a
        // transaction. IMMEDIATE takes the write lock at once, so two processes preparing the same
        // file do their schema work one after the other.
        ok = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        // After the first failure ok stays false and the remaining statements and the COMMIT are
        // skipped; the ROLLBACK then undoes the partial schema. If BEGIN itself failed, the
        // ROLLBACK has nothing to undo and its result is ignored.
        for (const char* sql : kSchema)
            ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Also needed after a failed open, which usually still yields a handle; closing a null one
    // does nothing.
    sqlite3_close(db);
    if (!ok)
        return IsrDefs::DATABASE_ACCESS_ERROR;
    // Opening makes the derived word index where it is missing; documents
    // recorded without its rows are indexed from their files.
    return orvl::osglue::guarded(
        [&] {
            CDatabase check;
            if (!check.Open(path) || orvl::indexstore::index_missing_documents(&check) < 0)
                return IsrDefs::DATABASE_ACCESS_ERROR;
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::DATABASE_ACCESS_ERROR; });
}

IsrDefs::ISTAT IsrPrepareDbs(void) {
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            if (ReadProfileInt("EDMS", "Use Registry", 1) == 0)
                return IsrDefs::OK_STATUS;
            std::string file;
            ks::Value v;
            const std::string key = std::string(kOdbcKey) + "\\" + IsrDbDefs::GetDbsName();
            const ks::Status read = ks::get_value(ks::Part::Machine, key, "DBQ", &v);
            // A registration that could not be read for want of memory is not
            // a missing one: it is not replaced by the default database.
            if (read == ks::Status::NoMemory)
                return IsrDefs::DATABASE_ACCESS_ERROR;
            if (read == ks::Status::Ok && v.type == ks::Type::String)
                file = v.data;
            // An existing file keeps its rows; its tables and indexes are brought
            // up to date.
            if (!file.empty() && access(file.c_str(), F_OK) == 0)
                return IsrCreateDbs(file.c_str());
            // A registered path whose file is gone skips this block: the database is made again at
            // that path, and its folder is not created here.
            if (file.empty()) {
                const char* dir = IsrDbDefs::GetDbsDirPath();
                if (!dir)
                    return IsrDefs::DATABASE_ACCESS_ERROR;
                const std::string root = orvl::osglue::root_directory();
                // mkdir makes one level only, so the root comes before the database folder. EEXIST
                // is the normal case on later runs.
                if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
                    return IsrDefs::DATABASE_ACCESS_ERROR;
                if (mkdir(dir, 0700) != 0 && errno != EEXIST)
                    return IsrDefs::DATABASE_ACCESS_ERROR;
                file = std::string(dir) + "/index.db";
            }
            // The file is completed before it is registered, so a failed creation does not leave a
            // new registration behind.
            const IsrDefs::ISTAT st = IsrCreateDbs(file.c_str());
            if (st != IsrDefs::OK_STATUS)
                return st;
            return IsrDbDefs::Register(file.c_str());
        },
        [] { return IsrDefs::DATABASE_ACCESS_ERROR; });
}
