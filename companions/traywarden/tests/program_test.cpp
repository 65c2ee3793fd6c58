// The traywarden program as a process: one copy per instance, the hidden
// start, SIGTERM, and the desktop entries it ships and writes.
#include "childproc.h"
#include "msgbus/msgbus.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include "guitest/guitest.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

namespace {

namespace gt = orvl::guitest;
namespace mb = orvl::msgbus;

std::string program() {
    return std::string(ORVL_BINARY_DIR) + "/bin/traywarden";
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        gt::app();
        // No server answers: the monitor waits for one (long enough here).
        WrtProfileInt("Orvella Network Services", "Port", 1);
        WrtProfileInt("Common", "IniWaitTime", 3000);
        WrtProfileString("Common", "BaseName2", "Vantor");
    }
    // The window of the running copy, found by its exact title.
    mb::WindowHandle monitor_window() {
        mb::WindowHandle w = 0;
        gt::wait_until([&] { return (w = mb::find_window(nullptr, "Vantor Status Monitor")) != 0; },
                       20000);
        return w;
    }
    bool visible(mb::WindowHandle w) {
        for (const auto& info : mb::list_windows())
            if (info.handle == w)
                return info.visible;
        return false;
    }
    orvltest::ScopedInstance instance;
};

TEST_F(ProgramTest, HiddenStartSecondStartAndTerm) {
    if (mb::bus_status() != mb::kOk)
        GTEST_SKIP() << "no session bus";
    orvltest::Child first({program(), "I"});
    ASSERT_EQ(first.line(), "READY");
    const mb::WindowHandle w = monitor_window();
    ASSERT_NE(w, 0u);
    EXPECT_FALSE(visible(w)) << "\"I\" starts hidden";
    // A second start shows the first one and ends with 0.
    const auto second = orvltest::run({program()});
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_EQ(second.out.find("READY"), std::string::npos) << "the second copy made no window";
    EXPECT_TRUE(gt::wait_until([&] { return visible(w); }, 120000));
    // SIGTERM (to the window's process): the stop sequence runs and the
    // program ends with 0.
    ASSERT_EQ(kill(pid_t(w >> 32), SIGTERM), 0);
    EXPECT_EQ(first.stop(20000), 0);
    EXPECT_FALSE(mb::is_window(w));
}

// Without a session bus the monitor runs with its messages inside the
// program, and SIGTERM still stops it cleanly.
TEST_F(ProgramTest, NoBusRunsAndStopsOnTerm) {
    orvltest::Child monitor(
        {"/bin/sh", "-c",
         "echo PID $$; exec env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "
         "\"$0\" I 2>&1",
         program()});
    const std::string pid_line = monitor.line();
    ASSERT_EQ(pid_line.rfind("PID ", 0), 0u) << pid_line;
    EXPECT_EQ(monitor.line_starting("msgbus: no session bus").rfind("msgbus:", 0), 0u);
    ASSERT_EQ(monitor.line_starting("READY"), "READY");
    gt::spin(500); // its start runs (login attempts without a server)
    ASSERT_EQ(kill(pid_t(std::stol(pid_line.substr(4))), SIGTERM), 0);
    EXPECT_EQ(monitor.stop(60000), 0);
}

TEST(DesktopEntry, ShippedEntryValidates) {
    if (access("/usr/bin/desktop-file-validate", X_OK) != 0)
        GTEST_SKIP() << "desktop-file-validate is not installed";
    const auto r =
        orvltest::run({"/usr/bin/desktop-file-validate",
                       orvltest::source_dir() + "/packaging/desktop/traywarden.desktop"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

} // namespace
