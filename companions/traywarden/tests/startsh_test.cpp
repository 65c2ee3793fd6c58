// scripts/start.sh where a display exists: the port it is given reaches the
// instance's settings, the texts of the window titles are written, and the
// status monitor it starts finds the server on that port and ends with it.
#include "childproc.h"
#include "msgbus/msgbus.h"
#include "osglue/profile.h"
#include "serverhost.h"
#include "testsupport.h"

#include "guitest/guitest.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

namespace gt = orvl::guitest;
namespace mb = orvl::msgbus;

// A port free for TCP and UDP on the loopback address just now.
uint16_t free_port() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int t = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(t, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(t);
            continue;
        }
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        const bool udp_free = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(u);
        close(t);
        if (udp_free)
            return ntohs(a.sin_port);
    }
    return 0;
}

std::string setting(const char* section, const char* key) {
    char buf[256] = {};
    ReadProfileStr(section, key, buf, sizeof buf, "<absent>");
    return buf;
}

TEST(StartScript, WritesThePortAndTheMonitorFindsTheServerThere) {
    gt::app();
    orvltest::ScopedInstance instance;
    if (mb::bus_status() != mb::kOk)
        GTEST_SKIP() << "no session bus: " << mb::bus_error();
    // The build folder stands in for the optimised one: this build's
    // programs, and a `cmake` that finds nothing to do.
    orvltest::TempDir tools;
    const std::string path_bin = tools.file("path"), build = tools.file("build");
    ASSERT_EQ(mkdir(path_bin.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(build.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((build + "/bin").c_str(), 0700), 0);
    orvltest::write_file(path_bin + "/cmake", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod((path_bin + "/cmake").c_str(), 0755), 0);
    orvltest::write_file(build + "/CMakeCache.txt", "");
    for (const char* p : {"hostservice", "orvl-emulator", "orvl-keystore", "traywarden"})
        ASSERT_EQ(symlink(orvltest::bin_path(p).c_str(), (build + "/bin/" + p).c_str()), 0) << p;

    // A fresh instance; the monitor waits for the server as long as its
    // start may take on a busy machine.
    WrtProfileInt("Common", "IniWaitTime", 600);
    // A text set by the administrator stays; the others are written.
    WrtProfileString("setup", "FaxManagerWindow", "My Fax Window");
    WrtProfileString("setup", "MonitorWindow", "");
    const uint16_t port = free_port();
    ASSERT_NE(port, 0u);
    orvltest::Child script(
        {"/usr/bin/env", "PATH=" + path_bin + ":" + std::getenv("PATH"), "ORVL_BUILD_DIR=" + build,
         "DISPLAY=:0", "WAYLAND_DISPLAY=", "/bin/bash",
         orvltest::source_dir() + "/scripts/start.sh", "--port", std::to_string(port)});
    // Its process id from the line that tells how to stop it.
    const std::string stop_line = script.line_starting("  stop:");
    const size_t at = stop_line.rfind("kill ");
    ASSERT_NE(at, std::string::npos) << stop_line;
    const pid_t script_pid = pid_t(std::stol(stop_line.substr(at + 5)));
    ASSERT_GT(script_pid, 0);
    // However the test ends, the script is stopped as a user stops it, so
    // that it stops what it started.
    struct StopOnExit {
        pid_t pid;
        ~StopOnExit() {
            if (pid > 0)
                kill(pid, SIGTERM);
        }
    } stop_on_exit{script_pid};

    EXPECT_EQ(setting("Orvella Network Services", "Port"), std::to_string(port));
    EXPECT_EQ(setting("Orvella Network Services", "Server Installed"), "1");
    EXPECT_EQ(setting("setup", "KELWindow"), "Orvella Desktop Manager");
    EXPECT_EQ(setting("setup", "FaxManagerWindow"), "My Fax Window");
    EXPECT_EQ(setting("setup", "MonitorWindow"), "Status Monitor");

    // The monitor's window appears on the bus, and its named login on the
    // server of that port.
    mb::WindowHandle monitor = 0;
    EXPECT_TRUE(gt::wait_until(
        [&] { return (monitor = mb::find_window(nullptr, " Status Monitor")) != 0; }, 60000));
    // Read by the independent object-protocol client, which does not log
    // in itself, once the server answers.
    std::unique_ptr<orvltest::Child> reader;
    ASSERT_TRUE(gt::wait_until(
        [&] {
            reader = std::make_unique<orvltest::Child>(std::vector<std::string>{
                "/usr/bin/python3",
                orvltest::source_dir() + "/companions/traywarden/tests/devwriter.py",
                std::to_string(port)});
            if (reader->line() == "READY")
                return true;
            gt::spin(200);
            return false;
        },
        180000));
    std::string logins;
    EXPECT_TRUE(gt::wait_until(
        [&] {
            reader->send("logins");
            logins = reader->line();
            if (logins.rfind("OK ", 0) == 0)
                return true;
            gt::spin(100);
            return false;
        },
        // The monitor retries every 2 s; a loaded machine can miss several
        // answers to its discovery probe.
        240000))
        << "the monitor did not log in: " << logins << "\nits log:\n"
        << orvltest::read_file(instance.home() + "/log/traywarden.log");
    reader->stop(10000);

    // SIGTERM to the script: the server stops, the monitor loses it and
    // ends; the port stays in the settings.
    ASSERT_EQ(kill(script_pid, SIGTERM), 0);
    EXPECT_EQ(script.stop(60000), 0);
    stop_on_exit.pid = -1;
    if (monitor && !gt::wait_until([&] { return !mb::is_window(monitor); }, 30000)) {
        ADD_FAILURE() << "the monitor did not end with the server";
        kill(pid_t(monitor >> 32), SIGKILL);
    }
    EXPECT_EQ(setting("Orvella Network Services", "Port"), std::to_string(port));
}

} // namespace
