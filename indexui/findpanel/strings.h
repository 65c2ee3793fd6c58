// The library's string table: each text under its string number.
#pragma once

#include <QString>

namespace orvl::findpanel {

enum StringId : int {
    IDS_REMOVE_ASK = 1,
    IDS_REFERENCED = 2,
    IDS_SUBMIT_FAILED = 3,
    IDS_CLOSE_UNSUBMITTED = 4,
    IDS_ALREADY_IN_DB = 5,
    IDS_CREATOR = 6,
    IDS_OWNER = 7,
    IDS_KEYWORD = 8,
    IDS_SELECT_SINGLE = 9,
    IDS_SELECT_MULTIPLE = 10,
    IDS_EDIT_LIST = 11,
    IDS_ADD_FAILED = 12,
    IDS_HIT_PERCENT = 13,
    IDS_COL_DOCUMENT = 14,
    IDS_COL_FOLDER = 15,
    IDS_COL_HIT = 16,
    IDS_RECORD_UNREADABLE = 17,
    IDS_COL_REF = 18,
    IDS_COL_ITEM = 19,
    IDS_NO_MATCH = 20,
    IDS_NOT_AUTO_INDEXED = 21,
    IDS_ALREADY_INDEXED = 22,
    IDS_AUTO_INDEXING = 23,
    IDS_SEARCHING = 24,
    IDS_SEARCHING_BLINK = 25,
    IDS_QUERY_EMPTY = 26,
    IDS_SEARCH_RESULT = 27,
    IDS_CHANGE_FAILED = 28,
    IDS_APP_TITLE = 57344,
    IDS_ENTER_DATE = 57345,
    IDS_ENTER_TIME = 57346,
};

// The text of a string number (translated); empty for an unknown number.
QString FpString(int id);

// The display name of a name table: 0 keywords, 1 creators, 2 owners;
// empty for any other number.
QString TableDisplayName(int table);

// Help identifiers of the dialogs.
constexpr int kHelpResults = 64256;
constexpr int kHelpMultiple = 64257;
constexpr int kHelpManual = 64258;
constexpr int kHelpSingle = 64259;
constexpr int kHelpListEdit = 64260;
constexpr int kHelpSearch = 64261;

} // namespace orvl::findpanel
