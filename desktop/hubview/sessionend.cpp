// Session end signals turned into an event of the event loop.
#include "hubview/sessionend.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace orvl::hubview {

namespace {

// The write end of the pipe the signal handler writes the signal number to.
int signal_fd[2] = {-1, -1};
struct sigaction old_term, old_hup;

void on_signal(int sig) {
    const unsigned char b = static_cast<unsigned char>(sig);
    // Only async-signal-safe calls here; a full pipe drops the byte.
    [[maybe_unused]] const ssize_t n = write(signal_fd[1], &b, 1);
}

} // namespace

SessionEnd::SessionEnd(QObject* parent) : QObject(parent) {
    if (signal_fd[0] >= 0 || pipe2(signal_fd, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(signal_fd[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readSignal(); });
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, &old_term);
    sigaction(SIGHUP, &sa, &old_hup);
}

SessionEnd::~SessionEnd() {
    if (!notifier_)
        return;
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    delete notifier_;
    close(signal_fd[0]);
    close(signal_fd[1]);
    signal_fd[0] = signal_fd[1] = -1;
}

void SessionEnd::readSignal() {
    unsigned char b = 0;
    while (read(signal_fd[0], &b, 1) == 1)
        emit ending(b);
}

} // namespace orvl::hubview
