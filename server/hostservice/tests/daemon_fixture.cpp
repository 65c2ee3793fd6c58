/*
 * Runs the daemon program as a child process and lets a test watch it from outside: through its
 * exit status, its captured output, its UDP answers and its event log. SetUp points the event sink
 * into the instance and picks a port; start copies the environment for the child, so it has to
 * come after that. wait_exit is the one place that reaps the child, and running, wait_listening
 * and the destructor rely on it to keep pid_ and status_ current.
 */
#include "daemon_fixture.h"

#include "journalsrc/journalsrc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace hosttest {

namespace {

bool bind_loopback(int type, uint16_t port, uint16_t* bound, int* fd_out) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *bound = ntohs(a.sin_port);
    *fd_out = fd;
    return true;
}

} // namespace

uint16_t free_port() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint16_t port = 0;
        int tcp = -1;
        int udp = -1;
        // Port 0 lets the kernel choose. The TCP socket stays open while UDP tries the same
        // number, so a port such as 40000 counts when both binds succeed; otherwise a new one is
        // drawn.
        if (!bind_loopback(SOCK_STREAM, 0, &port, &tcp))
            continue;
        uint16_t same = 0;
        const bool ok = bind_loopback(SOCK_DGRAM, port, &same, &udp);
        close(tcp);
        if (ok) {
            close(udp);
            return port;
        }
    }
    return 0;
}

std::string probe(uint16_t port, const std::string& datagram, int timeout_ms) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) == ssize_t(datagram.size())) {
        pollfd p{fd, POLLIN, 0};
        // The socket is not connected, so a port nobody listens on gives no error here: the wait
        // then lasts the full timeout and the answer stays empty.
        if (poll(&p, 1, timeout_ms) == 1) {
            char buf[256];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0)
                answer.assign(buf, size_t(n));
        }
    }
    close(fd);
    return answer;
}

Daemon::~Daemon() {
    if (running()) {
        kill(pid_, SIGKILL);
        wait_exit(10000);
    }
}

void Daemon::start(const std::vector<std::string>& args, int time_scale,
                   const std::vector<std::string>& extra_env) {
    err_path_ = std::string(getenv("ORVL_HOME")) + "/hostservice.err";
    std::vector<std::string> argv_s = {HOSTSERVICE_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    // A scale or notify socket inherited from the test run would leak into the daemon; extra_env
    // can still supply a NOTIFY_SOCKET.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ORVL_TIME_SCALE=", 0) != 0 &&
            std::string(*e).rfind("NOTIFY_SOCKET=", 0) != 0)
            env_s.push_back(*e);
    env_s.push_back("ORVL_TIME_SCALE=" + std::to_string(time_scale));
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Close-on-exec drops this descriptor in the daemon, while the dup2 copies on 1 and 2 lack the
    // flag and survive the exec.
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
        dup2(err, 2);
        dup2(err, 1);
        // The test's own blocked signals must not reach the daemon blocked.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        // Reached when execve fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process; wait_exit then gives 127.
        _exit(127);
    }
    close(err);
    status_ = -1;
}

bool Daemon::wait_listening(uint16_t port, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (!running())
            return false;
        // The probe answers as soon as the transport is up; the start
        // attributes come later, with the RUNNING report.
        if (output().find("RUNNING") != std::string::npos &&
            !probe(port, std::string("KVLNsrv\0", 8), 200).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int Daemon::wait_exit(int timeout_ms) {
    // Already reaped or never started: the kept status is given again, so repeated calls agree.
    if (pid_ < 0)
        return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int st = 0;
        const pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            // An end by SIGKILL, for example, gives 128 + 9 = 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        // Checked after waitpid, so a timeout of 0 still polls once, which running needs.
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Daemon::running() {
    if (pid_ < 0)
        return false;
    return wait_exit(0) == -1;
}

void Daemon::signal(int sig) {
    // After the child is reaped pid_ is -1, and kill with -1 would signal every process the user
    // may reach.
    if (pid_ > 0)
        kill(pid_, sig);
}

std::string Daemon::output() const {
    return orvltest::read_file(err_path_);
}

std::vector<Event> events(const std::string& sink) {
    std::vector<Event> out;
    std::ifstream in(sink);
    std::string line;
    while (std::getline(in, line)) {
        orvl::journalsrc::EventRecord r;
        // Lines that do not parse are dropped, so an index counts parsed records, and a missing
        // file gives an empty list.
        if (orvl::journalsrc::parse_sink_line(line, &r))
            out.push_back({r.id, r.data, r.strings});
    }
    return out;
}

int event_index(const std::vector<Event>& list, uint32_t id) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return int(i);
    return -1;
}

bool has_event(const std::vector<Event>& list, uint32_t id) {
    return event_index(list, id) >= 0;
}

void DaemonTest::SetUp() {
    const char* s = getenv("ORVL_EVENT_SINK");
    // Tells an unset variable from an empty one, so TearDown restores exactly what was there.
    had_sink_ = s != nullptr;
    if (s)
        old_sink_ = s;
    setenv("ORVL_EVENT_SINK", sink().c_str(), 1);
    port = free_port();
    ASSERT_NE(port, 0);
}

void DaemonTest::TearDown() {
    if (had_sink_)
        setenv("ORVL_EVENT_SINK", old_sink_.c_str(), 1);
    else
        unsetenv("ORVL_EVENT_SINK");
}

} // namespace hosttest
