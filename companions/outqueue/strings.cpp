// The fax manager's string table.
#include "outqueue/strings.h"

#include "dsalogin/clienterrors.h"

#include <QCoreApplication>

namespace orvl::outqueue {

namespace {
// Holds the program's texts by number and returns them translated. The table keeps the
// untranslated English literals; OqString finds an entry by its id and translates it at the time
// of the call, so a translator installed later still takes effect. OqStdString passes the same
// result on as a std::string, while client-API codes are mapped to string numbers by dsalogin, not
// by this table.
struct Entry {
    int id;
    const char* text;
};
// QT_TRANSLATE_NOOP leaves the literal as it is and merely marks it for Qt's translation tools,
// which lets the table be constexpr. Its context, "outqueue", must equal the one OqString passes.
#define S(id, text)                                                                                \
    { id, QT_TRANSLATE_NOOP("outqueue", text) }
// Ids must be unique, since the first match wins; their order is free, as the menu texts after
// 61360 show. Ids 61347 to 61354 have to stay consecutive, because the queue view adds the column
// number to 61347 to get a heading. Placeholders such as %lu are plain text here and are left for
// the caller to fill.
constexpr Entry kStrings[] = {
    S(102, "Physical Memory: %lu KB"),
    S(104, "Available Disk Space: %lu KB Free on %c:"),
    S(105, "Unavailable"),
    S(128, "Vantor Orvella Send Fax Manager"),
    S(10100, "Internal database fault!\nIf this problem persists, please consult the "
             "documentation."),
    S(10101, "Database interface not initialised!\nIf this problem persists, please consult the "
             "documentation."),
    S(10102, "You must be logged into the network in order to run this application."),
    S(10103, "Invalid parameter passed to database interface API.\nIf this problem persists, "
             "please consult the documentation."),
    S(10104, "Not enough memory to perform the requested operation.\nPlease close one or more "
             "Windows applications and try again."),
    S(10105, "Request for permission denied.\nEither someone else is already running with the "
             "requested permission, or you do not have the required permission settings to "
             "perform this action."),
    S(10106, "Internal database fault.\nIf this problem persists, please consult the "
             "documentation."),
    S(10107, "Unknown error.\nIf this problem persists, please consult the documentation."),
    S(10108, "Database already initialised.\nIf this problem persists, please consult the "
             "documentation."),
    S(10109, "Error initialising database.\nIf this problem persists, please consult the "
             "documentation."),
    S(10110, "Error connecting to the server.\nIf this problem persists, please consult the "
             "documentation."),
    S(10111, "User is already logged in.\nIf this problem persists, please consult the "
             "documentation."),
    S(10114, "Terminating Orvella Send Fax Manager."),
    S(10301, "Completed"),
    S(10302, "Failed/will retry"),
    S(10303, "Active"),
    S(10304, "Scheduled"),
    S(10305, "On Hold"),
    S(10306, "Stopped"),
    S(10307, "Failed"),
    S(10308, "Unknown Status"),
    S(10309, "Queued"),
    S(10310, "Stop Pending"),
    S(57344, "outqueue"),
    S(61285, "Job was completed before it could be deleted"),
    S(61286, "Unable to delete the requested job from the outbox."),
    S(61289, "Unable to initialise your document store on the Orvella Server.\rIf problem "
             "persists contact your Orvella Administrator.\rTerminating Orvella Desktop Manager."),
    S(61327, "Server connection has been lost.\nShutting down the Send Fax Manager.\nIf problem "
             "persists contact your documentation."),
    S(61333, "Job: "),
    S(61334, "Unknown Title"),
    S(61335, " is failed."),
    S(61336, " is on hold."),
    S(61337, " is stopped."),
    S(61338, " Are you sure you want to delete it?"),
    S(61342, "Untitled"),
    S(61343, "Vantor Orvella Send Fax Manager"),
    S(61344, "Outbox Tools"),
    S(61345, "Unable to register notification events with the Orvella Server.\nShutting down the "
             "Send Fax Application.\nIf the problem persists contact, please consult the "
             "documentation."),
    S(61346, "Server shutdown is in process. Please close the Send Fax Manager."),
    S(61347, "Status"),
    S(61348, "Connection TEL"),
    S(61349, "Connection ID"),
    S(61350, "Subject"),
    S(61351, "Name"),
    S(61352, "Pages"),
    S(61353, "Size"),
    S(61354, "Date & Time"),
    S(61360, "Orvella Send Fax"),
    S(32773, "Delete the current job\nDelete"),
    S(32774, "Select all jobs"),
    S(32779, "Resend the selected job\nResend"),
    S(32780, "Open the selected job\nOpen"),
    S(32781, "Stop the selected job\nStop"),
    S(57665, "Quit Fax Manager application"),
};
#undef S
} // namespace

QString OqString(int id) {
    for (const Entry& e : kStrings)
        if (e.id == id)
            return QCoreApplication::translate("outqueue", e.text);
    // An id missing from the table gives a null QString, which also counts as empty, so callers
    // get no other sign of a wrong id.
    return {};
}

std::string OqStdString(int id) {
    // The result is UTF-8, whatever the system's own encoding.
    return OqString(id).toStdString();
}

// Returns the number of a string, not its text. The code is passed on as unsigned, so a negative
// one arrives as a large value.
int ErrorStringOf(int code) {
    return dsalogin::ClientErrorString(unsigned(code));
}

} // namespace orvl::outqueue
