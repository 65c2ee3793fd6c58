// Texts of the kit's result codes and their mapping to status values.
#include "imagekit/kiterror.h"

namespace orvl::imagekit {

// Maps the kit's result codes two ways: error_text() to fixed English strings, isr_status() to the
// smaller set of status values. Both accept any number, and one they do not list gives "unknown
// error" or status 3. The strings are literals, so the caller does not free them.
const char* error_text(int32_t code) {
    switch (code) {
    case kOk:
        return "ok";
    case kErrNoMemory:
        return "out of memory";
    case kErrInternal:
        return "internal codec failure";
    case kErrUnsupported:
        return "unsupported file feature";
    case kErrClose:
        return "close failed";
    case kErrTooLarge:
        return "image too large";
    case kErrBadArgument:
        return "bad argument";
    case kErrBadHandle:
        return "bad image handle";
    case kErrOpen:
        return "file could not be opened";
    case kErrRead:
        return "read failed or file truncated";
    case kErrWrite:
        return "write failed";
    case kErrBadSize:
        return "bad image size";
    case kErrBadClass:
        return "image class not allowed";
    case kErrBadLine:
        return "line outside the image";
    case kErrUnknownFormat:
        return "unknown file format";
    case kErrCorrupt:
        return "corrupt file";
    case kErrWrongState:
        return "call out of order";
    default:
        return "unknown error";
    }
}

int32_t isr_status(int32_t code) {
    if (code == 0)
        return 0;
    // The cases repeat the numbers of KitError, so a value changed there has to be changed here as
    // well.
    switch (code) {
    case -999:
    case -995:
        return 11;
    case -998:
    case -997:
        return 7;
    case -996:
        return 10;
    case -994:
    case -993:
        return 4;
    case -992:
        return 9;
    case -991:
        return 13;
    case -990:
        return 14;
    case -980:
        return 5;
    default:
        break;
    }
    // The range also takes in -986 and -985, which have no enumerator. kErrBadLine (-987) thus
    // gives 4, while kErrUnknownFormat (-983) and kErrCorrupt (-982) give 3.
    if (code >= -989 && code <= -985)
        return 4;
    return 3;
}

} // namespace orvl::imagekit
