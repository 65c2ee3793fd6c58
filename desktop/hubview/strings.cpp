// The desktop manager's string table.
#include "hubview/strings.h"

#include "dsalogin/clienterrors.h"

#include <QCoreApplication>

#include <iterator>

namespace orvl::hubview {

namespace {

// One row of the table: a number and its English source text. It holds only an int and a pointer
// to a literal, so the rows are constant data that need no Qt object to exist. Translation has to
// wait until HvString is called, because a text translated while the table was being set up would
// miss any translator installed later in main.
struct Entry {
    // Kept as int rather than StringId because the table also has rows with bare numbers, 10100 to
    // 10111, that the enum does not name; the enum's own values convert to int by themselves. A
    // number should stand in one row only: HvString stops at the first match, so a second row with
    // the same number would never be reached.
    int id;
    // The untranslated source text, a literal that lives as long as the program and is not freed.
    // It is also the key by which Qt finds the translation, so changing even a space or a spelling
    // here detaches the existing translations of that text, and the new English wording is shown
    // until they are updated. Markers such as %1 and %2 stay in the text for the caller to fill
    // in, and a translation has to keep them.
    const char* text;
};

// QT_TRANSLATE_NOOP only marks a literal for Qt's text extraction and leaves it unchanged; its
// context "hubview" must match the one HvString passes, or no translation is found. Rows may stand
// in any order. Adjacent literals join into one source text, so the space at a break belongs to
// the key. Rows with equal texts share one translation, as 2, 9 and 33009 do. Line breaks and
// separators are part of the text too: the import filter is a run of label and pattern pairs split
// by "|" and closed by "||", which a translation has to preserve.
const Entry kStrings[] = {
    {IDS_APP_TITLE, QT_TRANSLATE_NOOP("hubview", "Orvella Desktop Manager")},
    {IDS_PRODUCT_SHORT, QT_TRANSLATE_NOOP("hubview", "Orvella")},
    {IDS_EDITION, QT_TRANSLATE_NOOP("hubview", "LX")},
    {IDS_MUTEX_TITLE, QT_TRANSLATE_NOOP("hubview", "Orvella Desktop Manager")},
    {IDS_PHONE_TIP, QT_TRANSLATE_NOOP("hubview", "Phone")},
    {IDS_ABOUT_PRODUCT, QT_TRANSLATE_NOOP("hubview", "Orvella Desktop Manager")},
    {IDS_ABOUT, QT_TRANSLATE_NOOP("hubview", "About")},
    {IDS_TIP_FAX, QT_TRANSLATE_NOOP("hubview", "Fax")},
    {IDS_TIP_PRINT, QT_TRANSLATE_NOOP("hubview", "Print")},
    {IDS_TIP_EXPORT, QT_TRANSLATE_NOOP("hubview", "Export")},
    {IDS_TIP_EMAIL, QT_TRANSLATE_NOOP("hubview", "Email")},
    {IDS_TIP_VIEW, QT_TRANSLATE_NOOP("hubview", "View")},
    {IDS_CREATE_BAR_ERROR, QT_TRANSLATE_NOOP("hubview", "Create Bottom Container Bar Error")},
    {IDS_EMAIL_NOT_AVAILABLE, QT_TRANSLATE_NOOP("hubview", "Email is not available")},
    {IDS_IMPORT_FILTER,
     QT_TRANSLATE_NOOP("hubview", "Bitmap (*.bmp)|*.bmp|Flash Pix (*.fpx)|*.fpx|JPEG (*.jpg)|*.jpg|"
                                  "PCX (*.pcx)|*.pcx|TIFF (*.tif)|*.tif|All Files (*.*)|*.*||")},
    {IDS_IMPORT_TITLE, QT_TRANSLATE_NOOP("hubview", "Orvella Import File")},
    {IDS_STORE_FAILED,
     QT_TRANSLATE_NOOP("hubview", "Unable to initialise your document store\rIf problem persists, "
                                  "please consult the documentation.\rTerminating Orvella Desktop "
                                  "Manager.")},
    {IDS_CONNECTION_LOST,
     QT_TRANSLATE_NOOP("hubview", "Orvella Server connection has been lost.\nShutting down the "
                                  "Orvella Desktop Manager.")},
    {IDS_ACTION_TOOLBAR, QT_TRANSLATE_NOOP("hubview", "Action Toolbar")},
    {IDS_DOCUMENT_TOOLBAR, QT_TRANSLATE_NOOP("hubview", "Document Toolbar")},
    {IDS_LOGIN_FAILED,
     QT_TRANSLATE_NOOP("hubview",
                       "Unable to establish connection with the Orvella Server.\nShutting down the "
                       "Manager Application.\nPlease make sure Orvella Status Monitor is running "
                       "before launching KEL.\nIf problem persists, please consult the "
                       "documentation.")},
    {IDS_USER_RECORD_FAILED,
     QT_TRANSLATE_NOOP("hubview", "Unable to retreive user priviledges from the Orvella Server.\n"
                                  "Shutting down the Manager Application.\nIf problem persists, "
                                  "please consult the documentation.")},
    {IDS_MAIN_WINDOW_FAILED,
     QT_TRANSLATE_NOOP("hubview", "Unable to create \"Manager\" main window.\nTry closing some "
                                  "applications to free resources.\nShutting down the Manager "
                                  "Application.")},
    {IDS_REGISTER_FAILED,
     QT_TRANSLATE_NOOP("hubview", "Unable to register notification events with the Orvella "
                                  "Server.\nShutting down the Manager Application.\nIf the problem "
                                  "persists contact, please consult the documentation.")},
    {IDS_IMPORT_ERROR, QT_TRANSLATE_NOOP("hubview", "Error Importing File")},
    {IDS_NO_DEVICE, QT_TRANSLATE_NOOP("hubview", "No Orvella device was detected.\nCheck if device "
                                                 "is turned on and connected.")},
    {IDS_SERVER_SHUTDOWN,
     QT_TRANSLATE_NOOP("hubview", "Server shutdown is in process. Please close the application.")},
    {IDS_PELION_SESSION,
     QT_TRANSLATE_NOOP("hubview", "TWAIN scan data source Pelion is still opened.\nPlease close "
                                  "Pelion first and then close Orvella Desktop Manager.")},
    {IDS_TWAIN_IN_USE,
     QT_TRANSLATE_NOOP("hubview", "Default TWAIN data source is already opened "
                                  "and in use.\n Please close it and try again.")},
    {IDS_OLE_FAILED, QT_TRANSLATE_NOOP("hubview", "AfxOleInit failed")},
    {IDS_WRONG_CONTAINER, QT_TRANSLATE_NOOP("hubview", "Wrong Container Index!")},
    {IDS_PELION_CLOSING,
     QT_TRANSLATE_NOOP("hubview", "TWAIN scan data source Pelion is still open.\nPlease close "
                                  "Pelion and then click OK to close Orvella Desktop Manager.")},
    {IDS_SCAN_START_FAILED,
     QT_TRANSLATE_NOOP("hubview", "Unable to load the scanner process acquirehelper.exe. \nPlease "
                                  "check the Orvella installation, and verify that there is enough "
                                  "memory to load this application.")},
    {IDS_COMPANION_START_FAILED,
     QT_TRANSLATE_NOOP("hubview", "Unable to start the %1.\nThe program %2 could not be run; "
                                  "please check the Orvella installation.")},
    {IDS_MONITOR_NAME, QT_TRANSLATE_NOOP("hubview", "Orvella Status Monitor")},
    {IDS_FAX_MANAGER_NAME, QT_TRANSLATE_NOOP("hubview", "Send Fax Manager")},
    // Client API status texts.
    {10100, QT_TRANSLATE_NOOP("hubview", "Internal database fault!\nIf this problem persists, "
                                         "please consult the \"Trouble Shooting\" section in the "
                                         "documentation.")},
    {10101, QT_TRANSLATE_NOOP("hubview", "Database interface not initialised!\nIf this problem "
                                         "persists, please consult the \"Trouble Shooting\" "
                                         "section in the documentation.")},
    {10102, QT_TRANSLATE_NOOP("hubview", "You must be logged into the network in order to run "
                                         "this application.")},
    {10103, QT_TRANSLATE_NOOP("hubview", "Invalid parameter passed to database interface API.\n"
                                         "If this problem persists, please consult the "
                                         "documentation.")},
    {10104, QT_TRANSLATE_NOOP("hubview", "Not enough memory to perform the requested operation.\n"
                                         "Please close one or more Windows applications and try "
                                         "again.")},
    {10105, QT_TRANSLATE_NOOP("hubview", "Request for permission denied.\nEither someone else is "
                                         "already running with the requested permission, or you "
                                         "do not have the required permission settings to "
                                         "perform this action.")},
    {10106, QT_TRANSLATE_NOOP("hubview", "Internal database fault.\nIf this problem persists, "
                                         "please consult the documentation.")},
    {10107, QT_TRANSLATE_NOOP("hubview", "Unknown error.\nIf this problem persists, please "
                                         "consult the documentation.")},
    {10108, QT_TRANSLATE_NOOP("hubview", "Database already initialised.\nIf this problem "
                                         "persists, please consult the documentation.")},
    {10109, QT_TRANSLATE_NOOP("hubview", "Error initialising database.\nIf this problem "
                                         "persists, please consult the documentation.")},
    {10110, QT_TRANSLATE_NOOP("hubview", "Error connecting to the server.\nIf this problem "
                                         "persists, please consult the documentation.")},
    {10111, QT_TRANSLATE_NOOP("hubview", "User is already logged in.\nIf this problem persists, "
                                         "please consult the documentation.")},
    {IDS_DELETE_PERMANENT,
     QT_TRANSLATE_NOOP("hubview", "Are you sure you want to delete this item permanently?\n\n%1")},
    {IDS_FOLDER_EXISTS,
     QT_TRANSLATE_NOOP(
         "hubview",
         "A folder with the name you specified already exists.\nSpecify a different folder name.")},
    {IDS_DELETE_FOLDER,
     QT_TRANSLATE_NOOP("hubview", "Are you sure you want to delete this folder\nand move all of "
                                  "it's contents to the trash?")},
    {IDS_FOLDER_STATUS, QT_TRANSLATE_NOOP("hubview", "Folder %1: %2 document(s)")},
    {IDS_RENAME_FOLDER_FAILED,
     QT_TRANSLATE_NOOP("hubview", "An error occured renaming the folder.\nIf the problem persists, "
                                  "please consult the documentation.")},
    {IDS_FROM, QT_TRANSLATE_NOOP("hubview", " from ")},
    {IDS_FROM_UNKNOWN, QT_TRANSLATE_NOOP("hubview", " from unknown sender")},
    {IDS_MERGED, QT_TRANSLATE_NOOP("hubview", "Merged")},
    {IDS_NAME_TOO_LONG, QT_TRANSLATE_NOOP("hubview", "Folder names are limited to 39 characters.")},
    {IDS_DELETE_FOLDER_TREE,
     QT_TRANSLATE_NOOP("hubview", "Are you sure you want to delete this folder\nand it's "
                                  "subfolders and move all of their contents to the trash?")},
    {IDS_PURGE_FOLDER,
     QT_TRANSLATE_NOOP("hubview", "Are you sure you want to permanently delete this folder\nand "
                                  "all of it's contents from the trash?")},
    {IDS_PURGE_FOLDER_TREE,
     QT_TRANSLATE_NOOP("hubview", "Are you sure you want to permanently delete this folder\nand "
                                  "it's subfolders and all of thier contents from the trash?")},
    {IDS_MOVE_FAILED, QT_TRANSLATE_NOOP("hubview", "Error moving folder")},
    {IDS_MOVE_ASK, QT_TRANSLATE_NOOP("hubview", "Move Folder %1 to %2?")},
    {IDS_SAME_FOLDER,
     QT_TRANSLATE_NOOP("hubview", "Cannot drag to the same folder or its subfolder")},
    {IDS_TO_TRASH,
     QT_TRANSLATE_NOOP("hubview", "Are you sure you want to send the item to Trash?\n\n%1")},
    {IDS_TOO_DEEP, QT_TRANSLATE_NOOP("hubview", "Cannot create folder more than 5 levels deep")},
    {IDS_MOVE_TOO_DEEP, QT_TRANSLATE_NOOP("hubview", "Cannot move folder more than 5 levels deep")},
    {IDS_COPY_FAILED, QT_TRANSLATE_NOOP("hubview", "Error copying folder")},
    {IDS_CREATE_FOLDER_FAILED, QT_TRANSLATE_NOOP("hubview", "Error Creating Folder")},
    {IDS_DOCUMENT_EXISTS,
     QT_TRANSLATE_NOOP("hubview", "A document with the name you specified already "
                                  "exists.\nSpecify a different document name.")},
    {IDS_COPY_ASK, QT_TRANSLATE_NOOP("hubview", "Copy Folder %1 to %2?")},
    {IDS_COPY_TOO_DEEP, QT_TRANSLATE_NOOP("hubview", "Cannot copy folder more than 5 levels deep")},
    {IDS_SELECTED, QT_TRANSLATE_NOOP("hubview", "Documents selected")},
    {IDS_PAGE_OF, QT_TRANSLATE_NOOP("hubview", "%1 of %2")},
    {IDS_LAUNCHER_DELETE_ASK,
     QT_TRANSLATE_NOOP("hubview", "Are you sure you want to delete this launcher item?")},
    {IDS_LAUNCHER_TYPE_REFUSED,
     QT_TRANSLATE_NOOP("hubview",
                       "The conversion file type for the specified application is not allowed.")},
    {IDS_COPY_DOCUMENT_FAILED, QT_TRANSLATE_NOOP("hubview", "Error copying document")},
    {IDS_MOVE_DOCUMENT_FAILED, QT_TRANSLATE_NOOP("hubview", "Error moving docuemnt")},
    {IDS_THUMBNAIL_FAILED, QT_TRANSLATE_NOOP("hubview", "Failed to display the thumbnail.")},
    {IDS_NO_MEMORY,
     QT_TRANSLATE_NOOP("hubview", "There is not enough memory to perform the operation. \nPlease "
                                  "close some applications and try again, or increase the amount "
                                  "of RAM in the computer.")},
    {IDS_CABINET, QT_TRANSLATE_NOOP("hubview", "Cabinet")},
    {IDS_EXPORT_TITLE, QT_TRANSLATE_NOOP("hubview", "Orvella Export File")},
    {IDS_EXPORT_ERROR, QT_TRANSLATE_NOOP("hubview", "Error Exporting File")},
    {IDS_EMPTY_TRASH_ASK,
     QT_TRANSLATE_NOOP(
         "hubview", "Are you sure you want to permanently delete all items in the Trash folder?")},
};

} // namespace

// Finds the row by its number and translates its text at the time of the call, so the result
// follows the translators installed at that moment, and a string fetched earlier does not change
// with the language. With no matching translation Qt gives back the English source. Markers come
// back unfilled: HvString(61402) without a translation is "%1 of %2", and .arg(1).arg(3) on it
// makes "1 of 3". Each call returns its own QString, so filling in one result leaves the table and
// other results untouched.
QString HvString(int id) {
    // A plain scan from the top, since the rows are not sorted by number: 7 stands after 10111,
    // and 61430 before 61403. A binary search would miss rows unless the table were sorted first.
    // The cost is at most one pass over a small table, followed by a single translation.
    for (const Entry& e : kStrings)
        if (e.id == id)
            return QCoreApplication::translate("hubview", e.text);
    // A number without a row gives a null QString, for which isEmpty() is true; HvString(3) ends
    // here. Nothing is logged or thrown, so a new StringId added to the header without a row in
    // the table shows up only as a blank text.
    return {};
}

// Returns a number, not a text: the int that dsalogin's table gives for the status is passed on
// unchanged. Nothing is looked up in kStrings or translated here, so a caller that wants words
// needs a separate step to turn the number into a text.
int HvClientErrorString(unsigned code) {
    // Only the low 16 bits of the status take part in the lookup. 0x00050012 becomes 0x0012, which
    // is 18, the same as a plain 18, so codes that differ only in their upper half give the same
    // result. A status whose low half is zero, such as 0x10000, is looked up as 0.
    return dsalogin::ClientErrorString(code & 0xFFFF);
}

} // namespace orvl::hubview
