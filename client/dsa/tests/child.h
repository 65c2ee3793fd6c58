// A helper program of the tests as a child process: started with an
// argument vector, its stdout read line by line, its stdin closed to stop it.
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

namespace dsatest {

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
        close_input();
        if (pid_ > 0) {
            for (int i = 0; i < 1000 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i)
                usleep(10000);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_ >= 0)
            close(from_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of its stdout, "timeout" or "eof".
    std::string line(int timeout_ms = 30000) {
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
    void send_line() {
        if (to_ >= 0)
            (void)!write(to_, "\n", 1);
    }
    void close_input() {
        if (to_ >= 0)
            close(to_);
        to_ = -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buf_;
};

// The permission holder (perm_holder.cpp) for the named server.
// With `anonymous` it logs in without a user name; with `hold` it holds that
// object open instead of taking a permission.
inline std::vector<std::string> holder_argv(const std::string& server, uint16_t kind,
                                            bool other_workstation, bool anonymous = false,
                                            uint32_t hold = 0) {
    std::vector<std::string> argv = {std::string(ORVL_BINARY_DIR) + "/bin/dsa_perm_holder", server,
                                     std::to_string(kind)};
    if (other_workstation)
        argv.push_back("other");
    if (anonymous)
        argv.push_back("anonymous");
    if (hold)
        argv.push_back("hold=" + std::to_string(hold));
    return argv;
}

} // namespace dsatest
