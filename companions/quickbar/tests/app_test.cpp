// The tool box against the real server, offscreen: the command line, push
// starts, a second start over the bus, the button bar, the device check and
// the exit.
#include "tbox_fixture.h"

#include "childproc.h"
#include "instance/instance.h"
#include "msgbus/msgbus.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QToolButton>

#include <filesystem>
#include <map>
#include <signal.h>
#include <sstream>

namespace {

using namespace qbtest;

std::string program() {
    return orvltest::bin_path("quickbar");
}

TEST_F(TBoxTest, ShowOnlyForTheWholeWordShow) {
    struct Case {
        const char* line;
        bool visible;
    } cases[] = {{"-SHOW", true}, {"-show", true}, {"-show x", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        preset("Position", "ShowWindow", 0);
        ASSERT_TRUE(start(c.line));
        gt::spin(50);
        EXPECT_EQ(frame()->isVisible(), c.visible);
        EXPECT_EQ(frame()->windowTitle(), "Orvella Tool Box");
        app.reset();
    }
}

TEST_F(TBoxTest, PushStartWithoutActionShowsTheWindow) {
    preset("Position", "ShowWindow", 0);
    preset("Preference", "PushButtonAction", 0);
    ASSERT_TRUE(start("/p button"));
    EXPECT_TRUE(gt::wait_until([&] { return frame()->isVisible(); }, 30000));
    gt::spin(100);
    EXPECT_TRUE(frame()->isVisible()) << "action 0 does not hide the window";
    EXPECT_TRUE(jobs.empty());
}

TEST_F(TBoxTest, PushStartWithActionFourRunsToolOneAndHides) {
    ASSERT_TRUE(start("/p"));
    ASSERT_EQ(app->prefs().push_button_action, 4u);
    EXPECT_EQ(app->prefs().tool(kApp1).program, paint) << "the desktop's image program";
    EXPECT_TRUE(gt::wait_until([&] { return !jobs.empty(); }, 30000));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], std::uint32_t(kCmdApp1));
    EXPECT_FALSE(frame()->isVisible());
    EXPECT_EQ(app->prefs().show_window, 0u);
    EXPECT_EQ(app->job(), nullptr) << "the job ended";
}

// A second start finds the first by its title on the bus and hands over
// the push; while the first is busy it says so and runs nothing.
TEST_F(TBoxTest, SecondStartHandsOverThePush) {
    if (orvl::msgbus::bus_status() != orvl::msgbus::kOk)
        GTEST_SKIP() << "no session bus";
    hold_jobs = true;
    ASSERT_TRUE(start(""));
    ASSERT_TRUE(frame()->isVisible());
    auto second = orvltest::run({program(), "/p"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out.find("READY"), std::string::npos);
    ASSERT_TRUE(gt::wait_until([&] { return jobs.size() == 1; }, 60000));
    EXPECT_EQ(jobs[0], std::uint32_t(kCmdApp1));
    ASSERT_TRUE(app->IsBusy());
    // Busy: 8089, nothing runs.
    second = orvltest::run({program(), "/p"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(gt::wait_until([&] { return count(messages, 8089); }, 60000));
    EXPECT_EQ(jobs.size(), 1u);
    // Hidden and busy: no message, still nothing runs; the window is raised.
    frame()->hide();
    messages.clear();
    second = orvltest::run({program(), "-show"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_TRUE(gt::wait_until([&] { return frame()->isVisible(); }, 60000));
    app->EndJob(8022);
    EXPECT_FALSE(app->IsBusy());
    EXPECT_TRUE(messages.empty()) << "a cancelled job shows nothing";
}

TEST_F(TBoxTest, EveryToolOffLeavesThreeButtonsAndTwentyPixels) {
    ASSERT_TRUE(start(""));
    for (ToolSettings& t : app->prefs().tools)
        t.enabled = 0;
    app->prefs().show_setup_button = 0;
    frame()->ShowEnabledButtons();
    frame()->SizeToButtons(true, false);
    gt::spin(50);
    CTBToolBar* bar = frame()->bar();
    for (std::uint32_t c : {kCmdFax, kCmdEMail, kCmdApp0, kCmdApp1, kCmdApp2, kCmdDesktop})
        EXPECT_TRUE(bar->button(c)->isHidden()) << c;
    EXPECT_FALSE(bar->button(kCmdSettings)->isHidden());
    EXPECT_FALSE(bar->button(kCmdHelpContents)->isHidden());
    // The items left: the two separators and two buttons.
    int items = 0, width = 0;
    for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isHidden()) {
            ++items;
            width += w->width();
        }
    EXPECT_EQ(items, 4);
    orvltest::TempDir out;
    ASSERT_TRUE(gt::save_png(frame(), out.file("bar.png")));
    const auto r = orvltest::run({orvltest::kPython, "-c",
                                  "import sys; from PIL import Image; "
                                  "print(Image.open(sys.argv[1]).size[0])",
                                  out.file("bar.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(std::stoi(r.out), width + 20);
}

TEST_F(TBoxTest, TrayTipAndToolTipsDescribeTheTools) {
    ASSERT_TRUE(start(""));
    EXPECT_EQ(frame()->tray()->toolTip(), "Orvella Tool Box (Scan Photo - Colour, 75 dpi, BMP)");
    EXPECT_EQ(frame()->ToolTipOf(kCmdFax), "Fax - Black and white, 204 dpi");
    EXPECT_EQ(frame()->ToolTipOf(kCmdSettings), "Preferences");
    app->OnCommand(219); // the push-button action none
    EXPECT_EQ(frame()->tray()->toolTip(), "Orvella Tool Box (None)");
    EXPECT_TRUE(app->CommandChecked(219));
    app->prefs().tool(kApp1).arguments = std::string(200, 'a');
    app->OnCommand(220);
    EXPECT_LE(frame()->tray()->toolTip().size(), 63);
}

// No device on this server: the first failure waits 30 s; a failure while
// busy keeps the program; the next one idle shows 225 and ends it.
TEST_F(TBoxTest, DeviceCheckEndsTheProgramOnlyWhenIdle) {
    hold_jobs = true;
    ASSERT_TRUE(start(""));
    EXPECT_EQ(app->device_timer_ms(), 240000);
    app->CheckDevice();
    EXPECT_EQ(app->device_state(), 1);
    EXPECT_EQ(app->device_timer_ms(), 30000);
    app->RunTool(kCmdApp1);
    ASSERT_TRUE(gt::wait_until([&] { return jobs.size() == 1; }, 30000));
    app->CheckDevice();
    app->CheckDevice();
    EXPECT_FALSE(exited);
    EXPECT_EQ(app->device_timer_ms(), 30000);
    EXPECT_FALSE(count(messages, 225));
    app->EndJob(0);
    app->CheckDevice();
    EXPECT_TRUE(count(messages, 225));
    EXPECT_TRUE(exited);
    EXPECT_EQ(app->device_timer_ms(), 0);
}

// The exit empties only the tool box's own temporary folder and saves the
// preferences; a window closed hidden starts hidden again.
TEST_F(TBoxTest, ExitKeepsOthersFilesAndTheHiddenState) {
    ASSERT_TRUE(start(""));
    const std::string own = CTBoxApp::TempFolder();
    std::filesystem::create_directories(own);
    orvltest::write_file(own + "/OVT0001.tmp", "x");
    orvltest::write_file(own + "/page.bmp", "x");
    const std::string other = orvl::instance::path(orvl::instance::Folder::Tmp) + "/OVTother.tmp";
    orvltest::write_file(other, "y");
    frame()->close();
    EXPECT_FALSE(frame()->isVisible());
    EXPECT_FALSE(exited) << "closing only hides";
    app->OnCommand(kCmdExit);
    EXPECT_TRUE(exited);
    EXPECT_TRUE(std::filesystem::is_empty(own));
    EXPECT_TRUE(std::filesystem::exists(other));
    app.reset();
    exited = false;
    ASSERT_TRUE(start(""));
    EXPECT_FALSE(frame()->isVisible());
}

TEST_F(TBoxTest, DesktopManagerButtonStartsHubview) {
    ASSERT_TRUE(start(""));
    frame()->bar()->button(kCmdDesktop)->click();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(std::filesystem::path(started[0]).filename(), "hubview");
    app->prefs().exit_requested = 0;
}

// Without a server the six attempts end with 227; nothing is left open.
TEST_F(TBoxTest, LoginFailsAfterSixAttempts) {
    server.reset();
    WrtProfileInt("Orvella Network Services", "Port", 1);
    WrtProfileInt("Object API", "Timeout", 2);
    int waits = 0;
    app = std::make_unique<CTBoxApp>();
    app->login_wait = [&](int ms) {
        EXPECT_EQ(ms, 5000);
        ++waits;
    };
    EXPECT_FALSE(app->InitInstance(""));
    EXPECT_EQ(waits, 5);
    EXPECT_TRUE(count(messages, 227));
    EXPECT_EQ(app->frame(), nullptr);
    // The lock is free again: a later start may run.
    app.reset();
}

// A second start while the first is still logging in ends without a window
// of its own and leaves the first alone.
TEST_F(TBoxTest, SecondStartWhileTheFirstLogsIn) {
    server.reset();
    WrtProfileInt("Orvella Network Services", "Port", 1);
    orvltest::Child first({"/usr/bin/env", "ORVL_TIME_SCALE=1", program()});
    // The first copy holds the lock before it logs in.
    const std::string lock =
        orvl::instance::path(orvl::instance::Folder::Run) + "/" + CTBoxApp::LockFileName();
    ASSERT_TRUE(gt::wait_until([&] { return std::filesystem::exists(lock); }, 60000));
    const auto second = orvltest::run({program(), "/p"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out.find("READY"), std::string::npos);
    EXPECT_EQ(first.line(0), "timeout") << "the first copy still runs";
}

} // namespace

namespace {

using namespace qbtest;

// The records a first start saves, read from the key-store file by the
// independent decoder.
std::map<std::string, std::string> stored_records() {
    const auto r =
        orvltest::run({orvltest::kPython, std::string(ORVL_TEST_DIR) + "/tests/decode_prefs.py",
                       ks::file_path(ks::Part::User)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::string> values;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// The program's first start in the user's measurement system (LC_MEASUREMENT),
// ended by SIGTERM as a session end does.
TEST_F(TBoxTest, FirstStartFollowsTheMeasurementLocale) {
    struct Case {
        const char* locale;
        const char *fax_paper, *units, *width, *height, *mail_paper;
    } cases[] = {
        {"en_US.UTF-8", "1", "1", "215.9", "279.4", "3"},
        {"de_DE.UTF-8", "0", "0", "210.0", "297.0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        ks::delete_key(ks::Part::User, "Software\\Vantor");
        orvltest::Child child({"/usr/bin/env", "-u", "LC_ALL", "-u", "LANG",
                               std::string("LC_MEASUREMENT=") + c.locale, program()});
        ASSERT_EQ(child.line_starting("READY"), "READY");
        const auto list = orvl::msgbus::list_windows();
        pid_t pid = 0;
        for (const auto& w : list)
            if (w.window_class == "quickbar")
                pid = pid_t(w.handle >> 32);
        ASSERT_NE(pid, 0);
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_EQ(child.stop(60000), 0);
        auto v = stored_records();
        EXPECT_EQ(v["FaxData.paper"], c.fax_paper);
        EXPECT_EQ(v["FaxData.units"], c.units);
        EXPECT_EQ(v["FaxData.width"], c.width);
        EXPECT_EQ(v["FaxData.height"], c.height);
        EXPECT_EQ(v["FaxData.resolution"], "0");
        EXPECT_EQ(v["FaxData.image_type"], "0");
        EXPECT_EQ(v["EMailData.image_type"], "2");
        EXPECT_EQ(v["EMailData.file_type"], "2");
        EXPECT_EQ(v["EMailData.resolution"], "0");
        EXPECT_EQ(v["EMailData.paper"], c.mail_paper);
        EXPECT_EQ(v["CustomData1.enabled"], "1");
        EXPECT_EQ(v["CustomData1.program"], paint);
        EXPECT_EQ(v["Preference.Path"], program());
    }
}

} // namespace

namespace {

using namespace qbtest;

// Application tools show the icon of their program's desktop entry.
TEST_F(TBoxTest, ToolButtonsTakeTheProgramsIcon) {
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(desk.file("paint.png"))));
    ASSERT_TRUE(start(""));
    const QImage shown = frame()->bar()->button(kCmdApp1)->icon().pixmap(32, 32).toImage();
    EXPECT_EQ(shown.pixelColor(16, 16), QColor(Qt::red));
    const QImage fax = frame()->bar()->button(kCmdFax)->icon().pixmap(32, 32).toImage();
    EXPECT_NE(fax.pixelColor(1, 1), QColor(Qt::red));
}

// The tray icon: a double click shows the window, nothing while busy; the
// menus enable their commands by the busy state and check the action.
TEST_F(TBoxTest, TrayIconAndMenus) {
    preset("Position", "ShowWindow", 0);
    hold_jobs = true;
    ASSERT_TRUE(start(""));
    ASSERT_FALSE(frame()->isVisible());
    QMenu* right = frame()->menu(145);
    ASSERT_NE(right, nullptr);
    QMetaObject::invokeMethod(right, "aboutToShow");
    auto action = [&](QMenu* m, std::uint32_t id) {
        return m->findChild<QAction*>(QString::number(id));
    };
    EXPECT_TRUE(action(right, kCmdShow)->isEnabled());
    EXPECT_TRUE(action(right, kCmdExit)->isEnabled());
    EXPECT_TRUE(action(right, 220)->isChecked()) << "action 4 is Scan Photo";
    EXPECT_FALSE(action(right, 219)->isChecked());
    app->RunTool(kCmdApp1);
    ASSERT_TRUE(gt::wait_until([&] { return jobs.size() == 1; }, 30000));
    frame()->OnTrayIcon(515);
    EXPECT_FALSE(frame()->isVisible()) << "ignored while busy";
    QMetaObject::invokeMethod(right, "aboutToShow");
    EXPECT_FALSE(action(right, kCmdShow)->isEnabled());
    EXPECT_FALSE(action(right, kCmdExit)->isEnabled());
    QMenu* left = frame()->menu(144);
    QMetaObject::invokeMethod(left, "aboutToShow");
    EXPECT_FALSE(action(left, kCmdFax)->isEnabled());
    app->EndJob(0);
    frame()->OnTrayIcon(515);
    EXPECT_TRUE(frame()->isVisible());
    QMetaObject::invokeMethod(left, "aboutToShow");
    EXPECT_TRUE(action(left, kCmdApp1)->isEnabled());
    EXPECT_FALSE(action(left, kCmdApp0)->isEnabled()) << "its tool is off";
}

} // namespace

namespace {

using namespace qbtest;

// Without a session bus the lock file still keeps one copy, and SIGTERM
// still ends it with its preferences saved.
TEST_F(TBoxTest, NoBusOneCopyAndCleanEnd) {
    const std::string nobus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";
    orvltest::Child first(
        {"/bin/sh", "-c", "echo PID $$; exec env " + nobus + " \"$0\"", program()});
    const std::string pid_line = first.line();
    ASSERT_EQ(pid_line.rfind("PID ", 0), 0u) << pid_line;
    ASSERT_EQ(first.line_starting("READY"), "READY");
    const auto second = orvltest::run({"/usr/bin/env", nobus, program(), "/p"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out.find("READY"), std::string::npos);
    ASSERT_EQ(kill(pid_t(std::stoi(pid_line.substr(4))), SIGTERM), 0);
    EXPECT_EQ(first.stop(60000), 0);
    EXPECT_EQ(stored_records()["CustomData1.program"], paint);
}

} // namespace
