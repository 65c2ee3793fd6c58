// The process-wide debug log of direct printing and its level.
#pragma once

#include <cstdint>

namespace orvl::directprint {

// Reads [Debug Log/directprint] "LogLevel" and opens the log "directprint"
// when it is not 0.
void DpLogOpen();
void DpLogClose();
int DpLogLevel();
// Writes one line when the level is at least `level`.
void DpLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace orvl::directprint
