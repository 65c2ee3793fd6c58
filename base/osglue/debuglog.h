// Per-module debug logs.
//
// A module opens its log by name; the log opens only when [Debug Log] Enable
// and [Debug Log/<name>] Enable (default 1) are both on. An open log keeps its
// most recent lines in a ring ([Debug Log] Max Lines x Max Length bytes, at
// most 65535) for a log viewer, and copies every line into the file named by
// [Debug Log/<name>] "Log File" when there is one. The handle 0 (log off)
// is accepted by every call and does nothing; -1 writes to standard output.
//
// "Log File": a relative path lies in the instance's log/ folder; a path with
// a ".." component is refused (the log then works without a file). The file
// is emptied at open unless [Debug Log/<name>] "Log Append" is nonzero, and
// gets the open and close banner lines.
//
// Any thread may write to any log; lines of concurrent writers never mix.
#pragma once

#include <stdint.h>

#include "osglue/sysresult.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef intptr_t LogHandle;

#define LOG_HANDLE_OFF ((LogHandle)0)
#define LOG_HANDLE_STDOUT ((LogHandle)-1)
#define LOG_NAME_MAX 32    // longest module name
#define LOG_LINE_SIZE 1024 // one formatted line, terminator included

// The module's log, or 0 when it is switched off or can not be opened.
LogHandle LogOpen(const char* name);

// Formats one line (printf dialect: %s %c %d %i %u %x %X %ld %lu %lx, widths,
// precision, zero padding; at most 1023 characters) and writes it. Returns the
// length of the formatted text; 0 for the handle 0 or an unknown handle.
// Pass outside text as the argument of "%s", never as the format.
int16_t LogPrintf(LogHandle log, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Closes the log: writes the close banner to its file. 0 done (also for -1),
// 1 for the handle 0 or a handle that is not open.
SysResult LogClose(LogHandle log);

#ifdef __cplusplus
}

#include <string>
#include <vector>

// The observer side, for a log viewer (a window per log in the programs).
// The viewer saves its window placement itself in [Debug Log/<name>] Left,
// Top, Width and Height.
namespace orvl::osglue::debuglog {

struct LogInfo {
    std::string name;
    int max_lines = 0;   // slots in the ring
    int line_length = 0; // bytes per slot, terminator included
    int line_count = 0;  // lines held now
    int dropped = 0;     // lines pushed out of the ring so far
};

// The log's settings and counters and, when lines is not null, the lines held
// (oldest first, each cut to line_length - 1 characters). False when the
// handle is not an open log.
bool snapshot(LogHandle log, LogInfo* info, std::vector<std::string>* lines);

// The logs open in this process, newest first.
std::vector<LogHandle> open_logs();

// Called on the thread that opens, writes or closes the log. line_added runs
// while the log is locked, so lines arrive in order; a callback may call
// snapshot() but must not write to the same log or add or remove observers.
class LogObserver {
public:
    virtual ~LogObserver() = default;
    virtual void log_opened(LogHandle /*log*/, const LogInfo& /*info*/) {}
    // number: absolute number of the line (1 for the first line of the log);
    // text: the line as the ring holds it.
    virtual void line_added(LogHandle /*log*/, long /*number*/, const std::string& /*text*/) {}
    virtual void log_closed(LogHandle /*log*/) {}
};

void add_observer(LogObserver* observer);
// After this returns the observer is not called any more.
void remove_observer(LogObserver* observer);

} // namespace orvl::osglue::debuglog
#endif
