// The desktop manager's string table: texts by their numbers, translated
// through Qt's translation context "hubview".
#pragma once

#include <QString>

namespace orvl::hubview {

enum StringId : int {
    IDS_APP_TITLE = 2,     // "Orvella Desktop Manager"
    IDS_PRODUCT_SHORT = 4, // "Orvella"
    IDS_EDITION = 5,       // short edition code
    IDS_MUTEX_TITLE = 9,   // the title the single-instance lock is named by
    IDS_PHONE_TIP = 10,
    IDS_ABOUT_PRODUCT = 33009,
    IDS_ABOUT = 33010,
    IDS_TIP_FAX = 32821,
    IDS_TIP_PRINT = 32822,
    IDS_TIP_EXPORT = 32823,
    IDS_TIP_EMAIL = 32824,
    IDS_TIP_VIEW = 32825,
    IDS_CREATE_BAR_ERROR = 40001,
    IDS_EMAIL_NOT_AVAILABLE = 40040,
    IDS_IMPORT_FILTER = 61272,
    IDS_IMPORT_TITLE = 61273,
    IDS_STORE_FAILED = 61289,
    IDS_CONNECTION_LOST = 61327,
    IDS_ACTION_TOOLBAR = 61343,
    IDS_DOCUMENT_TOOLBAR = 61344,
    IDS_LOGIN_FAILED = 61345,
    IDS_USER_RECORD_FAILED = 61346,
    IDS_MAIN_WINDOW_FAILED = 61347,
    IDS_REGISTER_FAILED = 61348,
    IDS_IMPORT_ERROR = 61371,
    IDS_NO_DEVICE = 61372,
    IDS_SERVER_SHUTDOWN = 61382,
    IDS_PELION_SESSION = 61383,
    IDS_TWAIN_IN_USE = 61384,
    IDS_OLE_FAILED = 61392,
    IDS_WRONG_CONTAINER = 61413,
    IDS_PELION_CLOSING = 61416,
    IDS_SCAN_START_FAILED = 61417,
    IDS_COMPANION_START_FAILED = 61418, // "Unable to start the %1 (%2)."
    IDS_MONITOR_NAME = 61419,
    IDS_FAX_MANAGER_NAME = 61420,
    IDS_DELETE_PERMANENT = 7,
    IDS_FOLDER_EXISTS = 10000,
    IDS_DELETE_FOLDER = 40044,
    IDS_FOLDER_STATUS = 61284,
    IDS_RENAME_FOLDER_FAILED = 61314,
    IDS_FROM = 61315,
    IDS_FROM_UNKNOWN = 61316,
    IDS_MERGED = 61373,
    IDS_NAME_TOO_LONG = 61375,
    IDS_DELETE_FOLDER_TREE = 61379,
    IDS_PURGE_FOLDER = 61380,
    IDS_PURGE_FOLDER_TREE = 61381,
    IDS_MOVE_FAILED = 61387,
    IDS_MOVE_ASK = 61388,
    IDS_SAME_FOLDER = 61389,
    IDS_TO_TRASH = 61395,
    IDS_TOO_DEEP = 61396,
    IDS_MOVE_TOO_DEEP = 61398,
    IDS_COPY_FAILED = 61390,
    IDS_COPY_ASK = 61391,
    IDS_COPY_TOO_DEEP = 61397,
    // The Create Folder and Rename dialogs' own messages.
    IDS_CREATE_FOLDER_FAILED = 61430, // "Error Creating Folder"
    IDS_DOCUMENT_EXISTS = 61431,
    IDS_SELECTED = 61403,
    IDS_PAGE_OF = 61402,
    IDS_LAUNCHER_DELETE_ASK = 8,
    IDS_LAUNCHER_TYPE_REFUSED = 118,
    IDS_COPY_DOCUMENT_FAILED = 61385,
    IDS_MOVE_DOCUMENT_FAILED = 61386,
    IDS_THUMBNAIL_FAILED = 61414,
    IDS_NO_MEMORY = 61415,
    IDS_CABINET = 61404,
    IDS_EMPTY_TRASH_ASK = 61276,
    IDS_EXPORT_TITLE = 61274,
    IDS_EXPORT_ERROR = 61370,
};

// The text of string `id`, translated; empty for an unknown number.
QString HvString(int id);

// The text of a client API status (ShowClientError's table).
int HvClientErrorString(unsigned code);

} // namespace orvl::hubview
