// A helper program of the tests as a child process: started with an
// argument vector, its stdout read line by line, lines sent to its stdin,
// its stdin closed to stop it and its exit status kept.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace orvltest {

class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Child() {
        stop(30000);
        if (from_ >= 0)
            close(from_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of its stdout, "timeout" or "eof".
    std::string line(int timeout_ms = 60000) {
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string s = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return s;
            }
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0)
                return "timeout";
            char c[256];
            ssize_t n = read(from_, c, sizeof c);
            if (n <= 0)
                return "eof";
            buf_.append(c, size_t(n));
        }
    }
    // Lines until one starts with the prefix (that line), or "timeout"/"eof".
    std::string line_starting(const std::string& prefix, int timeout_ms = 120000) {
        for (;;) {
            std::string s = line(timeout_ms);
            if (s.rfind(prefix, 0) == 0 || s == "timeout" || s == "eof")
                return s;
        }
    }
    void send(const std::string& text) {
        if (to_ >= 0)
            (void)!write(to_, (text + "\n").data(), text.size() + 1);
    }
    void send_line() { send(""); }
    void close_input() {
        if (to_ >= 0)
            close(to_);
        to_ = -1;
    }
    // Closes its stdin and waits for its end: its exit code, or -1 when it
    // had to be killed.
    int stop(int timeout_ms) {
        close_input();
        if (pid_ <= 0)
            return status_;
        int st = 0;
        for (int i = 0; i < timeout_ms / 10; ++i) {
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return status_ = -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int status_ = -1;
    std::string buf_;
};

} // namespace orvltest
