// IsrDBNameList over KEYWORD, CREATOR and OWNER.
#include "indexstore/namelist.h"

#include "osglue/boundary.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "indexstore/isrdbdefs.h"

using orvl::indexstore::Statement;

namespace {

// valid() dereferences the result to recognise an unknown type, so that case must give an empty
// string and not null.
const char* table_name(int32_t type) {
    switch (type) {
    case 0:
        return "KEYWORD";
    case 1:
        return "CREATOR";
    case 2:
        return "OWNER";
    default:
        return "";
    }
}

// The table name comes from the fixed list above; values are bound.
std::string sql(const char* pattern, const char* table) {
    // Just the first %T is replaced. In a pattern without one, find returns npos and replace
    // throws std::out_of_range, so a new query needs its %T.
    std::string s = pattern;
    const size_t at = s.find("%T");
    return s.replace(at, 2, table);
}

// step yields 1 for a row, 0 at the end and a negative value on failure. Rows are gathered in
// locals and handed out after the loop, so a query that breaks off midway leaves the caller's text
// and count as they were. Names "a" and "b" give "a,b" and 2; no rows give an empty text and 0,
// still with OK_STATUS.
IsrDefs::ISTAT join_rows(Statement& s, std::string* text, int32_t* count) {
    std::string joined;
    int32_t n = 0;
    int rc;
    while ((rc = s.step()) == 1) {
        if (n > 0)
            joined += ',';
        joined += s.column_text(0);
        ++n;
    }
    if (rc != 0)
        return IsrDefs::INTERNAL_ERROR;
    if (text)
        *text = std::move(joined);
    if (count)
        *count = n;
    return IsrDefs::OK_STATUS;
}

// Cuts a UTF-8 text to at most n bytes without splitting a character.
size_t cut_length(const std::string& s, size_t n) {
    if (s.size() <= n)
        return s.size();
    // s[n] is the first byte to be dropped; while it is a continuation byte (10xxxxxx), the cut
    // falls inside a character and moves back. "aé" is 61 C3 A9: with n = 2 the byte A9 moves the
    // cut to 1, where C3 starts a character, so "a" remains.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

} // namespace

IsrDBNameList::IsrDBNameList(int32_t table, CDatabase* db)
    : type_(table), table_(table_name(table)), db_(db) {}

IsrDefs::ISTAT IsrDBNameList::GetNameList(int32_t order, std::string* text, int32_t* count,
                                          int32_t start, int32_t maximum) {
    if (text)
        text->clear();
    if (count)
        *count = 0;
    if (!valid())
        return IsrDefs::INTERNAL_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // ID as the second sort key settles equal names or positions, so paging with
            // successive start values follows one order.
            Statement s(db_, sql(order == 0
                                     ? "SELECT Name FROM %T ORDER BY [Name], [ID] LIMIT ? OFFSET ?"
                                     : "SELECT Name FROM %T ORDER BY [Location], [ID] LIMIT ? "
                                       "OFFSET ?",
                                 table_)
                                 .c_str());
            // SQLite takes a negative LIMIT as no limit, so the clamp makes a negative maximum
            // return no rows instead of the whole table.
            s.bind(1, std::max(maximum, 0)).bind(2, std::max(start, 0));
            return join_rows(s, text, count);
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrDefs::ISTAT IsrDBNameList::GetNameList(const char* prefix, std::string* text, int32_t* count,
                                          int32_t start, int32_t maximum) {
    // The literal 0 selects the overload with an order and asks for sorting by name; that call
    // also clears the outputs and checks the table.
    if (!prefix || !*prefix)
        return GetNameList(0, text, count, start, maximum);
    if (text)
        text->clear();
    if (count)
        *count = 0;
    if (!valid())
        return IsrDefs::INTERNAL_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            // Names compare without case (ASCII), so the bounds are taken in
            // lower case: [prefix, prefix with its last byte plus one).
            std::string low = prefix;
            // Lower case matters for the upper bound. For "Z" the bound made from "z" is "{", just
            // above the names in z; made from "Z" it would be "[", which sorts below "z" and would
            // leave the range empty.
            for (char& c : low)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
            std::string high = low;
            // "Inv" becomes the range from "inv" up to but not including "inw". A last byte 0xFF
            // cannot be raised, so it is dropped and the byte before it is raised; a prefix of
            // 0xFF bytes alone leaves high empty, and the query then has no upper bound.
            while (!high.empty() && static_cast<unsigned char>(high.back()) == 0xFF)
                high.pop_back();
            if (!high.empty())
                high.back() = char(static_cast<unsigned char>(high.back()) + 1);
            Statement s(db_, sql(high.empty()
                                     ? "SELECT Name FROM %T WHERE [Name] >= ?1 ORDER BY [Name], "
                                       "[ID] LIMIT ?3 OFFSET ?4"
                                     : "SELECT Name FROM %T WHERE [Name] >= ?1 AND [Name] < ?2 "
                                       "ORDER BY [Name], [ID] LIMIT ?3 OFFSET ?4",
                                 table_)
                                 .c_str());
            s.bind(1, low);
            if (!high.empty())
                s.bind(2, high);
            s.bind(3, std::max(maximum, 0)).bind(4, std::max(start, 0));
            return join_rows(s, text, count);
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

// Add and Rename rely on the three outcomes staying apart: a failed query must not be taken for a
// free name.
int32_t IsrDBNameList::find_id(const std::string& name) {
    Statement s(db_, sql("SELECT ID FROM %T WHERE [Name] = ?", table_).c_str());
    s.bind(1, name);
    const int rc = s.step();
    if (rc < 0)
        return -1;
    return rc == 1 ? int32_t(s.column_int(0)) : 0;
}

// The duplicate check, the choice of id and position, the shifting of rows and the insert form one
// write transaction. Returning false from its body gives it up, and result tells why; it starts as
// INTERNAL_ERROR, so plain failures need not set it.
IsrDefs::ISTAT IsrDBNameList::Add(const char* name, int32_t* newId, int32_t after) {
    if (!valid())
        return IsrDefs::INTERNAL_ERROR;
    if (!name || !*name)
        return IsrDefs::PARAMETER_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            const std::string n = name;
            IsrDefs::ISTAT result = IsrDefs::INTERNAL_ERROR;
            int64_t given = 0;
            const bool committed = db_->WriteTransaction([&]() -> bool {
                const int32_t existing = find_id(n);
                if (existing != 0) {
                    result = existing > 0 ? IsrDefs::PARAMETER_ERROR : IsrDefs::INTERNAL_ERROR;
                    return false;
                }
                // The next id: one above the largest in the table and above any
                // this object gave before; 2 for an empty table. Read inside the
                // writer transaction, so no other adder can take the same id.
                Statement mx(db_, sql("SELECT MAX(ID) FROM %T", table_).c_str());
                if (mx.step() != 1)
                    return false;
                // MAX over an empty table gives one row holding NULL, hence the test: 1 + 1 = 2.
                // If the largest stored id is 7 but this object already gave 9, the new id is 10,
                // so the id of an entry removed since is not given again.
                const int64_t stored = mx.column_null(0) ? 1 : mx.column_int(0);
                given = std::max(stored, largest_id_) + 1;
                // The sum is held in 64 bits, so passing INT32_MAX is noticed here, before the id
                // is narrowed for newId.
                if (given > INT32_MAX)
                    return false;

                struct Row {
                    int64_t id, location;
                };
                std::vector<Row> rows;
                Statement all(
                    db_,
                    sql("SELECT ID, Location FROM %T ORDER BY [Location], [ID]", table_).c_str());
                int rc;
                while ((rc = all.step()) == 1)
                    rows.push_back({all.column_int(0), all.column_int(1)});
                if (rc != 0)
                    return false;

                int64_t position = 1;
                if (!rows.empty()) {
                    // end() stands for appending: it stays so for after = -1, and find_if returns
                    // it for an id no row has.
                    auto it = rows.end();
                    if (after != -1)
                        it = std::find_if(rows.begin(), rows.end(),
                                          [&](const Row& r) { return r.id == after; });
                    if (it == rows.end()) {
                        // At the end: after the largest position.
                        position = rows.back().location + 1;
                    } else {
                        position = it->location + 1;
                        // Rows that sit at position, position + 1, ... move up by
                        // one; the first gap stops the move.
                        int64_t expect = position;
                        // With positions A 1, B 2, C 3, D 5 and after = A's id, the new row takes
                        // 2, B moves to 3 and C to 4; then 4 is expected, D sits at 5, and the
                        // loop stops with D unchanged.
                        for (++it; it != rows.end() && it->location == expect; ++it, ++expect) {
                            Statement up(
                                db_,
                                sql("UPDATE %T SET Location = ? WHERE [ID] = ?", table_).c_str());
                            up.bind(1, it->location + 1).bind(2, it->id);
                            if (!up.run())
                                return false;
                        }
                    }
                }
                Statement ins(
                    db_,
                    sql("INSERT INTO %T (Name, ID, Location) VALUES (?, ?, ?)", table_).c_str());
                ins.bind(1, n).bind(2, given).bind(3, position);
                if (!ins.run())
                    return false;
                result = IsrDefs::OK_STATUS;
                return true;
            });
            // result is set before the commit, so OK_STATUS without committed means that the
            // commit itself failed. largest_id_ and newId are set after this point, so a failed
            // add uses up no id.
            if (!committed)
                return result == IsrDefs::OK_STATUS ? IsrDefs::INTERNAL_ERROR : result;
            largest_id_ = given;
            if (newId)
                *newId = int32_t(given);
            return IsrDefs::OK_STATUS;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrDefs::ISTAT IsrDBNameList::Rename(int32_t id, const char* name) {
    if (!valid())
        return IsrDefs::INTERNAL_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            if (id < 1 || untouchable(id) || !name || !*name)
                return IsrDefs::PARAMETER_ERROR;
            const std::string n = name;
            IsrDefs::ISTAT result = IsrDefs::INTERNAL_ERROR;
            db_->WriteTransaction([&]() -> bool {
                const int32_t holder = find_id(n);
                if (holder < 0)
                    return false;
                // A holder equal to id is the entry itself, which lets a rename change just the
                // case, such as "invoice" to "Invoice".
                if (holder != 0 && holder != id) {
                    result = IsrDefs::PARAMETER_ERROR;
                    return false;
                }
                Statement up(db_, sql("UPDATE %T SET Name = ? WHERE [ID] = ?", table_).c_str());
                up.bind(1, n).bind(2, id);
                if (!up.run())
                    return false;
                if (sqlite3_changes(db_->db()) == 0) {
                    result = IsrDefs::PARAMETER_ERROR;
                    return false;
                }
                result = IsrDefs::OK_STATUS;
                return true;
            });
            return result;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

IsrDefs::ISTAT IsrDBNameList::Remove(int32_t id) {
    if (!valid())
        return IsrDefs::INTERNAL_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            if (id < 1 || untouchable(id))
                return IsrDefs::PARAMETER_ERROR;
            // The links that name the entry go with it, in the same
            // transaction: a removed keyword's links are deleted, and
            // documents of a removed creator or owner get the protected
            // entry, so that no document keeps a dead id.
            const int32_t unknown = (type_ == 1 || type_ == 2) ? unknown_id() : 0;
            IsrDefs::ISTAT st = IsrDefs::OK_STATUS;
            const bool ok = db_->WriteTransaction([&] {
                Statement del(db_, sql("DELETE FROM %T WHERE [ID] = ?", table_).c_str());
                del.bind(1, id);
                if (!del.run())
                    return false;
                // Read before the link statement runs, which would replace the count. Setting st
                // keeps an unknown id apart from a database failure.
                if (sqlite3_changes(db_->db()) == 0) {
                    st = IsrDefs::PARAMETER_ERROR;
                    return false;
                }
                // The statements share their numbering: ?1 is the replacement id and ?2 the
                // removed one. The KEYWORD statement has no ?1, so that bind is skipped. valid()
                // has let through just types 0 to 2, so the last branch is OWNER.
                const char* relink = type_ == 0   ? "DELETE FROM [KDLINK] WHERE [KDKID] = ?2"
                                     : type_ == 1 ? "UPDATE [DOCRECS] SET [DCCreator] = ?1 WHERE "
                                                    "[DCCreator] = ?2"
                                                  : "UPDATE [DOCRECS] SET [DCOwner] = ?1 WHERE "
                                                    "[DCOwner] = ?2";
                Statement links(db_, relink);
                if (type_ != 0)
                    links.bind(1, unknown);
                links.bind(2, id);
                return links.run();
            });
            if (st != IsrDefs::OK_STATUS)
                return st;
            return ok ? IsrDefs::OK_STATUS : IsrDefs::INTERNAL_ERROR;
        },
        [] { return IsrDefs::MEMORY_ALLOCATION_ERROR; });
}

int32_t IsrDBNameList::unknown_id() {
    const int32_t id = find_id(IsrDbDefs::kUnknownName);
    return id > 0 ? id : 0;
}

// Rename and Remove ask this before changing a row. KEYWORD has no protected entry, and a
// protected_id of 0 means that none was found, so it must not match an id of 0.
int IsrDBNameList::untouchable(int32_t id) {
    if (type_ != 1 && type_ != 2)
        return 0;
    const int32_t protected_id = unknown_id();
    return protected_id != 0 && id == protected_id ? 1 : 0;
}

int32_t IsrDBNameList::GetUnknownId() {
    if (!valid())
        return 0;
    return orvl::osglue::guarded([&] { return unknown_id(); }, [] { return kNoMemoryId; });
}

// Unlike GetUnknownId, this answers 0 for KEYWORD even if a keyword has the protected name.
int32_t IsrDBNameList::GetUnTouchableId() {
    return (type_ == 1 || type_ == 2) ? GetUnknownId() : 0;
}

int IsrDBNameList::UnTouchable(int32_t id) {
    if (type_ != 1 && type_ != 2)
        return 0;
    if (!valid())
        return 0;
    // Not known to be free of protection: treated as protected.
    return orvl::osglue::guarded([&] { return untouchable(id); }, [] { return 1; });
}

int32_t IsrDBNameList::GetId(const char* name) {
    if (!name || !*name)
        return 0;
    if (!valid())
        return -1;
    return orvl::osglue::guarded([&]() -> int32_t { return find_id(name); },
                                 [] { return kNoMemoryId; });
}

// A length below 2 has no room for a character beside the terminator and is refused with the
// buffer untouched. Past that check the buffer is emptied, so later failures leave an empty
// string.
IsrDefs::ISTAT IsrDBNameList::GetName(char* buffer, int32_t length, int32_t id) {
    if (!buffer || length < 2)
        return IsrDefs::PARAMETER_ERROR;
    buffer[0] = '\0';
    if (!valid())
        return IsrDefs::INTERNAL_ERROR;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            Statement s(db_, sql("SELECT Name FROM %T WHERE [ID] = ?", table_).c_str());
            s.bind(1, id);
            const int rc = s.step();
            if (rc < 0)
                return IsrDefs::INTERNAL_ERROR;
            if (rc == 0)
                return IsrDefs::PARAMETER_ERROR;
            const std::string name = s.column_text(0);
            const size_t n = cut_length(name, size_t(length) - 1);
            std::memcpy(buffer, name.data(), n);
            buffer[n] = '\0';
            return IsrDefs::OK_STATUS;
        },
        [&] {
            buffer[0] = '\0';
            return IsrDefs::MEMORY_ALLOCATION_ERROR;
        });
}

// GetId reports failures as negative values, so they count as absent here, like a null name.
int IsrDBNameList::Exists(const char* name) {
    return GetId(name) > 0 ? 1 : 0;
}

int IsrDBNameList::Exists(int32_t id) {
    if (!valid())
        return 0;
    return orvl::osglue::guarded(
        [&] {
            Statement s(db_, sql("SELECT 1 FROM %T WHERE [ID] = ?", table_).c_str());
            s.bind(1, id);
            return s.step() == 1 ? 1 : 0;
        },
        [] { return 0; });
}
