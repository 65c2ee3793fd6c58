// When the fax manager's job commands are enabled: from the selected rows'
// ownership and present display states.
#pragma once

#include "outqueue/joblist.h"

#include <optional>
#include <vector>

namespace orvl::outqueue {

// One selected row: whether it is the user's and its present state (none
// when it can not be read).
struct SelectedJob {
    bool own = false;
    std::optional<JobDisplayState> state;
};

enum class Command { Stop, Delete, Resend, Open };

// Whether the command is enabled for these selected rows; never while the
// server is shutting down.
bool CommandEnabled(Command command, const std::vector<SelectedJob>& rows, bool shutting_down);

// The states each command acts on.
bool StopsIn(JobDisplayState s);
bool DeletesIn(JobDisplayState s);
bool ResendsIn(JobDisplayState s);

} // namespace orvl::outqueue
