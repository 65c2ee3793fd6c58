// Result codes of the imaging kit: 0 for success, a negative number for a
// failure, and the mapping of those numbers to the system's status values.
#pragma once

#include <cstdint>

namespace orvl::imagekit {

enum KitError : int32_t {
    kOk = 0,
    kErrNoMemory = -999,      // an allocation failed
    kErrInternal = -998,      // a codec library failed in an unexpected way
    kErrUnsupported = -997,   // a valid file that uses a feature the kit does not read
    kErrClose = -996,         // closing or finishing a file failed
    kErrTooLarge = -995,      // the image would need more memory than the kit allows
    kErrBadArgument = -994,   // null pointer, empty path or an argument out of range
    kErrBadHandle = -993,     // no image with that handle
    kErrOpen = -992,          // the file could not be opened or created
    kErrRead = -991,          // a read failed or the file ended early
    kErrWrite = -990,         // a write failed
    kErrBadSize = -989,       // width or height of 0 or above the limit
    kErrBadClass = -988,      // image class or depth not allowed for the operation
    kErrBadLine = -987,       // line number outside the image
    kErrUnknownFormat = -983, // no format module for the file
    kErrCorrupt = -982,       // the file's structure is inconsistent
    kErrWrongState = -980,    // call out of order (reading past the last line, ...)
};

// Short English text of a code, for logs and test messages.
const char* error_text(int32_t code);

// The status value (IsrDefs::ISTAT numbering) of a kit code: 0 -> 0;
// -999, -995 -> 11; -998, -997 -> 7; -996 -> 10; -994, -993, -989..-985 -> 4;
// -992 -> 9; -991 -> 13; -990 -> 14; -980 -> 5; any other -> 3.
int32_t isr_status(int32_t code);

} // namespace orvl::imagekit
