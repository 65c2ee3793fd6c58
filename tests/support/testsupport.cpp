// Test helpers: temporary folders, child processes, file I/O.
#include "testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Handed to the spawned child in run(), so variables set by setenv in this process reach it.
extern char** environ;

namespace orvltest {

// An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, hence the writable,
// null-terminated buffer.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvltest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload reports failures instead of throwing, which matters in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// The environment belongs to the whole process, so nested instances must end in reverse order for
// the earlier ORVL_HOME to come back.
ScopedInstance::ScopedInstance() {
    if (const char* v = std::getenv("ORVL_HOME")) {
        old_ = v;
        had_old_ = true;
    }
    setenv("ORVL_HOME", dir_.path().c_str(), 1);
}

ScopedInstance::~ScopedInstance() {
    if (had_old_)
        setenv("ORVL_HOME", old_.c_str(), 1);
    else
        unsetenv("ORVL_HOME");
}

// Spawns the program with its three standard streams on pipes, serves them in a poll loop until
// output and error reach their end and the input is closed, then reaps the child. A descendant
// that keeps an output pipe open therefore keeps this call waiting after the child has exited.
RunResult run(const std::vector<std::string>& argv, const std::string& input) {
    RunResult r;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies on 0, 1 and 2
    // do not carry the flag.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which must stay unchanged until the spawn.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop the child's ends, or its own copies of the write ends would keep the
    // reads below from ever seeing end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // posix_spawnp returns the error number itself, so rc goes to strerror rather than errno.
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        r.err = std::string("cannot start ") + argv[0] + ": " + strerror(rc);
        return r;
    }
    size_t written = 0;
    // With no input the pipe closes at once, so a child that reads its input sees end of file.
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    pollfd fds[3];
    bool open_out = true, open_err = true;
    while (open_out || open_err || in[1] >= 0) {
        // Open pipes are packed at the front of fds, so positions change as pipes close; an index
        // of -1 means the pipe is not polled this round.
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (open_out) {
            fds[n] = {out[0], POLLIN, 0};
            idx_out = n++;
        }
        if (open_err) {
            fds[n] = {err[0], POLLIN, 0};
            idx_err = n++;
        }
        if (in[1] >= 0) {
            fds[n] = {in[1], POLLOUT, 0};
            idx_in = n++;
        }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char buf[65536];
        auto drain = [&](int idx, int fd, std::string& dst, bool& open) {
            // A hangup can arrive with data still buffered, so it leads to a read, and only a read
            // of 0 or a real error ends the stream.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            ssize_t k = read(fd, buf, sizeof buf);
            if (k > 0)
                dst.append(buf, static_cast<size_t>(k));
            else if (k == 0 || errno != EINTR)
                open = false;
        };
        drain(idx_out, out[0], r.out, open_out);
        drain(idx_err, err[0], r.err, open_err);
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t k = write(in[1], input.data() + written, input.size() - written);
            if (k > 0)
                written += static_cast<size_t>(k);
            if (k < 0 && errno != EINTR && errno != EAGAIN)
                written = input.size();
            if (written >= input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit gives its own code; death by a signal gives 128 plus its number, so SIGKILL
    // (9) gives 137.
    if (WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.exit_code = 128 + WTERMSIG(status);
    return r;
}

bool have_program(const std::string& name) {
    // A name with a slash is tested as a path and PATH is not searched.
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string source_dir() { return ORVL_SUPPORT_SOURCE_DIR; }
std::string binary_dir() { return ORVL_SUPPORT_BINARY_DIR; }

} // namespace orvltest
