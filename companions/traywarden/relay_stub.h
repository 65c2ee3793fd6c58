// Start and close of the fax redirector, as the status monitor calls them.
// Here the redirector belongs to the login session, not to the monitor: its
// systemd user unit (and scripts/start.sh) start it and it outlives the
// monitor, so both answer 0 (nothing done), which the monitor ignores.
#pragma once

namespace orvl::traywarden {

inline int FxDsDoSetup() {
    return 0;
}
inline int FxDsDoCleanup() {
    return 0;
}

} // namespace orvl::traywarden
