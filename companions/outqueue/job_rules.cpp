// Enable rules of the job commands.
#include "outqueue/job_rules.h"

namespace orvl::outqueue {

bool StopsIn(JobDisplayState s) {
    return s == 2 || s == 5 || s == 6 || s == 7 || s == 8;
}

// The numbers are display states, as produced by MapJobState, and not the server's raw job states,
// whose numbering differs.
bool DeletesIn(JobDisplayState s) {
    return s == 2 || s == 3 || s == 4 || s == 5 || s == 6 || s == 7 || s == 9;
}

bool ResendsIn(JobDisplayState s) {
    return s == 2 || s == 3 || s == 9;
}

bool CommandEnabled(Command command, const std::vector<SelectedJob>& rows, bool shutting_down) {
    if (shutting_down || rows.empty())
        return false;
    // Each command picks one state test, which every selected row must then pass.
    bool (*in)(JobDisplayState) = nullptr;
    switch (command) {
    case Command::Stop:
        in = StopsIn;
        break;
    case Command::Delete:
        in = DeletesIn;
        break;
    case Command::Resend:
    case Command::Open:
        // Resend and Open work on a single job, so two selected rows disable them even if both
        // would qualify.
        if (rows.size() != 1)
            return false;
        in = ResendsIn;
        break;
    }
    // One row that is not the user's, or whose state can't be read, disables the command for the
    // whole selection.
    for (const SelectedJob& r : rows)
        if (!r.own || !r.state || !in(*r.state))
            return false;
    return true;
}

} // namespace orvl::outqueue
