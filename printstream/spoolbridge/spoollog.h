// The spooling interface's settings, debug log and dump file.
#pragma once

#include <cstdint>

namespace orvl::spoolbridge {

struct SpoolSettings {
    uint32_t bufferBytes = 30 * 1024; // read buffer for coded data
    int logLevel = 0;                 // 0 to 3
    int dumpLevel = 0;                // 1 control packets, 2 also print data
};

// Reads the settings from the instance's ini files.
SpoolSettings ReadSpoolSettings();

// The process's log: reopened and emptied by every open job.
void SpoolLogOpen(int level);
void SpoolLogClose();
int SpoolLogLevel();
// Writes one line with its time prefix when level <= the log level.
void SpoolLog(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Appends the bytes to the dump file.
void SpoolDump(const uint8_t* bytes, uint32_t length);

} // namespace orvl::spoolbridge
