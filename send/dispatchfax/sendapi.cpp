// Burn-in and cover pages: through the caller's viewer object, or viewercli
// started by argument vector with its result file awaited.
#include "internal.h"

#include "osglue/systhread.h"
#include "viewgate/viewgate.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvl::dispatchfax {

namespace {

std::mutex& program_mutex() {
    static std::mutex m;
    return m;
}
std::string& program_override() {
    static std::string p;
    return p;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Reaps a child that is left running (a preview, a burn that wrote its
// result) so it leaves no zombie.
void reap_later(int pid) {
    if (pid > 0)
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

std::vector<const char*> c_texts(const std::vector<std::string>& texts) {
    std::vector<const char*> out;
    for (const auto& t : texts)
        out.push_back(t.c_str());
    return out;
}

} // namespace

std::string ViewerProgram() {
    {
        std::lock_guard lock(program_mutex());
        if (!program_override().empty())
            return program_override();
    }
    // The programs' folder: bin/ beside the lib/ folder of this library.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ViewerProgram), &info) || !info.dli_fname)
        return {};
    std::string lib = info.dli_fname;
    const auto slash = lib.rfind('/');
    if (slash == std::string::npos)
        return {};
    return lib.substr(0, slash) + "/../bin/viewercli";
}

int StartProgram(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty())
        return -1;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    return int(pid);
}

int WaitForFile(const std::string& path, int pid, int step_ms, int limit_s) {
    // Polled in steps of the process clock; the limit is real time, since a
    // slow viewer is not a hung one (and one that ended is seen at once).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    while (std::chrono::steady_clock::now() < end) {
        ThreadRelinquish(step_ms);
        if (exists(path)) {
            reap_later(pid);
            return ST_OK;
        }
        if (pid > 0) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno == ECHILD)) {
                // Gone: the result file is there now or never will be.
                return exists(path) ? ST_OK : ST_LAUNCH;
            }
        }
    }
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        reap_later(pid);
    }
    return ST_INTERNAL;
}

int PNSendApi::DocBurnIn(std::uint32_t document_id, const char* output) {
    if (!output || !*output)
        return ST_PARAMETER;
    if (viewer_)
        return viewer_->LaunchDocBurn(document_id, output, PNViewApi::BDM_IF_ANNOTATED);
    const int pid = StartProgram(
        {ViewerProgram(), "-s", "d", "-u", "m", "-i", std::to_string(document_id), "-r", output});
    if (pid < 0)
        return ST_LAUNCH;
    return WaitForFile(output, pid, 200, 300);
}

int PNSendApi::CVPBurn(std::uint32_t cover_id, const std::vector<std::string>* texts, long count,
                       const char* output) {
    if (!texts || !output || !*output || count < 1 || count > 65535)
        return ST_PARAMETER;
    if (viewer_) {
        auto p = c_texts(*texts);
        return viewer_->LaunchCVPBurn(std::uint16_t(cover_id), p.data(), long(p.size()), output);
    }
    const std::string fill = FillFileName(output);
    if (!CreateFillFile(fill, *texts, count)) {
        std::remove(fill.c_str());
        return ST_WRITE;
    }
    const int pid = StartProgram({ViewerProgram(), "-s", "c", "-u", "m", "-i",
                                  std::to_string(cover_id & 0xFFFF), "-r", output, "-f", fill});
    if (pid < 0) {
        std::remove(fill.c_str());
        return ST_LAUNCH;
    }
    const int r = WaitForFile(output, pid, 200, 40);
    std::remove(fill.c_str());
    return r;
}

int PNSendApi::CVPPreview(std::uint32_t cover_id, const std::vector<std::string>* texts,
                          long count) {
    if (!texts || count < 1 || count > 65535)
        return ST_PARAMETER;
    if (viewer_) {
        auto p = c_texts(*texts);
        return viewer_->LaunchCVPPreview(std::uint16_t(cover_id), p.data(), long(p.size()));
    }
    // A unique fill file in the private temporary folder; viewercli deletes
    // it after reading.
    const std::string fill = TempFile();
    if (fill.empty())
        return ST_WRITE;
    if (!CreateFillFile(fill, *texts, count)) {
        std::remove(fill.c_str());
        return ST_WRITE;
    }
    const int pid = StartProgram({ViewerProgram(), "-s", "c", "-u", "d", "-i",
                                  std::to_string(cover_id & 0xFFFF), "-f", fill});
    if (pid < 0) {
        std::remove(fill.c_str());
        return ST_LAUNCH;
    }
    reap_later(pid);
    return ST_OK;
}

} // namespace orvl::dispatchfax

namespace orvl::dispatchfax::testhooks {
void set_viewer_program(const std::string& path) {
    std::lock_guard lock(program_mutex());
    program_override() = path;
}
} // namespace orvl::dispatchfax::testhooks
