// ISRKwUse over KDLINK.
#include "indexstore/kwuse.h"

#include "osglue/boundary.h"

#include <sqlite3.h>

#include <new>

using orvl::indexstore::Statement;

namespace {

sqlite3* handle(CDatabase* db) {
    return db ? db->db() : nullptr;
}

// Shared by GetUsers and GetDocKeywords. The statement must take the key as its one parameter and
// return the ids in its first column; the order of the result is that of the SQL. Both ids and
// count may be null.
IsrDefs::ISTAT list_ids(CDatabase* db, const char* sql, int32_t key, std::vector<int32_t>* ids,
                        int32_t* count) {
    if (count)
        *count = 0;
    return orvl::osglue::guarded(
        [&]() -> IsrDefs::ISTAT {
            std::vector<int32_t> out;
            Statement s(db, sql);
            s.bind(1, key);
            int rc;
            // step() gives 1 for a row and 0 at the end; anything else is a failure. Rows gather
            // in a local array, so a failure midway leaves the caller's *ids as it was.
            while ((rc = s.step()) == 1)
                out.push_back(int32_t(s.column_int(0)));
            if (rc != 0)
                return IsrDefs::INTERNAL_ERROR;
            if (count)
                *count = int32_t(out.size());
            if (ids)
                *ids = std::move(out);
            return IsrDefs::OK_STATUS;
        },
        [&] {
            if (count)
                *count = -1;
            return IsrDefs::INTERNAL_ERROR;
        });
}

} // namespace

ISRKwUse::ISRKwUse(CDatabase* db) : db_(db) {}

IsrDefs::ISTAT ISRKwUse::AddRef(int32_t keywordId, int32_t docId) {
    if (keywordId < 1)
        return IsrDefs::PARAMETER_ERROR;
    // The unique pair index makes the check and the insert one step.
    Statement s(db_, "INSERT OR IGNORE INTO [KDLINK] (KDKID, KDDID) VALUES (?, ?)");
    s.bind(1, keywordId).bind(2, docId);
    if (!s.run())
        return IsrDefs::INTERNAL_ERROR;
    // The insert succeeds even when the pair exists, and the change count tells the cases apart: 1
    // for a new link, 0 for an ignored one. It must be read before another write on this
    // connection replaces it.
    return sqlite3_changes(handle(db_)) == 0 ? IsrDefs::PARAMETER_ERROR : IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT ISRKwUse::RemoveRef(int32_t keywordId, int32_t docId) {
    Statement s(db_, "DELETE FROM [KDLINK] WHERE [KDKID] = ? AND [KDDID] = ?");
    s.bind(1, keywordId).bind(2, docId);
    if (!s.run())
        return IsrDefs::INTERNAL_ERROR;
    // Pairs are unique, so at most one row goes; 0 means there was no such link.
    return sqlite3_changes(handle(db_)) == 0 ? IsrDefs::PARAMETER_ERROR : IsrDefs::OK_STATUS;
}

IsrDefs::ISTAT ISRKwUse::RemoveAllDocRefs(int32_t docId) {
    Statement s(db_, "DELETE FROM [KDLINK] WHERE [KDDID] = ?");
    s.bind(1, docId);
    // No change count is looked at: a document without links is a success, so this can be
    // repeated.
    return s.run() ? IsrDefs::OK_STATUS : IsrDefs::INTERNAL_ERROR;
}

IsrDefs::ISTAT ISRKwUse::RemoveAllKeywordRefs(int32_t keywordId) {
    if (keywordId < 1)
        return IsrDefs::PARAMETER_ERROR;
    Statement s(db_, "DELETE FROM [KDLINK] WHERE [KDKID] = ?");
    s.bind(1, keywordId);
    return s.run() ? IsrDefs::OK_STATUS : IsrDefs::INTERNAL_ERROR;
}

int32_t ISRKwUse::GetUsersCount(int32_t keywordId) {
    if (keywordId < 1)
        return 0;
    Statement s(db_, "SELECT count(*) FROM [KDLINK] WHERE [KDKID] = ?");
    s.bind(1, keywordId);
    // count(*) yields one row even for an unused keyword, so 0 is a real answer and a missing row
    // means failure, told as -1.
    return s.step() == 1 ? int32_t(s.column_int(0)) : -1;
}

IsrDefs::ISTAT ISRKwUse::GetUsers(int32_t keywordId, std::vector<int32_t>* ids, int32_t* count) {
    // A rejected id sets the count to 0 but leaves *ids untouched, so callers should check the
    // status before reading the array.
    if (keywordId < 1) {
        if (count)
            *count = 0;
        return IsrDefs::PARAMETER_ERROR;
    }
    return list_ids(db_, "SELECT KDDID FROM [KDLINK] WHERE [KDKID] = ? ORDER BY [KDDID]", keywordId,
                    ids, count);
}

IsrDefs::ISTAT ISRKwUse::GetDocKeywords(int32_t docId, std::vector<int32_t>* ids, int32_t* count) {
    // Document ids are not range-checked, unlike keyword ids; an unknown one gives an empty list.
    // The index on (KDDID, KDKID) serves both the search and the order.
    return list_ids(db_, "SELECT KDKID FROM [KDLINK] WHERE [KDDID] = ? ORDER BY [KDKID]", docId,
                    ids, count);
}
