// The string table of the login helpers.
#include "dsalogin/dsalogin.h"

namespace {

// Keeps the English texts of the login helpers in one constant table and looks them up by number.
// NuLoadString walks the table and returns a pointer to a string literal, which lives as long as
// the process, so callers have nothing to free. show_message draws on it for the log line, the box
// title and the box body. Texts leave here unformatted, so a placeholder in one is still in place
// when the caller gets it.
struct Entry {
    int id;
    const char* text;
};

// Ids are matched by value, so gaps such as 9 to 15 do no harm, and order would matter only for a
// repeated id, where the earlier entry wins. Text 19 carries a %s for the server name. The message
// box decodes these texts as UTF-8.
constexpr Entry kStrings[] = {
    {1, "In Box"},
    {2, "Out Box"},
    {3, "Scan"},
    {4, "Sent Fax"},
    {5, "Trash"},
    {6, "Public"},
    {7, "Event Log"},
    {8, "My Folder"},
    {16, "Scan "},
    {17, "Rcv "},
    {18, "Public"},
    {19, "Enter your user name and password to log in to %s"},
    {32, "Vantor FAX"},
    {48, "Unable to initialise communication link to Orvella Server.\nPlease re-start the Vantor "
         "FAX software and try again."},
    {51, "The Orvella Server record for your user ID has been corrupted.\nPlease re-install the "
         "Vantor FAX Software and try again."},
    {52, "You need to be authorised as a Orvella Server administrator\nin order to run this "
         "program."},
    {53, "You need to be authorised as a Orvella fax clerk\nin order to run this program."},
    {54, "Another user is already logged-in as the Orvella administrator.\nOnly one user can run "
         "the Vantor administration tools at a time."},
    {55, "Another user is already logged-in as the Orvella fax clerk.\nOnly one user can run the "
         "FAXCLERK program at a time."},
    {56, "Unable to communicate with the device.\nPlease run \"Vantor FAX Status Monitor\" and "
         "try again."},
    {57, "Warning: You are not listed as an authorised user of the\nVantor FAX HYL.  However, "
         "because\nyou have network administrator privileges, you are being \nallowed to login "
         "in administration mode."},
    {58, "Unable to login to the server.  You may have entered an invalid password or the "
         "username may not be valid for this server.  Please try again."},
    {61, "Unable to login into the Orvella Server as current user.  You may want to login as "
         "another user."},
    {63, "Network error.\nPlease check your system network configuration."},
    {64, "You must select a Orvella server."},
    {65, "You must have Network Supervisor privilidges."},
    {66, "Unable to login into the Orvella Server as current user. Current user is logged in on "
         "another workstation."},
    {67, "No Orvella servers were found.  Ensure that you have either a local Orvella Server "
         "running or you have a drive mapped to the \"Vantor_HYL\" shared directory of a "
         "machine running a Orvella Server."},
    {68, "Warning"},
    {69, "Unable to login to server. Server shutdown is in process"},
    {70, "Login currently in progress, Please try again later"},
    {71, "Unable to communicate with the device.\nPlease start  \"hostservice\" from the Services "
         "applet in the Control Panel and try again."},
};

} // namespace

// An unknown id gives an empty string rather than null, which lets show_message hand the result
// straight to a %s.
extern "C" const char* NuLoadString(int id) {
    for (const Entry& e : kStrings)
        if (e.id == id)
            return e.text;
    return "";
}
