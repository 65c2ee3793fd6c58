// Settings, the debug log and the dump file of the spooling interface, all
// inside the instance folder.
#include "spoolbridge/spoollog.h"

#include "inifile/inifile.h"
#include "instance/instance.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace orvl::spoolbridge {
namespace {

// Reads the settings from two ini files, keeps one log for the whole process and appends raw bytes
// to a dump. SpoolLogOpen sets the file and the level, SpoolLog writes through them, and
// SpoolLogClose drops the file. One mutex guards both and also keeps each dump append whole
// between threads.
std::mutex gLogMutex;
std::FILE* gLog = nullptr;
int gLevel = 0;

// A missing folder or a failed read gives def. A value that is present but not a number goes
// through atoi and gives 0 instead.
int ReadIni(const std::string& file, const char* section, const char* key, int def) {
    const std::string folder = instance::path_no_create(instance::Folder::Windows);
    if (folder.empty())
        return def;
    std::string text;
    if (inifile::read(folder + "/" + file, section, key, &text) != inifile::Status::Ok)
        return def;
    return std::atoi(text.c_str());
}

} // namespace

SpoolSettings ReadSpoolSettings() {
    SpoolSettings s;
    int kb = ReadIni("orvl.ini", "Product", "OVSpoolBuffer", 30);
    // A buffer of 0 KB could never take coded data; a huge one is capped.
    if (kb < 1)
        kb = 30;
    if (kb > 65535)
        kb = 65535;
    // The cap keeps this product in range: 65535 * 1024 is 67107840.
    s.bufferBytes = static_cast<uint32_t>(kb) * 1024;
    s.logLevel = ReadIni("orvldbg.ini", "Debug", "OVSpool", 0);
    s.dumpLevel = ReadIni("orvldbg.ini", "Debug", "OVSpoolData", 0);
    return s;
}

void SpoolLogOpen(int level) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (gLog)
        std::fclose(gLog);
    gLog = nullptr;
    // Set before the file is tried, so SpoolLogLevel answers it even when no file could be opened.
    gLevel = level;
    if (level <= 0)
        return;
    const std::string folder = instance::path(instance::Folder::Log);
    if (!folder.empty())
        gLog = std::fopen((folder + "/ovspool.txt").c_str(), "w");
}

void SpoolLogClose() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (gLog)
        std::fclose(gLog);
    // Cleared so that a later SpoolLog returns at once and a second close does nothing; gLevel
    // keeps its value.
    gLog = nullptr;
}

int SpoolLogLevel() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    return gLevel;
}

void SpoolLog(int level, const char* format, ...) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (!gLog || level > gLevel)
        return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char line[1100];
    int n = std::snprintf(line, sizeof line, "%2d:%02d:%02d.%03d:  ", tm.tm_hour, tm.tm_min,
                          tm.tm_sec, ms);
    va_list ap;
    va_start(ap, format);
    // The prefix, such as " 9:05:07.042:  ", takes 15 characters, which leaves 1084 for the
    // message. Longer text is cut, and the newline lost with it is added back below.
    std::vsnprintf(line + n, sizeof line - n, format, ap);
    va_end(ap);
    std::string text = line;
    if (text.empty() || text.back() != '\n')
        text += '\n';
    std::fputs(text.c_str(), gLog);
    std::fflush(gLog);
}

void SpoolDump(const uint8_t* bytes, uint32_t length) {
    const std::string folder = instance::path(instance::Folder::Log);
    if (folder.empty())
        return;
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (std::FILE* f = std::fopen((folder + "/ovspool.dat").c_str(), "ab")) {
        std::fwrite(bytes, 1, length, f);
        std::fclose(f);
    }
}

} // namespace orvl::spoolbridge
