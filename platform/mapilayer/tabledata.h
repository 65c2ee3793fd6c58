// Dynamic table data (MAPI's ITableData made by CreateTable) and the views
// it hands out (IMAPITable): rows kept by an index column, each view with
// its own columns, sort order, restriction and cursor, always showing the
// current rows.
#pragma once

#include "mapilayer/objects.h"
#include "mapilayer/props.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvl::mapilayer {

class TableData : public Unknown {
public:
    SCODE QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Replaces the row with the same index value, else appends it.
    SCODE HrModifyRow(const SRow* row);
    // Deletes the row whose index column equals key; MAPI_E_NOT_FOUND.
    SCODE HrDeleteRow(const SPropValue* key);
    // A copy of the row whose index column equals key (MAPI-allocated
    // values, all columns) and its position; MAPI_E_NOT_FOUND.
    SCODE HrQueryRow(const SPropValue* key, SRow** row, ULONG* index);
    // A new view, sorted as given (or in row order).
    SCODE HrGetView(const SSortOrderSet* order, MAPITable** view);

    // The same on owned values.
    void modify_row(Row row);
    // Deletes the row whose index column equals key's value.
    bool delete_row(const Prop& key);
    std::vector<Row> rows() const;
    size_t row_count() const;

    const MemoryRoutines& routines() const { return mem_; }
    ULONG index_tag() const { return index_tag_; }
    const std::vector<ULONG>& columns() const { return columns_; }

private:
    friend SCODE CreateTable(const GUID&, const MemoryRoutines&, ULONG, ULONG, const SPropTagArray*,
                             TableData**);
    friend class TableView;
    TableData(const MemoryRoutines& m, ULONG index_tag, std::vector<ULONG> columns)
        : mem_(m), index_tag_(index_tag), columns_(std::move(columns)) {}
    ~TableData() override = default;
    std::string key_of(const Row& row) const;

    RefCount refs_;
    MemoryRoutines mem_;
    ULONG index_tag_;
    std::vector<ULONG> columns_;
    mutable std::mutex lock_;
    std::vector<Row> rows_;
    std::unordered_map<std::string, size_t> index_; // key -> position in rows_
};

// Makes table data (interface IID_IMAPITableData, type TBLTYPE_DYNAMIC).
SCODE CreateTable(const GUID& iid, const MemoryRoutines& m, ULONG type, ULONG index_tag,
                  const SPropTagArray* columns, TableData** out);

// All rows of a view with the given columns, restriction and sort (each
// optional), at most max rows (0: all).
SCODE HrQueryAllRows(MAPITable* table, const SPropTagArray* columns,
                     const SRestriction* restriction, const SSortOrderSet* order, LONG max,
                     SRowSet** rows);

// A tag array of the given tags, MAPI-allocated.
SCODE make_tag_array(const MemoryRoutines& m, const std::vector<ULONG>& tags, SPropTagArray** out);

// An owned tag list from a tag array (empty for null).
std::vector<ULONG> tags_of(const SPropTagArray* tags);

} // namespace orvl::mapilayer
