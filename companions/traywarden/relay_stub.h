// Start and close of the fax redirector. Until the relay channel exists
// there is no redirector to run: both answer 0 (failure), which the status
// monitor ignores.
#pragma once

namespace orvl::traywarden {

inline int FxDsDoSetup() {
    return 0;
}
inline int FxDsDoCleanup() {
    return 0;
}

} // namespace orvl::traywarden
