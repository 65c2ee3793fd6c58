// IsrDBNameList: one of the name tables KEYWORD (0), CREATOR (1) and OWNER
// (2): names unique without regard to case, ids from 2 upwards and display
// positions from 1. The "Unknown" row of CREATOR and OWNER is protected.
#pragma once

#include <cstdint>
#include <string>

#include "indexstore/dbconnection.h"
#include "isrdefs/isrdefs.h"

class IsrDBNameList {
public:
    // table: 0 KEYWORD, 1 CREATOR, 2 OWNER; any other value gives a table
    // on which every operation fails with 6.
    IsrDBNameList(int32_t table, CDatabase* db);
    virtual ~IsrDBNameList() = default;

    // The names joined with ",", by name (order 0) or by display position
    // (any other order), skipping `start` rows and taking at most `maximum`;
    // 6 on failure, 11 when memory ran out (no text).
    IsrDefs::ISTAT GetNameList(int32_t order, std::string* text, int32_t* count, int32_t start,
                               int32_t maximum);
    // The same over the names that begin with the prefix (without regard
    // to case), by name; a null or empty prefix lists all names by name.
    IsrDefs::ISTAT GetNameList(const char* prefix, std::string* text, int32_t* count, int32_t start,
                               int32_t maximum);

    // Adds a name after the row with id `after` (-1, or an id no row has:
    // at the end). 4 when the name exists (without regard to case) or is
    // empty; 6 on failure; 11 when memory ran out (nothing added). Id and
    // positions are settled in one writer transaction, so concurrent adders
    // get distinct ids.
    IsrDefs::ISTAT Add(const char* name, int32_t* newId, int32_t after);
    // 4 for an id below 1, the protected row, a name of another row, an
    // unknown id; 6 on failure; 11 when memory ran out (unchanged).
    IsrDefs::ISTAT Rename(int32_t id, const char* name);
    // 4 for an id below 1, the protected row or an unknown id; 6 on failure;
    // 11 when memory ran out (nothing removed).
    virtual IsrDefs::ISTAT Remove(int32_t id);

    // The id of "Unknown", 0 when there is none; kNoMemoryId when memory
    // ran out.
    int32_t GetUnknownId();
    int32_t GetUnTouchableId();
    // 1 for the protected id, and when memory ran out before it was known.
    int UnTouchable(int32_t id);
    // 0 for a null or empty name or a name not in the table; -1 on failure,
    // kNoMemoryId when memory ran out.
    int32_t GetId(const char* name);
    static constexpr int32_t kNoMemoryId = -int32_t(IsrDefs::MEMORY_ALLOCATION_ERROR);
    // Copies the name cut to length - 1 bytes (at a character boundary);
    // an emptied buffer and 11 when memory ran out.
    IsrDefs::ISTAT GetName(char* buffer, int32_t length, int32_t id);
    int Exists(const char* name);
    int Exists(int32_t id);

    const char* TableName() const { return table_; }

private:
    bool valid() const { return *table_ != '\0' && db_ && db_->db(); }
    // Id of the row of that name (exact, without regard to case): 0 none,
    // -1 failure.
    int32_t find_id(const std::string& name);
    // GetUnknownId and UnTouchable, passing running out of memory on.
    int32_t unknown_id();
    int untouchable(int32_t id);

    int32_t type_;
    const char* table_;
    CDatabase* db_;
    int64_t largest_id_ = -1; // the largest id this object has seen or given
};
