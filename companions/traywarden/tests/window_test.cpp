// The status monitor's window against the real server, offscreen: start and
// login, events, the picture, menu and tray icons, close and stop.
#include "monitor_fixture.h"

#include "traywarden/monitor_window.h"

#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "guitest/guitest.h"
#include "osglue/profile.h"
#include "peerdir/testhooks.h"
#include "widgetkit/widgetkit.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QUrl>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

// Records the file addresses the monitor asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler("file"); }
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace monitortest {

namespace gt = orvl::guitest;

class RecordingTray : public TrayArea {
public:
    bool add(int uid, int icon, const std::string& tip) override {
        icons_[uid] = TrayIconState{true, icon, tip, 0};
        ++adds;
        return true;
    }
    bool modify(int uid, int icon, const std::string& tip) override {
        auto it = icons_.find(uid);
        if (it == icons_.end())
            return false;
        it->second.icon = icon;
        it->second.tooltip = tip;
        ++it->second.changes;
        return true;
    }
    void remove(int uid) override { icons_.erase(uid); }
    int adds = 0;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        gt::app();
        root = tools.path();
        WrtProfileString("Common", "Root Directory", root.c_str());
        WrtProfileString("DsaUtil", "DefaultHYLServer", host_name().c_str());
        WrtProfileInt("Object API", "Timeout", 20);
        prompts.ask = [this](const std::string&, const std::string& text) {
            asked.push_back(text);
            return answer;
        };
        prompts.tell = [this](const std::string&, const std::string& text) {
            told.push_back(text);
        };
    }
    void TearDown() override {
        window.reset();
        writer.reset();
        server.reset();
    }
    // The server in `mode` (1 one shared user, 0 local over a Unix socket);
    // its database set up unless `init` is false.
    void start_server(const std::string& mode = "1", bool init = true) {
        server = std::make_unique<dsatest::Child>(
            std::vector<std::string>{std::string(ORVL_BINARY_DIR) + "/bin/dsa_server_host", mode});
        std::string line = server->line();
        ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
        port = uint16_t(std::stoi(line.substr(5)));
        WrtProfileInt("Orvella Network Services", "Port", port);
        NosRefreshServerList();
        if (init)
            init_database();
    }
    // The object-protocol client; started after the logins of this
    // workstation (a client login drops older sessions of its address).
    void start_writer() {
        writer = std::make_unique<dsatest::Child>(std::vector<std::string>{
            "/usr/bin/python3", std::string(ORVL_TEST_DIR) + "/tests/devwriter.py",
            std::to_string(port)});
        ASSERT_EQ(writer->line(), "READY");
    }
    // Logs the window in, then attaches a device; the server event finds it.
    uint32_t open_with_device() {
        if (!open_logged_in())
            return 0;
        start_writer();
        const uint32_t dev = make_device();
        if (dev && !gt::wait_until([&] { return window->status().device_known(); }, 120000)) {
            ADD_FAILURE() << "device not found; 5003 handled " << window->handled(kMsgServerEvent)
                          << " 5000 handled " << window->handled(kMsgDeviceEvent) << " dev " << dev
                          << " " << window->status().device();
            return 0;
        }
        return dev;
    }
    std::string w(const std::string& c) {
        writer->send(c);
        return writer->line();
    }
    uint32_t make_device() { return make_device_with(*writer); }
    static uint32_t make_device_with(dsatest::Child& wr) {
        auto w = [&](const std::string& c) {
            wr.send(c);
            return wr.line();
        };
        std::string a = w("device");
        if (a.rfind("OK ", 0) != 0)
            return 0;
        uint32_t id = uint32_t(std::stoul(a.substr(3)));
        w("u32 " + std::to_string(id) + " 1045 0 5");
        w("text " + std::to_string(id) + " 1014 0 MFD");
        w("u32 " + std::to_string(id) + " 1033 0 0");
        return id;
    }
    void open(bool hidden = false) {
        window = std::make_unique<MonitorWindow>(tray, hidden, prompts);
        window->on_stopped = [this] { ++stops; };
        if (!hidden)
            window->show();
        window->Start();
    }
    // Opens the window and waits for its login (timer 6 retries while the
    // server's answer to the list probe is still on its way).
    bool open_logged_in() {
        open();
        return gt::wait_until([&] { return window->logged_in(); }, 120000);
    }
    // The database as the server's first start makes it, with the user
    // "Orvella" the monitor logs in as.
    void init_database(const std::string& server_name = host_name()) {
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 0;
        bool ok = false;
        for (int i = 0; i < 200 && !ok; ++i) {
            ok = DsaLoginHYL(server_name.c_str(), "", &id, 0, 0) == 0;
            if (!ok)
                gt::spin(20);
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(NuInitializeDB(), 1u);
        DsaUserRecord r{};
        strcpy(r.nos_name, "Orvella");
        strcpy(r.user_name, "Orvella Desk");
        ASSERT_EQ(NuAddUser(&r, &orvella), 1u);
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
        orvl::dsalogin::testhooks::reset_caches();
    }
    uint32_t orvella = 0;
    bool line1_is(const std::string& text, int ms = 10000) {
        return gt::wait_until([&] { return window->status().snapshot().line1 == text; }, ms);
    }
    // A program in the root folder that records its arguments.
    std::string recording_program(const std::string& name) {
        const std::string path = root + "/" + name;
        std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" << path
                            << ".log\"\necho >> \"" << path << ".log\"\n";
        chmod(path.c_str(), 0755);
        return path + ".log";
    }
    static std::string slurp(const std::string& path) {
        std::ifstream f(path);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    orvltest::ScopedInstance instance;
    orvltest::TempDir tools;
    std::string root;
    std::unique_ptr<dsatest::Child> server, writer;
    uint16_t port = 0;
    RecordingTray tray;
    MonitorPrompts prompts;
    bool answer = true;
    std::vector<std::string> asked, told;
    int stops = 0;
    std::unique_ptr<MonitorWindow> window;
};

TEST_F(WindowTest, LogsInFollowsDeviceEventsAndStartsTheToolBox) {
    start_server();
    const std::string log = recording_program("quickbar");
    const uint32_t dev = open_with_device();
    ASSERT_NE(dev, 0u);
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(line1_is("Vantor FAX Status Monitor (Idle...)  "));
    // The main icon takes the idle icon and tooltip on a tick.
    EXPECT_TRUE(gt::wait_until(
        [&] { return tray.state(kMainIcon).tooltip == "Vantor FAX Status Monitor (Idle...) "; },
        5000));
    EXPECT_EQ(tray.state(kMainIcon).icon, 110);
    // The device object changes: its event refreshes the lines.
    w("u32 " + std::to_string(dev) + " 1033 0 128");
    EXPECT_TRUE(line1_is("Downloading user settings..."));
    // The scan button: the tool box once, with its argument.
    w("u32 " + std::to_string(dev) + " 1033 0 16");
    EXPECT_TRUE(gt::wait_until([&] { return slurp(log) == "/p button|\n"; }, 120000));
    gt::spin(300);
    EXPECT_EQ(slurp(log), "/p button|\n");
    EXPECT_EQ(w("get " + std::to_string(dev) + " 1033 0"), "OK 00000000");
    // Attention with warning (a jam, then an open tray): icons 190/189,
    // tooltip string 8, prefix string 7.
    w("u32 " + std::to_string(dev) + " 1036 0 1");
    w("u32 " + std::to_string(dev) + " 1034 2 3");
    EXPECT_TRUE(line1_is("Warning:  Tray number 3 - Cassette is open."));
    EXPECT_TRUE(gt::wait_until([&] { return tray.state(kMainIcon).icon == 190; }, 60000));
    EXPECT_TRUE(gt::wait_until([&] { return tray.state(kMainIcon).icon == 189; }, 60000));
    EXPECT_EQ(tray.state(kMainIcon).tooltip, "Attention:  ");
}

TEST_F(WindowTest, GrabShowsCaptionPictureAndLines) {
    start_server();
    ASSERT_NE(open_with_device(), 0u);
    ASSERT_TRUE(line1_is("Vantor FAX Status Monitor (Idle...)  "));
    EXPECT_EQ(window->size(), QSize(280, 50));
    EXPECT_EQ(window->caption_height(), 15);
    const std::string png = tools.file("grab.png");
    ASSERT_TRUE(gt::save_png(window.get(), png));
    // The caption strip fills rows 0-14, the picture x 2-34 and y 16-47.
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
        "w, h = im.size\nassert (w, h) == (280, 50), im.size\n"
        "cap = im.getpixel((120, 7)); body = im.getpixel((270, 40))\n"
        "assert all(im.getpixel((120, y)) == cap for y in range(0, 15)), 'caption'\n"
        "assert im.getpixel((120, 15)) != cap, 'row 15'\n"
        "grey = im.getpixel((4, 18))\nassert grey == (192, 192, 192), grey\n"
        "assert im.getpixel((33, 45)) == grey\nassert im.getpixel((36, 30)) == body\n"
        "assert im.getpixel((2, 47)) != body and im.getpixel((34, 16)) != body\n"
        "print('OK')\n";
    const auto r = orvltest::run({"/usr/bin/python3", "-c", script, png});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(WindowTest, PositionFromTheProfile) {
    // Nothing saved: the bottom-right corner of the work area (520, 550 on
    // an 800 x 600 screen).
    window = std::make_unique<MonitorWindow>(tray, true, prompts);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->pos(), QPoint(work.right() + 1 - 280, work.bottom() + 1 - 50));
    // The test's offscreen screen: 800 x 600 with no panels.
    ASSERT_EQ(work, QRect(0, 0, 800, 600));
    EXPECT_EQ(window->pos(), QPoint(520, 550));
    window.reset();
    WrtProfileString("Monitor Position", "Monitor RectLeft", "700..");
    WrtProfileString("Monitor Position", "Monitor RectTop", "200..");
    window = std::make_unique<MonitorWindow>(tray, true, prompts);
    EXPECT_EQ(window->pos(), QPoint(100, 200));
    window->Command(kCmdRestore);
    EXPECT_FALSE(window->hidden_in_tray());
    window->move(30, 40);
    window->RequestClose();
    EXPECT_EQ(stops, 0) << "on_stopped set after the window";
    char left[32] = {}, top[32] = {};
    ReadProfileStr("Monitor Position", "Monitor RectLeft", left, sizeof left, "");
    ReadProfileStr("Monitor Position", "Monitor RectTop", top, sizeof top, "");
    EXPECT_STREQ(left, "30..");
    EXPECT_STREQ(top, "40..");
}

TEST_F(WindowTest, MenuAndButtons) {
    start_server();
    ASSERT_NE(open_with_device(), 0u);
    EXPECT_EQ(window->findChildren<QToolButton*>().size(), 3);
    std::unique_ptr<QMenu> menu(window->BuildMenu(false));
    auto item = [&](const char* id) { return menu->findChild<QAction*>(id); };
    ASSERT_NE(item("101"), nullptr);
    // Server mode 1, one server: 106 shown and grey.
    EXPECT_EQ(window->server_mode(), 1);
    ASSERT_NE(item("106"), nullptr);
    EXPECT_FALSE(item("106")->isEnabled());
    EXPECT_TRUE(item("40010")->isEnabled());
    EXPECT_FALSE(item("40011")->isEnabled());
    std::unique_ptr<QMenu> tray_menu(window->BuildMenu(true));
    EXPECT_EQ(tray_menu->findChild<QAction*>("103"), nullptr);
    EXPECT_EQ(tray_menu->actions().front()->objectName(), "61728");
    // Device Information: one dialog, raised on the second command.
    window->Command(kCmdDeviceInfo);
    ASSERT_NE(window->device_info(), nullptr);
    QDialog* first = window->device_info();
    window->Command(kCmdDeviceInfo);
    EXPECT_EQ(window->device_info(), first);
    EXPECT_EQ(first->findChild<QLabel*>("1040")->text(), "");
    // About: the installation's release texts and the edition code, on its
    // own dialog that OK closes.
    WrtProfileString("Common", "Release Info", "Release 2.1");
    WrtProfileString("Common", "Software Base", "B");
    WrtProfileString("Common", "Build Version", "0417");
    WrtProfileString("Common", "Model Key", "XD-RM");
    window->Command(kCmdAbout);
    QDialog* about = window->findChild<QDialog*>("228");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), "About Status Monitor");
    EXPECT_EQ(about->findChild<QLabel*>("1043")->text(), "Release 2.1 B0417 XD-RM L");
    QPointer<QDialog> about_guard(about);
    about->findChild<QPushButton*>("1")->click();
    EXPECT_TRUE(gt::wait_until([&] { return about_guard.isNull(); }, 10000));
    // Autostart: an XDG entry written, then removed after Yes.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(tools.path()));
    window->Command(kCmdAutostart);
    EXPECT_TRUE(window->autostart());
    const std::string entry = tools.file("autostart/traywarden.desktop");
    EXPECT_NE(slurp(entry).find("\" I\n"), std::string::npos) << slurp(entry);
    if (access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        const auto r = orvltest::run({"/usr/bin/desktop-file-validate", entry});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    window->Command(kCmdAutostart);
    EXPECT_FALSE(window->autostart());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(entry)));
    // Close asks; No keeps it running.
    answer = false;
    window->Command(kCmdClose);
    EXPECT_FALSE(window->stopped());
    answer = true;
    window->Command(kCmdClose);
    EXPECT_TRUE(window->stopped());
    EXPECT_EQ(stops, 1);
}

TEST_F(WindowTest, PrintingOnlyHasTwoButtons) {
    WrtProfileInt("Common", "Printing-only", 1);
    window = std::make_unique<MonitorWindow>(tray, true, prompts);
    EXPECT_EQ(window->findChildren<QToolButton*>().size(), 2);
    EXPECT_EQ(window->findChild<QToolButton*>("301"), nullptr);
    std::unique_ptr<QMenu> menu(window->BuildMenu(false));
    EXPECT_EQ(menu->findChild<QAction*>("101"), nullptr);
    EXPECT_EQ(menu->findChild<QAction*>("106"), nullptr) << "server mode 0 before a login";
}

TEST_F(WindowTest, NoServerGivesTheFatalMessageAndCloses) {
    WrtProfileInt("Orvella Network Services", "Port", 1);
    WrtProfileInt("Common", "IniWaitTime", 4);
    open(true);
    EXPECT_FALSE(window->logged_in());
    EXPECT_TRUE(window->timer_running(6));
    ASSERT_TRUE(gt::wait_until([&] { return window->stopped(); }, 120000));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0],
              "Failed to start  Status Monitor. Please restart the computer and try again.");
    EXPECT_EQ(stops, 1);
}

TEST_F(WindowTest, LostServerClosesOnce) {
    start_server();
    ASSERT_NE(open_with_device(), 0u);
    writer.reset();
    server.reset(); // the server ends
    ASSERT_TRUE(gt::wait_until([&] { return window->stopped(); }, 120000));
    gt::spin(300);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(tray.state(kMainIcon).shown);
}

} // namespace monitortest

namespace monitortest {

TEST_F(WindowTest, SpoolIconFollowsTheOutBox) {
    start_server();
    ASSERT_TRUE(open_logged_in());
    start_writer();
    const uint32_t out_box = 0x06000000;
    // A fax job waits: icon 221 "Fax Spooling.".
    std::string a = w("jobin " + std::to_string(out_box) + " Fax to Bob");
    ASSERT_EQ(a.rfind("OK ", 0), 0u) << a;
    const std::string job = a.substr(3);
    ASSERT_EQ(w("u32 " + job + " 1000 0 4"), "OK");
    ASSERT_TRUE(gt::wait_until([&] { return tray.state(kSpoolIcon).shown; }, 120000))
        << "5002 handled " << window->handled(kMsgOutBoxEvent);
    EXPECT_EQ(tray.state(kSpoolIcon).icon, 221);
    EXPECT_EQ(tray.state(kSpoolIcon).tooltip, "Fax Spooling.");
    // It fails and nobody has looked at it: 222 and 221 blink with string 82.
    ASSERT_EQ(w("u32 " + job + " 200 0 2"), "OK");
    EXPECT_TRUE(gt::wait_until([&] { return tray.state(kSpoolIcon).icon == 222; }, 120000));
    EXPECT_TRUE(gt::wait_until([&] { return tray.state(kSpoolIcon).icon == 221; }, 60000));
    EXPECT_EQ(tray.state(kSpoolIcon).tooltip, "Failed Fax in Fax Spooling.");
    // The Out Box empties: the icon goes.
    ASSERT_EQ(w("delete " + job), "OK");
    EXPECT_TRUE(gt::wait_until([&] { return !tray.state(kSpoolIcon).shown; }, 120000));
}

} // namespace monitortest

namespace monitortest {

TEST_F(WindowTest, NewFaxIconFollowsTheInBox) {
    start_server();
    ASSERT_NE(open_with_device(), 0u);
    uint32_t in_box = 0;
    ASSERT_EQ(NuGetUserFolderByType(orvella, 2, &in_box), 1u);
    EXPECT_FALSE(tray.state(kNewFaxIcon).shown);
    ASSERT_EQ(w("set " + std::to_string(in_box) + " 4001 0 2 0100"), "OK");
    ASSERT_TRUE(gt::wait_until([&] { return tray.state(kNewFaxIcon).shown; }, 120000))
        << "5001 handled " << window->handled(kMsgInBoxEvent);
    EXPECT_EQ(tray.state(kNewFaxIcon).icon, 220);
    EXPECT_EQ(tray.state(kNewFaxIcon).tooltip, "New Fax Received.");
    EXPECT_TRUE(line1_is("New fax(es) received in InBox..."));
    EXPECT_TRUE(gt::wait_until([&] { return tray.state(kMainIcon).icon == 216; }, 60000));
    ASSERT_EQ(w("set " + std::to_string(in_box) + " 4001 0 2 0000"), "OK");
    EXPECT_TRUE(gt::wait_until([&] { return !tray.state(kNewFaxIcon).shown; }, 120000));
    EXPECT_TRUE(line1_is("Vantor FAX Status Monitor (Idle...)  "));
}

} // namespace monitortest

namespace monitortest {

TEST_F(WindowTest, ServerUpLateIsJoinedWithinTheWait) {
    // A slower clock for this test: the 30 s wait lasts 15 s, and the
    // server's own start fits well in what is left of it.
    orvl::osglue::clock::ScopedScale scale(2);
    // The instance's database exists from an earlier run of the server.
    start_server();
    server.reset();
    WrtProfileInt("Orvella Network Services", "Port", 1);
    NosRefreshServerList();
    WrtProfileInt("Common", "IniWaitTime", 30);
    open(true);
    ASSERT_FALSE(window->logged_in());
    ASSERT_TRUE(window->timer_running(6));
    EXPECT_TRUE(window->status().snapshot().not_connected) << "\"Initialising...\" shows";
    // 10 s of the monitor's clock go by: five retries of 2 s.
    ASSERT_TRUE(gt::wait_until([&] { return window->retries() >= 5 || window->closing(); }, 60000));
    ASSERT_FALSE(window->logged_in());
    ASSERT_FALSE(window->closing());
    // Now the server comes up.
    start_server("1", false);
    ASSERT_TRUE(gt::wait_until([&] { return window->logged_in() || window->closing(); }, 60000));
    EXPECT_TRUE(window->logged_in());
    EXPECT_FALSE(window->timer_running(6));
    EXPECT_LE(window->retries(), 15);
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(window->status().snapshot().not_connected);
}

// On a busy machine one probe of the server can go unanswered and the next
// one be answered. Whichever single probe is answered, the monitor logs in
// as the server's user or goes on waiting: it neither asks for a server,
// nor gives up, nor takes a missed probe for a refusal of that user.
TEST_F(WindowTest, AServerAnsweringOneProbeOnlyIsWaitedForWithoutQuestions) {
    start_server();
    WrtProfileInt("Common", "IniWaitTime", 600);
    // The server runs on this PC: the monitor looks for it by this PC's name.
    WrtProfileInt("Orvella Network Services", "Server Installed", 1);
    std::vector<int> login_messages;
    orvl::dsalogin::testhooks::on_message([&](int m) { login_messages.push_back(m); });
    std::atomic<int> probes{0}, answered{0};
    orvl::peerdir::testhooks::set_probe_filter(
        [&](const std::string&) { return ++probes == answered.load(); });
    int logged_in = 0;
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE("probe " + std::to_string(k) + " answered");
        answered = 0;
        NosRefreshServerList(); // no server listed to start with
        probes = 0;
        answered = k;
        told.clear();
        login_messages.clear();
        open(true);
        ASSERT_TRUE(gt::wait_until(
            [&] { return window->logged_in() || window->closing() || probes > k + 10; }, 60000));
        EXPECT_FALSE(window->closing());
        EXPECT_TRUE(told.empty()) << told.front();
        EXPECT_TRUE(login_messages.empty()) << login_messages.front();
        if (window->logged_in()) {
            ++logged_in;
            EXPECT_TRUE(window->named_login()) << "logged in through the login helper";
        }
        window.reset();
    }
    // A probe answered when a login looks for the server lets it in.
    EXPECT_GT(logged_in, 0);
    orvl::peerdir::testhooks::set_probe_filter({});
    orvl::dsalogin::testhooks::on_message({});
}

TEST_F(WindowTest, LocalModeServerHasNoConnectItem) {
    start_server("0");
    ASSERT_TRUE(open_logged_in());
    EXPECT_EQ(window->server_mode(), 0);
    // The local server listens on a Unix socket of the instance's run folder.
    const std::string socket_file =
        instance.home() + "/run/kvln-" + std::to_string(port) + ".stream";
    struct stat st {};
    ASSERT_EQ(stat(socket_file.c_str(), &st), 0) << socket_file;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    std::unique_ptr<QMenu> menu(window->BuildMenu(false));
    EXPECT_EQ(menu->findChild<QAction*>("106"), nullptr);
    EXPECT_NE(menu->findChild<QAction*>("40014"), nullptr);
    std::unique_ptr<QMenu> tray_menu(window->BuildMenu(true));
    EXPECT_EQ(tray_menu->findChild<QAction*>("106"), nullptr);
}

TEST_F(WindowTest, ChooseServerMovesToTheChosenServer) {
    start_server();
    // A second server in an instance of its own, listed besides this one.
    orvltest::TempDir other_home;
    dsatest::Child other({"/usr/bin/env", "ORVL_HOME=" + other_home.path(),
                          std::string(ORVL_BINARY_DIR) + "/bin/dsa_server_host"});
    const std::string line = other.line();
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
    const std::string other_name = "127.0.0.1:" + line.substr(5);
    dsatest::Child other_writer(
        {"/usr/bin/python3", std::string(ORVL_TEST_DIR) + "/tests/devwriter.py", line.substr(5)});
    ASSERT_EQ(other_writer.line(), "READY");
    const uint32_t other_device = make_device_with(other_writer);
    ASSERT_NE(other_device, 0u);
    WrtProfileString("Orvella Network Services", "Servers", other_name.c_str());
    NosRefreshServerList();
    init_database(other_name);

    ASSERT_TRUE(open_logged_in());
    const std::string first = window->server_name();
    EXPECT_EQ(first, host_name());
    EXPECT_FALSE(window->status().device_known()) << "no device on the first server";
    std::unique_ptr<QMenu> menu(window->BuildMenu(false));
    ASSERT_NE(menu->findChild<QAction*>("106"), nullptr);
    EXPECT_TRUE(menu->findChild<QAction*>("106")->isEnabled()) << "two servers listed";
    menu.reset();

    // The server in use chosen again: nothing changes.
    QStringList offered;
    auto choose = [&](const std::string& name) {
        orvl::dsalogin::testhooks::on_dialog([&offered, name](QDialog* d) {
            auto* list = d->findChild<QComboBox*>("1108");
            offered.clear();
            for (int i = 0; i < list->count(); ++i)
                offered << list->itemText(i);
            list->setCurrentIndex(offered.indexOf(QString::fromStdString(name)));
            d->findChild<QPushButton*>("1")->click();
        });
    };
    choose(first);
    window->Command(kCmdConnectTo);
    EXPECT_EQ(offered.size(), 2) << offered.join(",").toStdString();
    EXPECT_TRUE(window->logged_in());
    EXPECT_EQ(window->server_name(), first);
    EXPECT_TRUE(told.empty());

    // The other server: logged out here, in there, and its device found.
    choose(other_name);
    window->Command(kCmdConnectTo);
    orvl::dsalogin::testhooks::on_dialog({});
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_TRUE(offered.contains(QString::fromStdString(other_name)))
        << offered.join(",").toStdString();
    EXPECT_TRUE(window->logged_in());
    EXPECT_EQ(window->server_name(), other_name);
    EXPECT_TRUE(gt::wait_until([&] { return window->status().device_known(); }, 120000));
    EXPECT_EQ(window->status().device(), other_device);
    EXPECT_TRUE(line1_is("Vantor FAX Status Monitor (Idle...)  "));
    window.reset();
    other_writer.stop(10000);
}

} // namespace monitortest

namespace monitortest {

// The server killed (SIGKILL, no goodbye): message 5006 once, the stop
// sequence once, and the window ends.
TEST_F(WindowTest, KilledServerGivesOne5006AndTheMonitorEnds) {
    // The shell prints its process id and becomes the server.
    server = std::make_unique<dsatest::Child>(
        std::vector<std::string>{"/bin/sh", "-c", "echo PID $$; exec \"$0\" 1",
                                 std::string(ORVL_BINARY_DIR) + "/bin/dsa_server_host"});
    const std::string pid_line = server->line();
    ASSERT_EQ(pid_line.rfind("PID ", 0), 0u) << pid_line;
    const pid_t pid = pid_t(std::stol(pid_line.substr(4)));
    const std::string line = server->line();
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
    port = uint16_t(std::stoi(line.substr(5)));
    WrtProfileInt("Orvella Network Services", "Port", port);
    NosRefreshServerList();
    init_database();
    ASSERT_NE(open_with_device(), 0u);
    EXPECT_EQ(window->handled(kMsgConnectionLost), 0);
    writer.reset();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(gt::wait_until([&] { return window->stopped(); }, 120000));
    gt::spin(500);
    EXPECT_EQ(window->handled(kMsgConnectionLost), 1);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(tray.state(kMainIcon).shown);
    EXPECT_TRUE(told.empty()) << told.front();
}

// Help opens the monitor's HTML help in the install folder.
TEST_F(WindowTest, HelpOpensTheHtmlHelp) {
    UrlRecorder urls;
    window = std::make_unique<MonitorWindow>(tray, true, prompts);
    window->Command(kCmdHelp);
    ASSERT_EQ(urls.opened.size(), 1u);
    char dir[260] = {};
    UIGetInstallDir(dir);
    EXPECT_EQ(urls.opened[0].toLocalFile().toStdString(), std::string(dir) + "/OVstatus.html");
}

} // namespace monitortest

namespace monitortest {

// A server of the users of its PC (mode 2) refuses the built-in user to any
// other account, so the monitor of an unprivileged account logs in through
// NuLogin as that account. The account's side is this test program run
// again as uid 65534 with the side's test alone, on the server's port
// ORVL_TW_SIDE_PORT; ORVL_TW_SIDE_USER is the user it must log in as, 0
// when the server has no user of that account; ORVL_TW_SIDE_HOST 1 when
// its PC is the server's (the monitor then logs in as "Orvella" first).
TEST_F(WindowTest, RefusedBuiltInUserFallsBackToTheAccountsLogin) {
    if (getuid() != 0 || !orvltest::have_program("setpriv"))
        GTEST_SKIP() << "changing the account needs root and setpriv";
    const passwd* pw = getpwuid(65534);
    ASSERT_NE(pw, nullptr);
    const std::string account = pw->pw_name;
    start_server("2");
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    auto run_side = [&](uint32_t user, bool host) {
        SCOPED_TRACE(std::to_string(user) + (host ? " on the server's PC" : " elsewhere"));
        const auto side =
            orvltest::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           "/usr/bin/env", "ORVL_TW_SIDE_PORT=" + std::to_string(port),
                           "ORVL_TW_SIDE_USER=" + std::to_string(user),
                           std::string("ORVL_TW_SIDE_HOST=") + (host ? "1" : "0"),
                           // The session bus is the other account's: the monitor runs without.
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "TMPDIR=/tmp", self,
                           "--gtest_filter=WindowTest.UnprivilegedSideLogsInAsItsAccount"});
        EXPECT_EQ(side.exit_code, 0) << side.out << side.err;
        EXPECT_NE(side.out.find("[  PASSED  ] 1 test."), std::string::npos) << side.out << side.err;
        EXPECT_EQ(side.out.find("SKIPPED"), std::string::npos) << side.out;
    };
    // No user of the account: the start fails with the fatal message.
    run_side(0, true);
    // The account's user in the database, next to "Orvella".
    ASSERT_EQ(DsaInitialize(), 0);
    uint32_t id = 0;
    ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "", &id, 0, 0), 0);
    DsaUserRecord r{};
    strncpy(r.nos_name, account.c_str(), sizeof r.nos_name - 1);
    strcpy(r.user_name, "Unprivileged");
    uint32_t user = 0;
    ASSERT_EQ(NuAddUser(&r, &user), 1u);
    EXPECT_EQ(DsaLogoutHYL(0), 0);
    EXPECT_EQ(DsaShutdown(), 0);
    // On the server's PC "Orvella" is refused and NuLogin logs the account
    // in; elsewhere the monitor logs in as the connection's user at once.
    run_side(user, true);
    run_side(user, false);
}

TEST_F(WindowTest, UnprivilegedSideLogsInAsItsAccount) {
    const char* port_text = getenv("ORVL_TW_SIDE_PORT");
    const char* user_text = getenv("ORVL_TW_SIDE_USER");
    if (!port_text || !user_text)
        GTEST_SKIP() << "the account's side of RefusedBuiltInUserFallsBackToTheAccountsLogin";
    ASSERT_EQ(getuid(), 65534u);
    const uint32_t user = uint32_t(strtoul(user_text, nullptr, 10));
    std::vector<int> login_messages;
    orvl::dsalogin::testhooks::on_message([&](int m) { login_messages.push_back(m); });
    WrtProfileInt("Orvella Network Services", "Port", atoi(port_text));
    const char* host = getenv("ORVL_TW_SIDE_HOST");
    WrtProfileInt("Orvella Network Services", "Server Installed", host && host[0] == '1');
    NosRefreshServerList();
    open();
    ASSERT_TRUE(gt::wait_until([&] { return window->logged_in() || window->stopped(); }, 120000));
    if (user == 0) {
        // The client API answers an unknown user as a server it can not
        // reach, so timer 6 retries until the wait is over.
        EXPECT_FALSE(window->logged_in());
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0],
                  "Failed to start  Status Monitor. Please restart the computer and try again.");
    } else {
        ASSERT_TRUE(window->logged_in());
        uint32_t current = 0;
        EXPECT_EQ(DsaGetCurrentUserInfo(nullptr, &current), 0);
        EXPECT_EQ(current, user) << "the account's own user, not \"Orvella\"";
        EXPECT_EQ(window->server_mode(), 2);
        EXPECT_FALSE(window->timer_running(6));
        EXPECT_FALSE(window->closing());
        EXPECT_TRUE(told.empty());
    }
    EXPECT_TRUE(login_messages.empty()) << login_messages.front();
    window.reset();
    orvl::dsalogin::testhooks::on_message({});
}

} // namespace monitortest

#include "window_test.moc"
