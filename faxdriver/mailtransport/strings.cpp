// The library's texts: the sheet's caption, the cover page's labels, the
// status texts and the error texts of the status object.
#include "mailtransport/internal.h"

namespace orvl::mailtransport {

// Maps a number to a fixed English text. The texts are string literals, so a returned pointer
// stays valid for the life of the program and must not be freed. The numbers are a contract with
// the callers: the status object computes its error text numbers instead of naming them, so
// renumbering here changes what it reports.
const char* resource_string(int id) {
    switch (id) {
    case 1:
        return "Vantor Orvella Fax Service";
    case 2:
        return "Fax Recipients";
    case 3:
        return "To:";
    case 4:
        return "Cc:";
    case 5:
        return "Subject:";
    case 6:
        return "Fax Sender";
    case 7:
        return "Name:";
    case 8:
        return "Company:";
    case 9:
        return "Fax Number:";
    case 10:
        return "Phone Number:";
    case 11:
        return "Total Pages:";
    case 12:
        return "Date:";
    // Status texts.
    case 7000:
        return "Available";
    case 7001:
        return "Ready to send and receive faxes";
    case 7002:
        return "Offline";
    case 7003:
        return "Receiving faxes";
    case 7004:
        return "Sending faxes";
    case 7005:
        return "Delivering received faxes";
    case 7006:
        return "Sending queued faxes";
    // Error texts, in the order of the status object's code table.
    case 8000:
        return "The operation failed.";
    case 8001:
        return "There is not enough memory.";
    case 8002:
        return "A parameter is not valid.";
    case 8003:
        return "The interface is not supported.";
    case 8004:
        return "Access is denied.";
    case 8005:
        // Belongs to MAPI_E_BUSY, at index 5 of the code table, so any busy error that the status
        // object is asked about gets this wording.
        return "Another configuration sheet of the fax service is open.";
    case 8006:
        return "The fax transport does not support this operation.";
    case 8007:
        return "The item was not found.";
    case 8008:
        return "Unknown flags were given.";
    case 8009:
        return "The MAPI version is not supported.";
    case 8010:
        return "The entry identifier is not valid.";
    case 8011:
        return "The operation was cancelled.";
    case 8012:
        return "A disk error occurred.";
    case 8013:
        return "The data is corrupt.";
    case 8014:
        return "The character width is not supported.";
    case 8015:
        return "The fax service is not configured.";
    case 8016:
        return "The component is not initialised.";
    case 8017:
        return "Some properties could not be read.";
    // This text and the next belong to MAPI_W_ERRORS_RETURNED and S_OK, which are not failures but
    // can be asked about too. A code appended to the table takes the next number, 8019, and needs
    // its text here.
    case 8018:
        return "The operation succeeded.";
    case 8100:
        // The general texts from here on are chosen by facility when a code is not in the table.
        // They start at 8100, which leaves the table room to grow up to 8099.
        return "An unknown error occurred.";
    case 8101:
        return "A communication error occurred.";
    case 8102:
        return "A system error occurred.";
    default:
        // Null tells the caller that the number has no text; GetLastError answers MAPI_E_NOT_FOUND
        // in that case.
        return nullptr;
    }
}

} // namespace orvl::mailtransport
