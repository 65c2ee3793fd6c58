// Client API results to the desktop programs' message numbers.
#include "dsalogin/clienterrors.h"

#include "dsa/dsa.h"

namespace orvl::dsalogin {

// Each listed result has a number of its own, so no two of them show the same text.
int ClientErrorString(unsigned code) {
    switch (code) {
    case DSAERR_INVALID_PARAMETER:
        return 10103;
    case DSAERR_CANNOT_INITIALIZE:
        return 10109;
    case DSAERR_NOT_INITIALIZED:
        return 10101;
    case DSAERR_ALREADY_INITIALIZED:
        return 10108;
    case DSAERR_CANNOT_CONNECT:
        return 10110;
    case DSAERR_OUT_OF_MEMORY:
        return 10104;
    case DSAERR_INTERNAL_FAULT:
        return 10100;
    case DSAERR_NOT_LOGGED_IN:
        return 10102;
    case DSAERR_ALREADY_LOGGED_IN:
        return 10111;
    case DSAERR_DATABASE_FAULT:
        return 10106;
    case DSAERR_PERMISSION_DENIED:
        return 10105;
    // Success (0) has no case and would also end up here as an unknown error, so callers should
    // test for success before asking for a message.
    default:
        return 10107;
    }
}

} // namespace orvl::dsalogin
