// The library's string table.
#include "findpanel/strings.h"

#include <QCoreApplication>

namespace orvl::findpanel {

// Maps the string numbers of the header to translated user texts, and the index's name-table
// numbers to display names. FpString looks a text up in a switch and hands it back with its %1 and
// %2 places still open, so a caller has to fill them in, for example with QString::arg.
// TableDisplayName takes its words from FpString, so a column heading and a table name cannot
// drift apart. Neither function keeps state.
QString FpString(int id) {
    // The translation context: a catalogue entry is found by this name together with the English
    // text. When either no longer matches, Qt falls back to the English text given here.
    const char* c = "findpanel";
    switch (id) {
    case IDS_REMOVE_ASK:
        return QCoreApplication::translate(c, "Remove '%1' from database");
    case IDS_REFERENCED:
        // %1 takes the item and %2 the number of documents, so a translation may reorder them but
        // has to keep both.
        return QCoreApplication::translate(
            c, "'%1' is referenced by %2 documents. Unable to remove the item.");
    case IDS_SUBMIT_FAILED:
        return QCoreApplication::translate(c, "Error in submitting manual index");
    case IDS_CLOSE_UNSUBMITTED:
        return QCoreApplication::translate(
            c, "Index record has changed. Close without submitting the change?");
    case IDS_ALREADY_IN_DB:
        return QCoreApplication::translate(c, "'%1' is already in the database.");
    case IDS_CREATOR:
        return QCoreApplication::translate(c, "Creator");
    case IDS_OWNER:
        return QCoreApplication::translate(c, "Owner");
    case IDS_KEYWORD:
        return QCoreApplication::translate(c, "Keyword");
    // Both dialogs share one title pattern; filled with "Owner" it reads "Select Owner".
    case IDS_SELECT_SINGLE:
    case IDS_SELECT_MULTIPLE:
        return QCoreApplication::translate(c, "Select %1");
    case IDS_EDIT_LIST:
        return QCoreApplication::translate(c, "Edit %1 List");
    case IDS_ADD_FAILED:
        return QCoreApplication::translate(c, "Failed to add '%1' into database");
    // Only %1 is a place marker; the last percent sign has no digit after it and stays, so 87
    // gives "87%".
    case IDS_HIT_PERCENT:
        return QCoreApplication::translate(c, "%1%");
    case IDS_COL_DOCUMENT:
        return QCoreApplication::translate(c, "Document");
    case IDS_COL_FOLDER:
        return QCoreApplication::translate(c, "Folder");
    case IDS_COL_HIT:
        return QCoreApplication::translate(c, "Hit%");
    case IDS_RECORD_UNREADABLE:
        return QCoreApplication::translate(c, "Error reading index record");
    case IDS_COL_REF:
        return QCoreApplication::translate(c, "#Ref");
    case IDS_COL_ITEM:
        return QCoreApplication::translate(c, "Item");
    case IDS_NO_MATCH:
        return QCoreApplication::translate(
            c, "No matching documents were found. Start a new Search ?");
    case IDS_NOT_AUTO_INDEXED:
        return QCoreApplication::translate(
            c, "'%1' did not pass Automatic indexing. Perform automatic indexing ?");
    case IDS_ALREADY_INDEXED:
        // The facade test compares this text character for character, line break included, so a
        // change here needs one there.
        return QCoreApplication::translate(
            c, "Document already passed Auto Indexing.\n Re-Proccess ?");
    case IDS_AUTO_INDEXING:
        return QCoreApplication::translate(c, "Performing  automatic indexing on '%1'");
    case IDS_SEARCHING:
        return QCoreApplication::translate(c, "Performing Search. Please wait.");
    case IDS_SEARCHING_BLINK:
        // Equals the IDS_SEARCHING text up to "Please wait.", with the space before it kept.
        return QCoreApplication::translate(c, "Performing Search. ");
    case IDS_QUERY_EMPTY:
        return QCoreApplication::translate(c, "Query Is Empty. Re-write Query ?");
    case IDS_SEARCH_RESULT:
        return QCoreApplication::translate(c, "Search Result");
    case IDS_CHANGE_FAILED:
        return QCoreApplication::translate(c, "Failed to change to '%1'");
    case IDS_APP_TITLE:
        return QCoreApplication::translate(c, "Orvella");
    case IDS_ENTER_DATE:
        return QCoreApplication::translate(c, "Please enter a date (e.g. %1)");
    case IDS_ENTER_TIME:
        return QCoreApplication::translate(c, "Please enter a time (e.g. %1)");
    default:
        return {};
    }
}

// Table numbers do not follow the order of the string numbers: table 0 is string 8, table 1 is
// string 6 and table 2 is string 7.
QString TableDisplayName(int table) {
    switch (table) {
    case 0:
        return FpString(IDS_KEYWORD);
    case 1:
        return FpString(IDS_CREATOR);
    case 2:
        return FpString(IDS_OWNER);
    default:
        return {};
    }
}

} // namespace orvl::findpanel
