// `ComposeStatusLines`: the two status lines and the picture's frame count
// from the monitor state.
#pragma once

#include "traywarden/monitor_state.h"

namespace orvl::traywarden {

// Fills line1, line2 and frames of `s`. A row that does not apply leaves
// the lines as they are. Returns the timer the shown problem asks for
// (3 for "Fax failed.", 4 for "Printer is busy."), else 0.
int ComposeLines(MonitorState& s, bool printing_only);

// Line 1 and line 2 of a problem (with its severity prefix).
void ProblemLines(const MonitorState& s, std::string* line1, std::string* line2);

} // namespace orvl::traywarden
