// Redirector process control: the user's processes from /proc with their bus
// windows, the redirector's lock, starting and closing it.
#include "channelobj.h"
#include "slottable.h"

#include "instance/instance.h"
#include "msgbus/msgbus.h"
#include "osglue/sysclock.h"

#include <QCoreApplication>

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

// Finds, starts and closes the redirector. Whether it runs is judged by a file lock it holds for
// its lifetime, whether it serves by its table entry and bus window. FxDsDoSetup first clears dead
// table entries, then starts the program if the lock is free and waits for it to serve;
// FxDsDoCleanup looks for its process in /proc, asks its window to close and kills it if that
// takes too long.
extern char** environ;

namespace orvl::relaychannel {
namespace {

constexpr uint32_t kWmClose = 0x0010;

struct ProcessEntry {
    pid_t pid = 0;
    // Zero means that no bus window was found, and CloseProcessByName passes over such a process.
    msgbus::WindowHandle window = 0;
    std::string name;
};

// Guards the program override and the two lock variables below.
std::mutex g_mutex;
std::string g_program_override;
int g_lock_fd = -1;
std::string g_lock_path;

// Empty when the instance has no run folder; callers then treat the lock as not held and not
// obtainable.
std::string lock_path() {
    const std::string run = instance::path(instance::Folder::Run);
    return run.empty() ? std::string() : run + "/relaydesk.lock";
}

// 'Z' for a process that has ended but not been reaped, 0 when gone.
char process_state(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line))
        return 0;
    // The last parenthesis is used because a process name may itself contain spaces or
    // parentheses. In "12 (a) b) S 1" the state is the S two places after it.
    const auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() ? line[close_paren + 2]
                                                                             : 0;
}

bool ended(pid_t pid) {
    waitpid(pid, nullptr, WNOHANG); // reaps it when it is our child
    const char state = process_state(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

// ListProcesses: this user's live processes, each with its last bus window.
std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> list;
    DIR* dir = opendir("/proc");
    if (!dir)
        return list;
    const uid_t me = getuid();
    while (dirent* d = readdir(dir)) {
        char* end = nullptr;
        const long pid = strtol(d->d_name, &end, 10);
        // Skips the entries of /proc that are not whole numbers, and so not processes.
        if (pid <= 0 || *end != '\0')
            continue;
        struct stat st;
        const std::string base = std::string("/proc/") + d->d_name;
        if (stat(base.c_str(), &st) != 0 || st.st_uid != me)
            continue;
        std::ifstream comm(base + "/comm");
        ProcessEntry e;
        e.pid = static_cast<pid_t>(pid);
        if (!std::getline(comm, e.name) || ended(e.pid))
            continue;
        list.push_back(std::move(e));
    }
    closedir(dir);
    if (QCoreApplication::instance() && msgbus::bus_status() == msgbus::kOk) {
        for (const msgbus::WindowInfo& w : msgbus::list_windows())
            for (ProcessEntry& e : list)
                if (static_cast<pid_t>(w.handle >> 32) == e.pid)
                    e.window = w.handle;
    }
    return list;
}

int CloseProcessByName(const std::string& name) {
    errno = ENOENT;
    // Acts on the first match that has a window and then returns, so one call closes at most one
    // process.
    for (const ProcessEntry& e : ListProcesses()) {
        if (!e.window || strcasecmp(e.name.c_str(), name.c_str()) != 0)
            continue;
        msgbus::post(e.window, kWmClose, 0, 0);
        const auto deadline = osglue::clock::deadline_after_ms(kProcessWaitMs);
        // Polls every 20 ms until the process is gone or kProcessWaitMs, ten seconds, has passed.
        while (!ended(e.pid) && osglue::clock::RealClock::now() < deadline)
            osglue::clock::sleep_ms(20);
        if (ended(e.pid))
            return 1;
        detail::LogLine("FxDsDoCleanup: the redirector did not close; terminating it");
        if (kill(e.pid, SIGKILL) != 0)
            return errno == ESRCH ? 1 : 0;
        // Allows up to 500 pauses of 10 ms, about five seconds, for the kill to take effect.
        for (int i = 0; i < 500 && !ended(e.pid); ++i)
            osglue::clock::sleep_ms(10);
        return 1;
    }
    // Set again because the calls made while listing processes may have changed errno; it tells
    // the caller that no such process was found.
    errno = ENOENT;
    return 0;
}

} // namespace

std::string redirector_program() {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (!g_program_override.empty())
            return g_program_override;
    }
    // Looks up the library file that contains this very function, so the path follows the
    // installation: /opt/a/lib/x.so gives /opt/a/lib/../bin/relaydesk. Without a folder part the
    // result is empty, which FxDsDoSetup treats as a failed start.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&redirector_program), &info) || !info.dli_fname)
        return {};
    std::string lib = info.dli_fname;
    const auto slash = lib.rfind('/');
    if (slash == std::string::npos)
        return {};
    return lib.substr(0, slash) + "/../bin/" + kRedirectorProgram;
}

void set_redirector_program(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_program_override = path;
}

bool redirector_running() {
    const std::string path = lock_path();
    if (path.empty())
        return false;
    // Creates the file when it is absent; its existence says nothing, the lock on it does.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // flock conflicts between open files, so the holder's own probe finds
    // it held as well.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // Also gives up the lock if the probe obtained it.
    close(fd);
    return held;
}

bool claim_redirector_lock() {
    std::lock_guard<std::mutex> guard(g_mutex);
    const std::string path = lock_path();
    // A repeated claim for the same path succeeds without opening the file again; a second open
    // file would conflict with our own lock.
    if (g_lock_fd >= 0 && path == g_lock_path)
        return true;
    if (g_lock_fd >= 0) // another instance folder: its lock is let go
        close(g_lock_fd);
    g_lock_fd = -1;
    // Close-on-exec keeps started programs from inheriting the descriptor, which would hold the
    // lock beyond this process.
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    g_lock_path = path;
    g_lock_fd = fd; // kept for the life of the process; the kernel drops it at exit
    return true;
}

int free_dead_slots() {
    return slottable::clear_dead();
}

} // namespace orvl::relaychannel

using namespace orvl::relaychannel;

extern "C" {

int FxDsDoSetup(void) {
    detail::LogLine("In FxDsDoSetup ... Checking if Is Fax Re-director running");
    // Only entries of ended owners go: a running redirector keeps its slot.
    slottable::clear_dead();
    if (!redirector_running()) {
        detail::LogLine("... Fax Re-director NOT running");
        const std::string program = redirector_program();
        // The argument list points into the program string, which has to stay alive until the
        // spawn returns.
        std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = -1;
        if (program.empty() ||
            posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            detail::LogLine("FxDsDoSetup: starting " + program + " failed: ", true);
            return 0;
        }
        // Wait until it serves: it owns its slot and, where the bus is, its
        // window is there.
        const auto serving = [] {
            if (slottable::find_server(std::string(kSlotPrefix) + kRedirectorSlot) == 0)
                return false;
            if (!QCoreApplication::instance() || orvl::msgbus::bus_status() != orvl::msgbus::kOk)
                return true;
            return orvl::msgbus::find_window(kRedirectorClass, kRedirectorTitle) != 0;
        };
        const auto deadline = orvl::osglue::clock::deadline_after_ms(kProcessWaitMs);
        while (orvl::osglue::clock::RealClock::now() < deadline) {
            if (serving())
                break;
            // An ended child alone is not a failure: if another redirector holds the lock by then,
            // the wait goes on for that one to serve.
            if (ended(pid) && !redirector_running()) {
                detail::LogLine("FxDsDoSetup: the redirector ended at start");
                return 0;
            }
            orvl::osglue::clock::sleep_ms(10);
        }
    }
    detail::LogLine("In FxDsDoSetup ... returning");
    return 1;
}

// Answers 1 when the process was closed and 0 with errno ENOENT when none with a window was found.
int FxDsDoCleanup(void) {
    return CloseProcessByName(kRedirectorProgram);
}

} // extern "C"
