// The document cache of the list view: what a row shows, read once per
// load. The column sets of each folder type, the sort key of a column, the
// text of a cell and the sort by a key.
#pragma once

#include "hubview/docmodel.h"

#include <QString>

#include <vector>

namespace orvl::hubview {

// Sort keys: 1 owner, 2 fax number, 3 connection id, 4 name, 5 pages,
// 6 size, 7 creation time, 8 origin (the 1043 text); 0 none.
enum SortKey : int {
    KEY_NONE = 0,
    KEY_OWNER = 1,
    KEY_FAX = 2,
    KEY_CONNECTION = 3,
    KEY_NAME = 4,
    KEY_PAGES = 5,
    KEY_SIZE = 6,
    KEY_CREATED = 7,
    KEY_ORIGIN = 8,
};

struct ListColumn {
    const char* title;
    int width; // in quarters of the average character width
};

// The columns of a folder type (column 0 shows the kind's icon).
const std::vector<ListColumn>& ColumnsOf(int folder_type);
// The sort key of a column.
int ColumnKey(int folder_type, int column);
// The default sort column of a folder type (descending).
int DefaultSortColumn(int folder_type);
// The text of a cell by the column's key; the public folder has its own.
QString CellText(const DocumentEntry& e, int folder_type, int column);
// Sorts by key, ascending (order 0) or descending (1): a selection sort that
// keeps the first entry met among equal values.
void SortEntries(std::vector<const DocumentEntry*>& rows, int key, int order);

} // namespace orvl::hubview
