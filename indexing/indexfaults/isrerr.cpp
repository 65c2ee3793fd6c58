// Status texts and the indexing error log (one appended line per call).
#include "indexfaults/isrerr.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "osglue/boundary.h"
#include "osglue/profile.h"

namespace {

// The texts as a table of 24 entries of 50 bytes each.
constexpr int kTextSize = 50;
const char kTexts[IsrDefs::ISTAT_COUNT][kTextSize] = {
    "OK Status",
    "At EOF",
    "Information Not Available",
    "Error Status",
    "Parameter Error",
    "Call Error",
    "Internal Error",
    "Run-Time Error",
    "Permission Error",
    "File Open Error",
    "File Close Error",
    "Memory Allocation Error",
    "I//O Error",
    "Data Read Error",
    "Data Write Error",
    "Corrupted Document Error",
    "Database Access Error",
    "Viewer Launch Error",
    "Image Data Error",
    "Memory Allocation Problem",
    "Client/Server cummunication: Corrupted message",
    "Client/Server cummunication: Connection failure",
    "Abort from External code/user",
    "This file format is not supported",
};

constexpr int kPathBuffer = 127;
constexpr size_t kMaxPath = 124;

// 0 not yet read, 1 off, 2 on. The path is written before the state turns 2
// and never changes afterwards; the first calls read under a small lock.
std::atomic<int> g_state{0};
std::mutex g_read_mutex;
char g_path[kPathBuffer];

void read_settings() {
    std::lock_guard<std::mutex> lock(g_read_mutex);
    if (g_state.load(std::memory_order_acquire) != 0)
        return;
    // A store that could not be read (memory running out included) is no
    // setting: the next call reads again.
    namespace og = orvl::osglue;
    int mode = 0;
    const og::ProfileRead read_mode = og::read_profile_number("EDMS", "Edms Logging Mode", &mode);
    if (read_mode == og::ProfileRead::Failed)
        return;
    if (read_mode == og::ProfileRead::Missing || mode == 0) {
        g_state.store(1, std::memory_order_release);
        return;
    }
    std::string path;
    const og::ProfileRead read_path = og::read_profile_text("EDMS", "Edms Logging Path", &path);
    if (read_path == og::ProfileRead::Failed)
        return;
    const size_t n = path.size();
    if (read_path == og::ProfileRead::Missing || n == 0 || n > kMaxPath) {
        g_state.store(1, std::memory_order_release);
        return;
    }
    for (size_t i = 0; i < n; ++i)
        if (path[i] == '\\')
            path[i] = '/';
    std::memcpy(g_path, path.c_str(), n + 1);
    g_state.store(2, std::memory_order_release);
}

} // namespace

const char* IsrErr::GetErrString(IsrDefs::ISTAT status) {
    int32_t v = static_cast<int32_t>(status);
    if (v < 0 || v >= IsrDefs::ISTAT_COUNT)
        return kTexts[IsrDefs::ERROR_STATUS];
    return kTexts[v];
}

void IsrErr::LogErr(IsrDefs::ISTAT status, const char* text, const char* module) {
    // The log never fails towards its caller: out of memory drops the line.
    orvl::osglue::guarded(
        [&] {
            int state = g_state.load(std::memory_order_acquire);
            if (state == 0) {
                read_settings();
                state = g_state.load(std::memory_order_acquire);
            }
            if (state != 2)
                return;

            char stamp[32] = {};
            std::time_t now = std::time(nullptr);
            std::tm local{};
            if (localtime_r(&now, &local))
                std::strftime(stamp, sizeof stamp, "%m\\%d %H:%M:%S", &local);

            std::string line = std::string(stamp) +
                               " E=" + std::to_string(static_cast<int32_t>(status)) + ":" +
                               GetErrString(status) + " [" + (text ? text : "") + "]";
            if (module)
                line += std::string(" M=[") + module + "]";
            line += "\n";

            int fd = ::open(g_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                return;
            // One write per line: appends of concurrent writers never interleave
            // inside a line.
            ssize_t w = ::write(fd, line.data(), line.size());
            (void)w;
            ::close(fd);
        },
        [] {});
}

void orvl::indexfaults::reset_log_settings_for_test() {
    std::lock_guard<std::mutex> lock(g_read_mutex);
    g_state.store(0);
}
