// The main tray icon as a StatusNotifierItem: the program runs on an X
// server of its own (Xvfb) with a StatusNotifierWatcher of ours on the
// session bus, and gdbus reads its tooltip over the bus.
#include "childproc.h"
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "msgbus/msgbus.h"
#include "osglue/profile.h"
#include "peerdir/peerdir.h"
#include "serverhost.h"
#include "testsupport.h"

#include "guitest/guitest.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

namespace gt = orvl::guitest;

class TrayBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        gt::app();
        if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/gdbus", X_OK) != 0)
            GTEST_SKIP() << "Xvfb or gdbus is not installed";
        if (orvl::msgbus::bus_status() != orvl::msgbus::kOk)
            GTEST_SKIP() << "no session bus";
        port = orvltest::start_server_host(server);
        ASSERT_NE(port, 0u);
        NosRefreshServerList();
        init_database();
    }
    // The database as the server's first start makes it, with the user
    // "Orvella" the monitor logs in as.
    void init_database() {
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 0;
        ASSERT_TRUE(gt::wait_until(
            [&] { return DsaLoginHYL(orvltest::host_name().c_str(), "", &id, 0, 0) == 0; },
            120000));
        EXPECT_EQ(NuInitializeDB(), 1u);
        DsaUserRecord r{};
        strcpy(r.nos_name, "Orvella");
        strcpy(r.user_name, "Orvella Desk");
        uint32_t user = 0;
        ASSERT_EQ(NuAddUser(&r, &user), 1u);
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
        orvl::dsalogin::testhooks::reset_caches();
    }
    // ToolTip of the item as gdbus prints it.
    std::string tooltip() {
        return orvltest::run({"/usr/bin/gdbus", "call", "--session", "--dest", service,
                              "--object-path", path, "--method",
                              "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem",
                              "ToolTip"})
            .out;
    }
    bool tooltip_holds(const std::string& text) {
        return gt::wait_until(
            [&] {
                last = tooltip();
                if (last.find(text) != std::string::npos)
                    return true;
                gt::spin(100);
                return false;
            },
            60000);
    }

    orvltest::ScopedInstance instance;
    std::unique_ptr<orvltest::Child> server;
    uint16_t port = 0;
    std::string service, path, last;
};

TEST_F(TrayBusTest, GdbusReadsTheTooltipFromTheWatcher) {
    // Xvfb picks a free display and prints its number; it ends when the
    // test closes the shell's stdin.
    orvltest::Child xvfb({"/bin/sh", "-c",
                          "/usr/bin/Xvfb -displayfd 1 -nolisten tcp -screen 0 800x600x24 "
                          "2>/dev/null & x=$!; read _; kill $x; wait $x"});
    const std::string display = xvfb.line(30000);
    ASSERT_FALSE(display.empty() || display == "eof" || display == "timeout") << display;
    orvltest::Child watcher(
        {"/usr/bin/python3", std::string(ORVL_TEST_DIR) + "/tests/snwatcher.py"});
    ASSERT_EQ(watcher.line(30000), "READY");
    // On X, with a watcher that has a host, the tray icons are items on the bus.
    orvltest::Child monitor(
        {"/usr/bin/env", "QT_QPA_PLATFORM=xcb", "DISPLAY=:" + display,
         "LSAN_OPTIONS=suppressions=" + std::string(ORVL_TEST_DIR) + "/tests/qtdbus_tray.supp",
         orvltest::bin_path("traywarden"), "I"});
    ASSERT_EQ(monitor.line(30000), "READY");
    const std::string item = watcher.line_starting("ITEM ", 30000);
    ASSERT_EQ(item.rfind("ITEM ", 0), 0u) << item;
    const size_t blank = item.find(' ', 5);
    ASSERT_NE(blank, std::string::npos) << item;
    service = item.substr(5, blank - 5);
    path = item.substr(blank + 1);
    // The monitor's process, by its window on the message bus.
    orvl::msgbus::WindowHandle window = 0;
    ASSERT_TRUE(gt::wait_until(
        [&] { return (window = orvl::msgbus::find_window(nullptr, " Status Monitor")) != 0; },
        30000));
    const pid_t pid = pid_t(window >> 32);

    // Logged in, no device: the warning's tooltip (string 7).
    EXPECT_TRUE(tooltip_holds("'Warning:  '")) << last;
    // A device, idle: string 50.
    orvltest::Child writer({"/usr/bin/python3", std::string(ORVL_TEST_DIR) + "/tests/devwriter.py",
                            std::to_string(port)});
    ASSERT_EQ(writer.line(), "READY");
    auto w = [&](const std::string& c) {
        writer.send(c);
        return writer.line();
    };
    const std::string a = w("device");
    ASSERT_EQ(a.rfind("OK ", 0), 0u) << a;
    const std::string dev = a.substr(3);
    ASSERT_EQ(w("u32 " + dev + " 1045 0 5"), "OK");
    ASSERT_EQ(w("text " + dev + " 1014 0 MFD"), "OK");
    ASSERT_EQ(w("u32 " + dev + " 1033 0 0"), "OK");
    EXPECT_TRUE(tooltip_holds("'Vantor FAX Status Monitor (Idle...) '")) << last;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(monitor.stop(30000), 0);
    writer.stop(10000);
    watcher.stop(10000);
}

} // namespace
