// The SANE devices of this process, without a host process between: what
// the SANE host program serves to a scan session.
#pragma once

#include "tboxscan/scan_source.h"

#include <memory>

namespace orvl::tboxscan {

// The manager of SANE devices in this process (SANE_CONFIG_DIR chooses the
// backends).
std::unique_ptr<SourceManager> MakeLocalSaneManager();

} // namespace orvl::tboxscan
