// Status texts of IsrDefs::ISTAT and the indexing error log.
//
// The log is switched on by [EDMS] "Edms Logging Mode" (non-zero) and written
// to [EDMS] "Edms Logging Path" (1 to 124 characters); both are read once per
// process, at the first LogErr call. Each line reads
//   "MM\DD HH:MM:SS E=<status>:<status text> [<text>]"
// followed by " M=[<module>]" when a module is given, and a line end.
#pragma once

#include "isrdefs/isrdefs.h"

class IsrErr {
public:
    // The constant text of the status; "Error Status" for any value outside
    // 0..23.
    static const char* GetErrString(IsrDefs::ISTAT status);

    // Appends one line to the indexing error log when it is on. A null text
    // counts as empty; a null module leaves out the module part. Never fails
    // towards the caller: a file that cannot be opened drops the line.
    static void LogErr(IsrDefs::ISTAT status, const char* text, const char* module);
};

namespace orvl::indexfaults {

// Forgets the settings read by the first LogErr call so that the next call
// reads them again (tests only; a running process never needs this).
void reset_log_settings_for_test();

} // namespace orvl::indexfaults
