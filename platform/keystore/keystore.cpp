// Key and value operations of the key store.
#include "keystore/keystore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <strings.h>

#include "instance/instance.h"
#include "keystore/keypath.h"
#include "keystore/keystore_db.h"

namespace orvl::keystore {
namespace {

using detail::Connection;

// Every path is walked from this row, and an empty path stands for it. An id of 0 means "no key"
// in the functions below.
constexpr sqlite3_int64 kRootId = 1;

void bind_text(sqlite3_stmt* st, int i, std::string_view s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so s need not outlive the call. The size is
    // passed because a string_view need not end in a NUL.
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Id of the child `name` of `parent`, 0 when there is none.
Status find_child(Connection& c, sqlite3_int64 parent, const std::string& name, sqlite3_int64* id) {
    sqlite3_stmt* st = c.stmt("SELECT id FROM keys WHERE parent = ?1 AND name = ?2");
    if (!st)
        return c.status();
    sqlite3_bind_int64(st, 1, parent);
    bind_text(st, 2, name);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        *id = sqlite3_column_int64(st, 0);
        return Status::Ok;
    }
    // No row is still Ok, with id 0, so that callers can tell an absent child from a database
    // error.
    if (rc == SQLITE_DONE) {
        *id = 0;
        return Status::Ok;
    }
    return c.fail(rc);
}

// Walks down from the root with one lookup for each part: for A and B it finds A below id 1, then
// B below A's id. An empty list gives the root without a query.
Status find_key(Connection& c, const std::vector<std::string>& parts, sqlite3_int64* id) {
    sqlite3_int64 cur = kRootId;
    for (const auto& p : parts) {
        // cur goes in by value as the parent and comes back as the child, ready for the next part.
        Status s = find_child(c, cur, p, &cur);
        if (s != Status::Ok)
            return s;
        if (cur == 0) {
            *id = 0;
            return Status::NotFound;
        }
    }
    *id = cur;
    return Status::Ok;
}

// Follows the same walk as find_key but inserts each part that is absent, so existing keys are
// reused. It writes, and on_key calls it inside a write transaction.
Status make_key(Connection& c, const std::vector<std::string>& parts, sqlite3_int64* id) {
    sqlite3_int64 cur = kRootId;
    for (const auto& p : parts) {
        sqlite3_int64 next = 0;
        Status s = find_child(c, cur, p, &next);
        if (s != Status::Ok)
            return s;
        if (next == 0) {
            sqlite3_stmt* st = c.stmt("INSERT INTO keys(parent, name) VALUES(?1, ?2)");
            if (!st)
                return c.status();
            sqlite3_bind_int64(st, 1, cur);
            bind_text(st, 2, p);
            int rc = sqlite3_step(st);
            if (rc != SQLITE_DONE)
                return c.fail(rc);
            // SQLite keeps this id for each connection, so inserts by other processes do not
            // disturb it. The new row becomes the parent of the next part.
            next = sqlite3_last_insert_rowid(c.db());
        }
        cur = next;
    }
    *id = cur;
    return Status::Ok;
}

Value read_value(sqlite3_stmt* st, int type_col, int data_col) {
    Value v;
    int type = sqlite3_column_int(st, type_col);
    if (type == static_cast<int>(Type::Number)) {
        v.type = Type::Number;
        v.number = sqlite3_column_int64(st, data_col);
        return v;
    }
    // Any stored type other than Number or Binary is read as a String.
    v.type = type == static_cast<int>(Type::Binary) ? Type::Binary : Type::String;
    const void* p = v.type == Type::Binary
                        ? sqlite3_column_blob(st, data_col)
                        : static_cast<const void*>(sqlite3_column_text(st, data_col));
    // Must follow the blob or text call, because fetching the column may convert it and change its
    // length.
    int n = sqlite3_column_bytes(st, data_col);
    // SQLite gives a null pointer for an empty blob, and data then stays empty.
    if (p && n > 0)
        v.data.assign(static_cast<const char*>(p), static_cast<size_t>(n));
    return v;
}

// Comparing C strings is enough, since names with a NUL are refused by split_key and
// check_value_name.
bool less_nocase(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// How an operation reaches its key: found in a read or a write transaction,
// or made (with its missing parents) in a write transaction.
enum class Reach { Read, Write, Make };

// Runs body with the key's id inside one transaction on the part's store;
// a key that is not found (or not made) ends it with that status.
Status on_key(Part part, const std::vector<std::string>& parts, Reach reach,
              const std::function<Status(Connection&, sqlite3_int64)>& body) {
    return detail::with_connection(part, [&](Connection& c) {
        // The lookup and the body share one transaction, so no other process can remove or change
        // the key between them.
        return c.transaction(reach != Reach::Read, [&] {
            sqlite3_int64 id;
            // Reach::Write also uses find_key: a delete must not create the key it is looking for.
            Status t = reach == Reach::Make ? make_key(c, parts, &id) : find_key(c, parts, &id);
            if (t != Status::Ok)
                return t;
            return body(c, id);
        });
    });
}

// Finds or makes a key and does nothing more.
Status reach_key(Part part, std::string_view key, Reach reach) {
    // Behind both create_key and key_exists, where the status of the lookup is the whole answer.
    std::vector<std::string> parts;
    Status s = detail::split_key(key, &parts);
    if (s != Status::Ok)
        return s;
    return on_key(part, parts, reach, [](Connection&, sqlite3_int64) { return Status::Ok; });
}

// Runs body on the key of a value operation, with the key path and the
// value name checked first.
Status on_value_key(Part part, std::string_view key, std::string_view name, Reach reach,
                    const std::function<Status(Connection&, sqlite3_int64)>& body) {
    // Both names are checked before on_key, so a bad one returns without starting a transaction.
    std::vector<std::string> parts;
    Status s = detail::split_key(key, &parts);
    if (s == Status::Ok)
        s = detail::check_value_name(name);
    if (s != Status::Ok)
        return s;
    return on_key(part, parts, reach, body);
}

} // namespace

// An existing key is Ok as well, because make_key inserts just the parts it does not find.
Status create_key(Part part, std::string_view key) noexcept {
    return detail::guarded([&]() -> Status { return reach_key(part, key, Reach::Make); });
}

Status key_exists(Part part, std::string_view key) noexcept {
    return detail::guarded([&]() -> Status { return reach_key(part, key, Reach::Read); });
}

Status delete_key(Part part, std::string_view key) noexcept {
    return detail::guarded([&]() -> Status {
        std::vector<std::string> parts;
        Status s = detail::split_key(key, &parts);
        if (s != Status::Ok)
            return s;
        // Both an empty path and one of backslashes alone split into no parts.
        if (parts.empty())
            return Status::BadArgument; // the root stays
        return on_key(part, parts, Reach::Write, [](Connection& c, sqlite3_int64 id) {
            // Subkeys and values go by the cascading foreign keys.
            sqlite3_stmt* st = c.stmt("DELETE FROM keys WHERE id = ?1");
            if (!st)
                return c.status();
            sqlite3_bind_int64(st, 1, id);
            int rc = sqlite3_step(st);
            return rc == SQLITE_DONE ? Status::Ok : c.fail(rc);
        });
    });
}

// Creates the key and its parents when needed. The key and the value are written in the same
// transaction.
Status set_value(Part part, std::string_view key, std::string_view name,
                 const Value& value) noexcept {
    return detail::guarded([&]() -> Status {
        return on_value_key(part, key, name, Reach::Make, [&](Connection& c, sqlite3_int64 id) {
            // An existing value keeps the spelling of its name.
            sqlite3_stmt* st =
                c.stmt("INSERT INTO key_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                       "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, "
                       "data = excluded.data");
            if (!st)
                return c.status();
            sqlite3_bind_int64(st, 1, id);
            bind_text(st, 2, name);
            // The type is stored beside the data, and read_value picks the column call by it.
            sqlite3_bind_int(st, 3, static_cast<int>(value.type));
            // The 64-bit bind calls take the size as it is, without the cast to int that bind_text
            // makes for names.
            switch (value.type) {
            case Type::Number:
                sqlite3_bind_int64(st, 4, value.number);
                break;
            case Type::Binary:
                sqlite3_bind_blob64(st, 4, value.data.data(), value.data.size(), SQLITE_TRANSIENT);
                break;
            case Type::String:
                sqlite3_bind_text64(st, 4, value.data.data(), value.data.size(), SQLITE_TRANSIENT,
                                    SQLITE_UTF8);
                break;
            }
            int rc = sqlite3_step(st);
            return rc == SQLITE_DONE ? Status::Ok : c.fail(rc);
        });
    });
}

Status get_value(Part part, std::string_view key, std::string_view name, Value* out) noexcept {
    return detail::guarded([&]() -> Status {
        return on_value_key(part, key, name, Reach::Read, [&](Connection& c, sqlite3_int64 id) {
            sqlite3_stmt* st =
                c.stmt("SELECT type, data FROM key_values WHERE key = ?1 AND name = ?2");
            if (!st)
                return c.status();
            sqlite3_bind_int64(st, 1, id);
            bind_text(st, 2, name);
            int rc = sqlite3_step(st);
            // The key exists but has no such value; the caller gets the same status as for a
            // missing key.
            if (rc == SQLITE_DONE)
                return Status::NotFound;
            if (rc != SQLITE_ROW)
                return c.fail(rc);
            // out may be null, which turns the call into a check that the value exists.
            if (out)
                *out = read_value(st, 0, 1);
            // The statement stopped on a row and is not finished yet. The row is copied first,
            // because its columns can not be read after the reset.
            sqlite3_reset(st);
            return Status::Ok;
        });
    });
}

Status delete_value(Part part, std::string_view key, std::string_view name) noexcept {
    return detail::guarded([&]() -> Status {
        return on_value_key(part, key, name, Reach::Write, [&](Connection& c, sqlite3_int64 id) {
            sqlite3_stmt* st = c.stmt("DELETE FROM key_values WHERE key = ?1 AND name = ?2");
            if (!st)
                return c.status();
            sqlite3_bind_int64(st, 1, id);
            bind_text(st, 2, name);
            int rc = sqlite3_step(st);
            if (rc != SQLITE_DONE)
                return c.fail(rc);
            // A DELETE that matches no row also ends with SQLITE_DONE, so the count of changed
            // rows decides. delete_key needs no such test, since on_key has just found its row.
            return sqlite3_changes(c.db()) > 0 ? Status::Ok : Status::NotFound;
        });
    });
}

namespace {

// Runs `sql` with the key's id as ?1, adds what `row` makes of each result
// row to out (cleared first) and sorts out with `less`.
template <class Item, class Row, class Less>
Status list_rows(Part part, std::string_view key, const char* sql, std::vector<Item>* out, Row row,
                 Less less) {
    std::vector<std::string> parts;
    Status s = detail::split_key(key, &parts);
    if (s != Status::Ok)
        return s;
    // Cleared after the path check, so a bad path leaves the caller's list as it was, while a key
    // that is not found leaves it empty.
    out->clear();
    s = on_key(part, parts, Reach::Read, [&](Connection& c, sqlite3_int64 id) {
        sqlite3_stmt* st = c.stmt(sql);
        if (!st)
            return c.status();
        sqlite3_bind_int64(st, 1, id);
        int rc;
        // row must copy what it needs, since the next step invalidates the column pointers.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            out->push_back(row(st));
        return rc == SQLITE_DONE ? Status::Ok : c.fail(rc);
    });
    // Sorts after the transaction has ended, and on failure too, when out may hold the rows read
    // up to then.
    std::sort(out->begin(), out->end(), less);
    return s;
}

// The pointer belongs to SQLite and holds until the next step or reset, so callers build a
// std::string from it at once.
const char* column_text(sqlite3_stmt* st, int column) {
    return reinterpret_cast<const char*>(sqlite3_column_text(st, column));
}

} // namespace

Status list_subkeys(Part part, std::string_view key, std::vector<std::string>* out) noexcept {
    return detail::guarded([&]() -> Status {
        return list_rows(
            part, key, "SELECT name FROM keys WHERE parent = ?1", out,
            [](sqlite3_stmt* st) { return std::string(column_text(st, 0)); }, less_nocase);
    });
}

Status list_values(Part part, std::string_view key,
                   std::vector<std::pair<std::string, Value>>* out) noexcept {
    return detail::guarded([&]() -> Status {
        return list_rows(
            part, key, "SELECT name, type, data FROM key_values WHERE key = ?1", out,
            [](sqlite3_stmt* st) {
                // The column numbers follow the SELECT above: name is 0, type 1 and data 2. A
                // change to its order must be made here too.
                return std::pair<std::string, Value>(column_text(st, 0), read_value(st, 1, 2));
            },
            [](const auto& a, const auto& b) { return less_nocase(a.first, b.first); });
    });
}

namespace detail {

// Machine is one file for the whole instance, while the others carry the user id: for uid 1000
// they are "user-1000.db" in the registry folder and "volatile-1000.db" in the run folder. Asking
// for the path also creates the folder; an empty string means that this failed.
std::string store_path(Part part) {
    const std::string uid = std::to_string(static_cast<unsigned long>(getuid()));
    if (part == Part::Volatile) {
        std::string run = orvl::instance::path(orvl::instance::Folder::Run);
        return run.empty() ? std::string() : run + "/volatile-" + uid + ".db";
    }
    std::string dir = orvl::instance::path(orvl::instance::Folder::Registry);
    if (dir.empty())
        return {};
    if (part == Part::Machine)
        return dir + "/machine.db";
    return dir + "/user-" + uid + ".db";
}

} // namespace detail

// The try covers the whole function, so an exception from building the strings ends as an empty
// path instead of ending the program, as noexcept would have it.
std::string file_path(Part part) noexcept try { return detail::store_path(part); } catch (...) {
    return {};
}

Status secure_files(Part part) noexcept {
    return detail::guarded([&]() -> Status {
        const std::string base = detail::store_path(part);
        if (base.empty())
            return Status::IoError;
        // The machine store stays readable for other users; the two stores of a single user do
        // not.
        const mode_t mode = part == Part::Machine ? 0644 : 0600;
        bool any = false;
        // SQLite keeps "-wal" and "-shm" files beside the database in write-ahead mode. They hold
        // store data too, so they get the same mode.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::string p = base + suffix;
            struct stat st;
            // lstat does not follow a symbolic link, so a link fails the S_ISREG test below
            // instead of passing as its target. A name that can not be examined is skipped.
            if (lstat(p.c_str(), &st) != 0)
                continue;
            // Returns at the first file refused; those handled before it keep their new mode.
            if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
                return Status::Denied;
            if (chmod(p.c_str(), mode) != 0)
                return errno == EPERM ? Status::Denied : Status::IoError;
            any = true;
        }
        // NotFound means that none of the three files was there.
        return any ? Status::Ok : Status::NotFound;
    });
}

void set_busy_timeout_ms(int ms) noexcept {
    detail::set_busy_ms(ms);
}

const char* status_text(Status s) noexcept {
    switch (s) {
    case Status::Ok:
        return "ok";
    case Status::NotFound:
        return "not found";
    case Status::Corrupt:
        return "the key store file is corrupt or not a key store";
    case Status::Busy:
        return "the key store file is locked by another process";
    case Status::IoError:
        return "the key store file can not be opened or written";
    case Status::Denied:
        return "the key store file is not writable by this user";
    case Status::BadArgument:
        return "name too long or not valid";
    case Status::NoMemory:
        return "not enough memory";
    }
    // Reached by a number outside the enum; leaving out a default case lets the compiler warn when
    // a new status has no text.
    return "unknown status";
}

} // namespace orvl::keystore
