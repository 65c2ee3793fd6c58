// The debug log of direct printing: one per process, shared by every entry.
#include "directprint/dplog.h"

#include "osglue/debuglog.h"
#include "osglue/profile.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace orvl::directprint {
namespace {

// Keeps one log handle and level for the process: opening reads the level from the profile, and
// each line is dropped unless the level allows it and a log is open.
std::atomic<int> g_level{0};
std::atomic<LogHandle> g_log{LOG_HANDLE_OFF};

} // namespace

void DpLogOpen() {
    const int level = ReadProfileInt("Debug Log/directprint", "LogLevel", 0);
    g_level = level;
    if (level != 0 && g_log == LOG_HANDLE_OFF)
        g_log = LogOpen("directprint");
}

void DpLogClose() {
    // The exchange hands the handle to one caller, so it is closed once.
    const LogHandle h = g_log.exchange(LOG_HANDLE_OFF);
    if (h != LOG_HANDLE_OFF)
        LogClose(h);
}

int DpLogLevel() {
    return g_level;
}

void DpLog(int level, const char* format, ...) {
    if (g_level < level)
        return;
    const LogHandle h = g_log;
    if (h == LOG_HANDLE_OFF)
        return;
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // Passed through %s because the finished line may contain percent signs, for example from a
    // job title.
    LogPrintf(h, "%s", line);
}

} // namespace orvl::directprint
