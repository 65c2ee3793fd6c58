// LogOpen, LogPrintf, LogClose and the observer side of the debug logs.
#include "osglue/debuglog.h"
#include "osglue/boundary.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "osglue/debuglog_file.h"
#include "osglue/debuglog_ring.h"
#include "osglue/profile.h"

namespace orvl::osglue::debuglog {
namespace {

// One open log. It is shared by pointer, so a thread that has found it can finish its work even if
// LogClose takes it off the list meanwhile.
struct LogRecord {
    LogHandle handle = 0;
    std::string name;
    // Recursive because line_added runs with it held and the callback may call snapshot(), which
    // locks it again on the same thread.
    std::recursive_mutex lock; // ring, counters, file
    LineRing ring;
    FILE* file = nullptr;
    // Set by LogClose under lock, for writers that found the record before it left the list.
    bool closed = false;

    LogRecord(int max_lines, int line_length) : ring(max_lines, line_length) {}
};

// Open logs, newest first.
std::mutex g_logs_mutex;
std::vector<std::shared_ptr<LogRecord>> g_logs;
// Counts up from 1, which keeps new handles apart from the special values 0 and -1.
std::atomic<LogHandle> g_next_handle{1};

// Observers; callbacks run with this held shared.
std::shared_mutex g_observers_mutex;
std::vector<LogObserver*> g_observers;
// Mirrors the size of g_observers so that notify can skip the lock when nobody is listening.
std::atomic<int> g_observer_count{0};

// Returns a shared owner and releases the list lock before the caller locks the record. Handles 0
// and -1 are not in the list and give null.
std::shared_ptr<LogRecord> find(LogHandle h) {
    std::lock_guard<std::mutex> lock(g_logs_mutex);
    for (const auto& r : g_logs)
        if (r->handle == h)
            return r;
    return nullptr;
}

LogInfo info_of(const LogRecord& r) {
    LogInfo i;
    i.name = r.name;
    i.max_lines = r.ring.max_lines();
    i.line_length = r.ring.line_length();
    i.line_count = r.ring.count();
    i.dropped = r.ring.dropped();
    return i;
}

// The log settings are 16-bit unsigned numbers: "-1" reads as 65535, "65536"
// as 0.
int setting16(const char* section, const char* key, uint16_t def) {
    return static_cast<uint16_t>(ReadProfileInt(section, key, def));
}

// Calls fn for each observer in order of registration. The shared lock lets several threads notify
// at once but keeps the list from changing under the loop.
template <class Fn> void notify(Fn fn) {
    if (g_observer_count.load(std::memory_order_acquire) == 0)
        return;
    std::shared_lock<std::shared_mutex> lock(g_observers_mutex);
    for (LogObserver* o : g_observers)
        fn(o);
}

} // namespace

// Copies settings and lines under one hold of the log's lock, so the count and the lines belong to
// the same moment. Either pointer may be null.
bool snapshot(LogHandle log, LogInfo* info, std::vector<std::string>* lines) {
    std::shared_ptr<LogRecord> r = find(log);
    if (!r)
        return false;
    std::lock_guard<std::recursive_mutex> lock(r->lock);
    if (info)
        *info = info_of(*r);
    if (lines) {
        lines->clear();
        for (int i = 0; i < r->ring.count(); ++i)
            lines->emplace_back(r->ring.line(i));
    }
    return true;
}

std::vector<LogHandle> open_logs() {
    std::lock_guard<std::mutex> lock(g_logs_mutex);
    std::vector<LogHandle> out;
    for (const auto& r : g_logs)
        out.push_back(r->handle);
    return out;
}

void add_observer(LogObserver* observer) {
    if (!observer)
        return;
    // Waits for running callbacks to end, so calling this from inside a callback would block
    // forever. The same holds for remove_observer.
    std::unique_lock<std::shared_mutex> lock(g_observers_mutex);
    g_observers.push_back(observer);
    g_observer_count.store(static_cast<int>(g_observers.size()), std::memory_order_release);
}

// The exclusive lock is granted only once running callbacks have returned, so the caller can
// destroy the observer afterwards. An observer added twice is removed entirely; an unknown one
// changes nothing.
void remove_observer(LogObserver* observer) {
    std::unique_lock<std::shared_mutex> lock(g_observers_mutex);
    g_observers.erase(std::remove(g_observers.begin(), g_observers.end(), observer),
                      g_observers.end());
    g_observer_count.store(static_cast<int>(g_observers.size()), std::memory_order_release);
}

} // namespace orvl::osglue::debuglog

using namespace orvl::osglue::debuglog;
using orvl::osglue::guarded;

extern "C" LogHandle LogOpen(const char* name) {
    return guarded(
        [&]() -> LogHandle {
            if (!name || std::strlen(name) > LOG_NAME_MAX)
                return 0;
            // The common switch is off by default and the one per log is on, so setting the first
            // opens every log that is not switched off by name.
            if (setting16("Debug Log", "Enable", 0) == 0)
                return 0;
            const std::string section = std::string("Debug Log/") + name;
            if (setting16(section.c_str(), "Enable", 1) == 0)
                return 0;

            auto rec = std::make_shared<LogRecord>(setting16("Debug Log", "Max Lines", 40),
                                                   setting16("Debug Log", "Max Length", 128));
            if (rec->ring.max_lines() == 0)
                return 0;
            rec->name = name;
            rec->handle = g_next_handle.fetch_add(1);

            char setting[512];
            ReadProfileStr(section.c_str(), "Log File", setting, sizeof setting, "");
            if (setting[0]) {
                const bool append = setting16(section.c_str(), "Log Append", 0) != 0;
                rec->file = open_log_file(resolve_log_path(setting), append);
                // A file that can not be opened is not an error: the log goes on with its ring
                // alone.
                if (rec->file) {
                    std::time_t now = std::time(nullptr);
                    std::tm local{};
                    localtime_r(&now, &local);
                    const std::string banner = open_banner(rec->name, local);
                    std::fwrite(banner.data(), 1, banner.size(), rec->file);
                    std::fflush(rec->file);
                }
            }

            {
                // The record is listed only when complete, so other threads never find it without
                // its name, handle or file.
                std::lock_guard<std::mutex> lock(g_logs_mutex);
                g_logs.insert(g_logs.begin(), rec);
            }
            LogInfo info;
            {
                // From here other threads can find the log and write to it, so even its creator
                // needs the lock to read the counters.
                std::lock_guard<std::recursive_mutex> lock(rec->lock);
                info = info_of(*rec);
            }
            // Called with neither the list nor the record locked, so an observer can call
            // open_logs() or snapshot() from here.
            notify([&](LogObserver* o) { o->log_opened(rec->handle, info); });
            return rec->handle;
        },
        [&]() -> LogHandle { return LOG_HANDLE_OFF; });
}

extern "C" int16_t LogPrintf(LogHandle log, const char* format, ...) {
    if (log == LOG_HANDLE_OFF || !format)
        return 0;
    char buf[LOG_LINE_SIZE];
    va_list ap;
    va_start(ap, format);
    // Returns the full length the text would have had, not what fitted. A text of 2000 characters
    // gives 2000, while buf holds 1023 and the terminator; the cut below brings n back to 1023.
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    if (n > LOG_LINE_SIZE - 1)
        n = LOG_LINE_SIZE - 1;
    const std::string_view text(buf, static_cast<size_t>(n));

    // Standard output has no record: no ring, no observers, and no newline added.
    if (log == LOG_HANDLE_STDOUT) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return static_cast<int16_t>(n);
    }
    return guarded(
        [&]() -> int16_t {
            std::shared_ptr<LogRecord> r = find(log);
            if (!r)
                return 0;
            std::lock_guard<std::recursive_mutex> lock(r->lock);
            // The log may have been closed between find() and taking the lock; its file is gone by
            // then.
            if (r->closed)
                return 0;
            if (r->file) {
                // One write per line, so that no other line lands inside it.
                std::string line(text);
                // The file gets exactly one line end per call: "a" and "a\n" both give the same
                // line, and an empty text gives an empty line.
                if (line.empty() || line.back() != '\n')
                    line += '\n';
                std::fwrite(line.data(), 1, line.size(), r->file);
                // A line is on disk once written: readers follow the file live
                // and a crash loses nothing already logged.
                std::fflush(r->file);
            }
            const std::string shown(r->ring.append(text));
            // Lines pushed out plus lines held gives the absolute number. With 40 slots, the 45th
            // line finds 5 dropped and 40 held.
            const long number = static_cast<long>(r->ring.dropped()) + r->ring.count();
            // Still under the log's lock, which is what keeps the numbers in order for the
            // observers.
            notify([&](LogObserver* o) { o->line_added(log, number, shown); });
            return static_cast<int16_t>(n);
        },
        [] { return int16_t(0); });
}

extern "C" SysResult LogClose(LogHandle log) {
    return guarded(
        [&]() -> SysResult {
            if (log == LOG_HANDLE_OFF)
                return SYSERR_BAD_HANDLE;
            if (log == LOG_HANDLE_STDOUT)
                return SYS_OK;
            std::shared_ptr<LogRecord> r;
            {
                // Finding and erasing under one lock means that of two threads closing the same
                // log, only one gets the record; the other is told the handle is bad.
                std::lock_guard<std::mutex> lock(g_logs_mutex);
                auto it = std::find_if(g_logs.begin(), g_logs.end(),
                                       [log](const auto& rec) { return rec->handle == log; });
                if (it == g_logs.end())
                    return SYSERR_BAD_HANDLE;
                r = *it;
                g_logs.erase(it);
            }
            // Sent before the record's lock is taken. The log has already left the list, so
            // snapshot() answers false for it inside this callback.
            notify([&](LogObserver* o) { o->log_closed(log); });
            // Waits for a writer still busy with this log, so the close banner and fclose can not
            // come in the middle of its line.
            std::lock_guard<std::recursive_mutex> lock(r->lock);
            if (r->file) {
                std::fputs(kCloseBanner, r->file);
                std::fclose(r->file);
                r->file = nullptr;
            }
            r->closed = true;
            return SYS_OK;
        },
        [&]() -> SysResult { return SYSERR_FAILED; });
}
