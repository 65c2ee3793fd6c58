// The texts of the address book's string table.
#include "abcommon.h"

#include <QCoreApplication>

#include <map>

namespace orvl::rolodeck {

// Looks up a text by its number and returns it in the current language. The table holds the
// English source texts, which serve both as the fallback and as the key for the translation, so
// rewording one detaches it from translations made for the old wording. A number without an entry
// gives a null QString instead of an error; 11, for example, falls in a gap between 10 and 12.
// Placeholders such as %s come back unfilled and are left to the caller.
QString AbString(int id) {
    // Built on the first call and kept for the life of the process. The macro leaves each literal
    // unchanged and only marks it for Qt's text extraction tool, so the map holds plain pointers
    // to string literals, which stay valid. Literals split over several lines are joined by the
    // compiler into one source text. A map keeps one entry per key, so a new text needs a number
    // not yet used here. Translations have to keep the %s marks and the bars in the file filters,
    // as these are part of the text.
    static const std::map<int, const char*> table = {
        {10, QT_TRANSLATE_NOOP("rolodeck", "Comma-delimited (*.csv) |*.csv| Tab-delimited (*.txt) "
                                           "|*.txt| vCard (*.vcf) |*.vcf||")},
        {12, QT_TRANSLATE_NOOP("rolodeck", "Comma-delimited (*.csv) |*.csv| Tab-delimited (*.txt) "
                                           "|*.txt| vCard (*.vcf) |*.vcf||")},
        {13, QT_TRANSLATE_NOOP("rolodeck", "Export Address Book")},
        {14, QT_TRANSLATE_NOOP("rolodeck", "Import Address Book")},
        {15, QT_TRANSLATE_NOOP("rolodeck", "Edit Fax Group")},
        {16, QT_TRANSLATE_NOOP("rolodeck", "Repl&ace")},
        {19, QT_TRANSLATE_NOOP("rolodeck", "Edit Individual Entry")},
        {21, QT_TRANSLATE_NOOP("rolodeck", "Group name already exists.  Please use another one.")},
        {25, QT_TRANSLATE_NOOP(
                 "rolodeck", "Another application is using this dialog box.\\n Please close it.")},
        {26, QT_TRANSLATE_NOOP("rolodeck", "Personal")},
        {27, QT_TRANSLATE_NOOP("rolodeck", "Public")},
        {28, QT_TRANSLATE_NOOP("rolodeck",
                               "Could not allocate memory to perform the requested task. Please "
                               "close one or more running applications and try again.")},
        {29, QT_TRANSLATE_NOOP("rolodeck", "Could not access the users personal address book.")},
        {30, QT_TRANSLATE_NOOP("rolodeck", "Could not access the public address book.")},
        {31, QT_TRANSLATE_NOOP("rolodeck", "Could not access address book records.")},
        {32, QT_TRANSLATE_NOOP("rolodeck", "Could not access the member record.")},
        {33, QT_TRANSLATE_NOOP("rolodeck", "Could not save your address book preference.")},
        {34, QT_TRANSLATE_NOOP("rolodeck",
                               "Could not access the information for this individual entry.")},
        {35, QT_TRANSLATE_NOOP("rolodeck", "Could not read the group record for this group.")},
        {36,
         QT_TRANSLATE_NOOP("rolodeck", "Could not write the database record for this individual.")},
        {37, QT_TRANSLATE_NOOP("rolodeck",
                               "Could not access the current user information in the database.")},
        {38, QT_TRANSLATE_NOOP("rolodeck", "Error creating new group record.")},
        {39, QT_TRANSLATE_NOOP("rolodeck", "Error writing group record.")},
        {40, QT_TRANSLATE_NOOP("rolodeck", "Invalid Object Type!")},
        {41, QT_TRANSLATE_NOOP("rolodeck", "Error creating new individual record.")},
        {42, QT_TRANSLATE_NOOP("rolodeck", "The Routing Id specified is already in use by another "
                                           "user. Please specify a unique Routing Id.")},
        {43, QT_TRANSLATE_NOOP("rolodeck",
                               "Export address book entries to comma separated value file %s?")},
        {44, QT_TRANSLATE_NOOP("rolodeck", "Export address book entries to text file %s?")},
        {45, QT_TRANSLATE_NOOP("rolodeck", "Export address book entries to file %s?")},
        {46,
         QT_TRANSLATE_NOOP("rolodeck", "This individual already exists. Duplicate entries are not "
                                       "allowed.")},
        {47, QT_TRANSLATE_NOOP("rolodeck", "Unable to open this file. Please make sure no other "
                                           "application is using it.")},
        {48, QT_TRANSLATE_NOOP("rolodeck", "%s lines of the file were not imported.")},
        {49, QT_TRANSLATE_NOOP("rolodeck", "The export file could not be written.")},
        {61247, QT_TRANSLATE_NOOP("rolodeck", "Orvella Address Book")},
        {61248, QT_TRANSLATE_NOOP("rolodeck", "(Group)")},
        {61249, QT_TRANSLATE_NOOP("rolodeck", "First")},
        {61250, QT_TRANSLATE_NOOP("rolodeck", "Last")},
        {61251, QT_TRANSLATE_NOOP("rolodeck", "Company")},
        {61252, QT_TRANSLATE_NOOP("rolodeck", "Phone")},
        {61253, QT_TRANSLATE_NOOP("rolodeck", "Fax")},
        {61254, QT_TRANSLATE_NOOP("rolodeck", "Email")},
        {61271, QT_TRANSLATE_NOOP("rolodeck", "First Name")},
        {61272, QT_TRANSLATE_NOOP("rolodeck", "Last Name")},
        {61273, QT_TRANSLATE_NOOP("rolodeck", "Phone")},
        {61274, QT_TRANSLATE_NOOP("rolodeck", "Fax")},
        {61275, QT_TRANSLATE_NOOP("rolodeck", "Title")},
        {61276, QT_TRANSLATE_NOOP("rolodeck", "Company")},
        {61277, QT_TRANSLATE_NOOP("rolodeck", "Address")},
        {61278, QT_TRANSLATE_NOOP("rolodeck", "Comments")},
        {61279, QT_TRANSLATE_NOOP("rolodeck", "The entire address book will be exported without "
                                              "group information.  Do you want to continue?")},
        {61280, QT_TRANSLATE_NOOP("rolodeck", "Email")},
    };
    // A find rather than operator[], which would add an empty entry for each unknown number and
    // can't be used on a const map.
    const auto it = table.find(id);
    // Translating at each call, not when the table is built, lets a translator installed later
    // take effect. The context has to equal the one in the macros above; with another one the
    // lookup would miss and return the English text. For 26 that text is "Personal".
    return it == table.end() ? QString() : QCoreApplication::translate("rolodeck", it->second);
}

} // namespace orvl::rolodeck
