// orvl-emulator: serves the emulated device on a Unix socket until SIGTERM,
// SIGINT or, when standard input is a pipe, the end of standard input (a
// program started from a terminal or with standard input from /dev/null
// keeps running on its own).
#include "emulator/emulator.h"
#include "emulator/socketserver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts one device behind a socket server, then sleeps in poll() until something asks it to stop.
// A signal handler only writes a byte to this pipe, so the shutdown itself runs in main(). The
// pipe has to exist before the handlers are installed, and the device is created before the server
// that refers to it. Bad arguments exit with 2, a failed start with 1.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
    // The handler can interrupt code that is about to look at errno, so the value is put back
    // after write().
    const int saved = errno;
    if (::write(g_signal_pipe[1], "s", 1) < 0) {
    }
    errno = saved;
}

int usage() {
    std::fprintf(stderr,
                 "usage: orvl-emulator --socket PATH [--state-dir DIR] [--device-id TEXT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string socket_path;
    orvl::emulator::Config config;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Every option takes a value, so a last word standing alone gives the usage text whatever
        // it is.
        if (i + 1 >= argc)
            return usage();
        if (a == "--socket")
            socket_path = argv[++i];
        else if (a == "--state-dir")
            config.state_dir = argv[++i];
        else if (a == "--device-id")
            config.device_id = argv[++i];
        else
            return usage();
    }
    if (socket_path.empty())
        return usage();

    if (::pipe(g_signal_pipe) != 0)
        return 1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // Writing to a socket whose peer has gone then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    auto device = orvl::emulator::create(config);
    if (!device) {
        std::fprintf(stderr, "orvl-emulator: out of memory\n");
        return 1;
    }
    orvl::emulator::SocketServer server(*device);
    std::string error;
    if (!server.start(socket_path, error)) {
        std::fprintf(stderr, "orvl-emulator: %s\n", error.c_str());
        return 1;
    }
    std::printf("READY %s\n", socket_path.c_str());
    // Output to a pipe is buffered, so without the flush a parent waiting for READY could wait
    // forever.
    std::fflush(stdout);

    struct stat in {};
    const bool watch_stdin = ::fstat(STDIN_FILENO, &in) == 0 && S_ISFIFO(in.st_mode);
    // poll() skips an entry with a negative descriptor and leaves its revents at 0.
    pollfd fds[2] = {{watch_stdin ? STDIN_FILENO : -1, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
    char buf[256];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        if (fds[0].revents) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0 && !(n < 0 && errno == EINTR))
                break; // standard input closed
        }
    }
    server.stop();
    return 0;
}
