// A second program for the message bus tests.
//
//   msgbus_peer serve <class> <title>        own a window until told to quit
//   msgbus_peer post <title part> <msg> <w> <l>
//   msgbus_peer send <title part> <msg> <w> <l> <timeout ms>
//   msgbus_peer nobus                        checks life without a session bus
//
// The served window answers: 0x8001 quit, 0x8002 sleep lParam ms and answer 1,
// 0x8003 print "GOT <w> <l> main=<0|1>", anything else wParam + lParam.
#include "msgbus/msgbus.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace mb = orvl::msgbus;

// When the peer ends right after a post, LeakSanitizer now and then reports
// allocations made inside Qt's core and D-Bus libraries at exit. They are
// not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6Core.so\nleak:libQt6DBus.so\n";
}

namespace {

std::int64_t serve_handler(std::uint32_t msg, std::uint64_t w, std::int64_t l) {
    switch (msg) {
    case 0x8001:
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        return 0;
    case 0x8002:
        QThread::msleep(static_cast<unsigned long>(l));
        return 1;
    case 0x8003:
        std::printf("GOT %" PRIu64 " %" PRId64 " main=%d\n", w, l,
                    QThread::currentThread() == qApp->thread() ? 1 : 0);
        std::fflush(stdout);
        return 0;
    default:
        return static_cast<std::int64_t>(w) + l;
    }
}

int serve(const char* cls, const char* title) {
    mb::WindowHandle h = mb::register_window(cls, title, true, serve_handler);
    std::printf("READY %" PRIu64 " bus=%d\n", h, mb::bus_status());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int post(const char* part, const char* msg, const char* w, const char* l) {
    mb::WindowHandle h = mb::find_window_title_part(part);
    if (!h) {
        std::printf("NOTFOUND\n");
        return 100;
    }
    mb::Status st = mb::post(h, std::strtoul(msg, nullptr, 0), std::strtoull(w, nullptr, 0),
                             std::strtoll(l, nullptr, 0));
    std::printf("STATUS %d\n", st);
    return st;
}

int send(const char* part, const char* msg, const char* w, const char* l, const char* timeout) {
    mb::WindowHandle h = mb::find_window_title_part(part);
    if (!h) {
        std::printf("NOTFOUND\n");
        return 100;
    }
    std::int64_t r = 0;
    mb::Status st = mb::send(h, std::strtoul(msg, nullptr, 0), std::strtoull(w, nullptr, 0),
                             std::strtoll(l, nullptr, 0), std::atoi(timeout), &r);
    std::printf("STATUS %d RESULT %" PRId64 "\n", st, r);
    return st;
}

// Without a session bus the program still has its own windows.
int nobus() {
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        std::printf("%s %s\n", ok ? "ok" : "FAILED", what);
        failures += ok ? 0 : 1;
    };
    check(mb::bus_status() == mb::kNoBus, "bus_status is kNoBus");
    check(!mb::bus_error().empty(), "bus_error explains");
    std::int64_t got = -1;
    mb::WindowHandle h = mb::register_window("Peer", "Lonely Window", true,
                                             [&](std::uint32_t m, std::uint64_t, std::int64_t l) {
                                                 got = l;
                                                 return std::int64_t(m);
                                             });
    check(h != 0, "window registered");
    check(mb::find_window_title_part("Lonely") == h, "own window found by title part");
    check(mb::post(h, 0x400, 0, 42) == mb::kOk, "post to own window");
    QCoreApplication::processEvents();
    check(got == 42, "posted message handled");
    std::int64_t r = 0;
    check(mb::send(h, 0x401, 0, 0, 1000, &r) == mb::kOk && r == 0x401, "send to own window");
    const mb::WindowHandle elsewhere = (mb::WindowHandle(1) << 32) | 1; // pid 1
    check(mb::post(elsewhere, 0x400, 0, 0) == mb::kNoBus, "post elsewhere is kNoBus");
    check(mb::send(elsewhere, 0x400, 0, 0, 100, &r) == mb::kNoBus, "send elsewhere is kNoBus");
    check(!mb::is_window(elsewhere), "no window elsewhere");
    return failures;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 4)
        return serve(argv[2], argv[3]);
    if (mode == "post" && argc == 6)
        return post(argv[2], argv[3], argv[4], argv[5]);
    if (mode == "send" && argc == 7)
        return send(argv[2], argv[3], argv[4], argv[5], argv[6]);
    if (mode == "nobus" && argc == 2)
        return nobus();
    std::fprintf(stderr, "usage: msgbus_peer serve|post|send|nobus ...\n");
    return 2;
}
