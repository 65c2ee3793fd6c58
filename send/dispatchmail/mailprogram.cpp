// Starting the mail programs by argument vector and waiting for them with a
// limit; private folders for the page files.
#include "internal.h"

#include "instance/instance.h"
#include "osglue/ovtime.h"
#include "osglue/profile.h"
#include "osglue/systhread.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a mail program as a child process and makes and removes the folders that hold page files.
// RunWithInput feeds the child through a pipe and watches for its end in one loop, so neither a
// full pipe nor a silent child can block it. The callers see plain results: an exit code or a
// negative number, a folder name or an empty string, and no exception for a failed removal.
extern char** environ;

namespace orvl::dispatchmail {

// Read anew at each call, so a changed setting counts from the next mail on.
std::string SendmailProgram() {
    char text[261] = {};
    ReadProfileStr("Mail", "Sendmail", text, 260, "/usr/sbin/sendmail");
    return text;
}

int RunWithInput(const std::vector<std::string>& argv, const std::string& input, int limit_ms) {
    if (argv.empty() || argv[0].empty())
        return -1;
    int fds[2];
    // Close-on-exec keeps the child from inheriting the write end, which would stop it from ever
    // seeing the end of its input. The copy made as descriptor 0 does not carry the flag and
    // survives.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // A bare name is looked up along PATH; one with a slash is taken as a path.
    const int rc = argv[0].find('/') == std::string::npos
                       ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                       : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return -1;
    }
    // The input is written without blocking, so a program that stops
    // reading can not hold the caller past the limit.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // Writing to a child that has gone must give EPIPE, not end this process. The setting is
    // process-wide and stays after the return.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int wfd = fds[1];
    const std::uint32_t start = GetTime();
    int status = 0;
    for (;;) {
        while (wfd >= 0 && written < input.size()) {
            const ssize_t n = write(wfd, input.data() + written, input.size() - written);
            if (n > 0) {
                written += std::size_t(n);
                continue;
            }
            // The pipe is full or a signal came in: go on to the checks below and try again in the
            // next round.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            close(wfd); // the reader is gone
            wfd = -1;
        }
        // Closing the pipe is what tells the child that the input is complete. Empty input gets
        // here in the first round.
        if (wfd >= 0 && written >= input.size()) {
            close(wfd);
            wfd = -1;
        }
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        // The unsigned difference stays right when the counter wraps.
        if (GetTime() - start > std::uint32_t(limit_ms)) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise stay as a zombie.
            waitpid(pid, &status, 0);
            if (wfd >= 0)
                close(wfd);
            return -2;
        }
        ThreadRelinquish(10);
    }
    if (wfd >= 0)
        close(wfd);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Death by a signal is reported the way a shell does: SIGKILL (9) gives 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string PrivateFolder(const char* prefix) {
    const std::string tmp = orvl::instance::path(orvl::instance::Folder::Tmp);
    if (tmp.empty())
        return {};
    std::string name = tmp + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X in place and creates the folder for the owner alone (mode 0700).
    if (!mkdtemp(name.data()))
        return {};
    return name;
}

void RemoveFolder(const std::string& folder) {
    std::error_code ec;
    if (!folder.empty())
        std::filesystem::remove_all(folder, ec);
}

} // namespace orvl::dispatchmail
