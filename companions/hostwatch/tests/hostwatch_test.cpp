// The server status window against the real server: users logged in by the
// independent object-protocol client, the lines, printing and shut-down.
#include "hostwatch/hostwatch_start.h"
#include "hostwatch/hostwatch_window.h"

#include "child.h"
#include "dsa/dsa.h"
#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "guitest/guitest.h"
#include "msgbus/msgbus.h"
#include "osglue/profile.h"
#include "peerdir/peerdir.h"
#include "remoteobj/objids.h"
#include "testsupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace orvl::hostwatch;
namespace gt = orvl::guitest;

// Tests the status window against a server run as a child process, with questions and messages
// recorded in lists instead of shown. HostwatchTest logs in and opens the Server object itself,
// while a second child, driven by one-line commands, makes users and logins from outside. The
// HostwatchLines tests need no server: they pass hand-made values to the text and date functions.
// HostwatchStartTest prepares a database and leaves login and window to StartHostwatch. Both
// fixtures take down the window first and the server last, because the window uses handles on a
// connection which that server answers.
std::string host_name() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    // Cut to 47 characters; the login and the expected window title both use this shortened form.
    return std::string(host).substr(0, 47);
}

class HostwatchTest : public ::testing::Test {
protected:
    // Each step needs the one before: the server reports its port, the profile passes it to the
    // client library, the login gives the connection, and the Server object and its event
    // registration are made on that connection.
    void SetUp() override {
        gt::app();
        server = std::make_unique<dsatest::Child>(
            std::vector<std::string>{std::string(ORVL_BINARY_DIR) + "/bin/dsa_server_host"});
        const std::string line = server->line();
        ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
        // "PORT 5000" gives 5000: the number starts after the five characters of the prefix.
        port = uint16_t(std::stoi(line.substr(5)));
        WrtProfileInt("Orvella Network Services", "Port", port);
        WrtProfileInt("Object API", "Timeout", 20);
        NosRefreshServerList();
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 0;
        bool ok = false;
        // A login can fail while the new server is not yet ready, so it is tried up to 200 times
        // with a pause between.
        for (int i = 0; i < 200 && !ok; ++i)
            if (!(ok = DsaLoginHYL(host_name().c_str(), "", &id, 0, 0) == 0))
                gt::spin(20);
        ASSERT_TRUE(ok);
        logged_in = true;
        c = DsaGetConnection();
        ASSERT_EQ(NW_OVObjOpenObject(c, &server_object, 2, OBJ_CLASS_SERVER, 0x02000000, 0, 3, 0),
                  OBJ_OK);
        OVObjEventKey key{1, 0x02000000, 0};
        uint16_t n = 0;
        ASSERT_EQ(NW_OVObjEventFunc(c, 1, 1, &key, &n, &registration), OBJ_OK);
        // A client in a process of its own, so the changes it makes reach the window by way of the
        // server.
        writer = std::make_unique<dsatest::Child>(std::vector<std::string>{
            "/usr/bin/python3",
            std::string(ORVL_SOURCE_DIR) + "/companions/traywarden/tests/devwriter.py",
            std::to_string(port)});
        // Waiting for this line also keeps the replies in step, since w() takes the next line as
        // the answer to its command.
        ASSERT_EQ(writer->line(), "READY");
        prompts.ask = [this](const std::string& t) {
            asked.push_back(t);
            // An entry in answers permits one reply and is used up by it; the reply itself comes
            // from yes, not from the entry's value. With no entries left the answer is No, so
            // {true} with yes set means Yes, then No.
            return answers.empty() ? false : (answers.erase(answers.begin()), true) && last_yes();
        };
        prompts.tell = [this](const std::string& t) { told.push_back(t); };
    }
    bool last_yes() { return yes; }
    void TearDown() override {
        // The window goes first, as its timer and commands use the connection and the object
        // handle released below.
        window.reset();
        writer.reset();
        // Still 0 when SetUp stopped early; there is nothing to close then.
        if (server_object)
            NW_OVObjCloseObject(c, server_object);
        // Logs out until the library refuses, so no login is left over for the next test.
        if (logged_in)
            while (DsaLogoutHYL(0) == 0) {
            }
        DsaShutdown();
        server.reset();
    }
    // One command, one line of reply; sending two commands before reading would pair later replies
    // with the wrong command.
    std::string w(const std::string& cmd) {
        writer->send(cmd);
        return writer->line();
    }
    uint32_t user(const std::string& name) {
        const std::string a = w("user " + name);
        // "OK 123" gives the id 123. Any other reply gives 0, which the tests take as failure.
        return a.rfind("OK ", 0) == 0 ? uint32_t(std::stoul(a.substr(3))) : 0;
    }
    void open(bool admin) {
        window = std::make_unique<HostwatchWindow>(c, server_object, registration, admin, prompts);
        window->on_end = [this] { ++ends; };
        // Reads at once, so a test can look at the status without running the event loop for the
        // queued first refresh.
        window->Refresh();
    }

    std::unique_ptr<dsatest::Child> server, writer;
    orvltest::ScopedInstance instance;
    orvltest::TempDir out;
    uint16_t port = 0;
    bool logged_in = false;
    OBJ_CONN_HANDLE c = nullptr;
    ObjectHandle server_object = 0;
    uint32_t registration = 0;
    HostPrompts prompts;
    std::vector<bool> answers; // one entry per question still to answer
    bool yes = true;
    std::vector<std::string> asked, told;
    int ends = 0;
    std::unique_ptr<HostwatchWindow> window;
};

TEST_F(HostwatchTest, ThreeUsersCountedNamedAndPrinted) {
    // The name "%s%n" would be changed or do harm if a user's name were ever used as a format
    // text; it has to come out unchanged in the list and in print.
    for (const char* name : {"anna", "bert", "%s%n"}) {
        const uint32_t id = user(name);
        ASSERT_NE(id, 0u);
        ASSERT_EQ(w("login " + std::to_string(id)), "OK");
    }
    open(true);
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_EQ(window->status().user_count, 3);
    std::vector<std::string> names;
    for (const auto& u : window->status().users)
        names.push_back(u.name);
    // Sorted because the order in which the server lists its records is not part of the test.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"%s%n", "anna", "bert"}));
    const auto lines = window->Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Number of logged-in users: 3"), lines.end());
    // No device was logged in, so the count is 0 and the line says so instead of reporting a
    // failed read.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "NID: Not connected."), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Current administrator: None"), lines.end());
    // Printed to a PDF file: pdftotext reads the lines back.
    const std::string pdf = out.file("status.pdf");
    ASSERT_TRUE(window->Print("pdf:" + pdf));
    // Reading the file back with another program shows that the lines were printed as text, not
    // merely that a file was made.
    const auto r = orvltest::run({"/usr/bin/pdftotext", "-layout", pdf, "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Number of logged-in users: 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("%s%n"), std::string::npos);
    // A login elsewhere fires the Server object's event: timer 1 refreshes.
    const uint32_t late = user("carl");
    ASSERT_EQ(w("login " + std::to_string(late)), "OK");
    // Nothing here calls Refresh: the count can reach 4 only through the event registration and
    // the window's timer, which need the event loop that wait_until runs.
    EXPECT_TRUE(gt::wait_until([&] { return window->status().user_count == 4; }, 120000));
}

// A user object without its name (2000) and a device object without its
// name (1014) answer 19 (DECISIONS 10): absent, not a failed read. Both
// still count, with empty names; the server's own login records carry
// their times.
TEST_F(HostwatchTest, NamesAbsentFromStoredObjectsAreNotFailures) {
    const uint32_t anna = user("anna");
    const uint32_t bare = user("nameless");
    ASSERT_NE(bare, 0u);
    ASSERT_EQ(w("del " + std::to_string(bare) + " 2000 0"), "OK");
    // 0x13 is 19, one of the two codes that the status reading treats as absent.
    ASSERT_EQ(w("get " + std::to_string(bare) + " 2000 0"), "FAIL 0x13");
    for (uint32_t id : {anna, bare})
        ASSERT_EQ(w("login " + std::to_string(id)), "OK");
    const std::string dev = w("device");
    ASSERT_EQ(dev.rfind("OK ", 0), 0u) << dev;
    // The reply was "OK " and the id, so dropping three characters leaves the id for the next
    // command.
    ASSERT_EQ(w("del " + dev.substr(3) + " 1014 0"), "OK");
    open(true);
    // An empty list means that Refresh met no failing step; a missing name must not become an
    // error message.
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_EQ(window->status().user_count, 2);
    EXPECT_EQ(window->status().device_count, 1);
    std::vector<std::string> names;
    for (const auto& u : window->status().users) {
        names.push_back(u.name);
        EXPECT_NE(u.when.month, 0) << "a 22-byte login record has its date";
    }
    std::sort(names.begin(), names.end());
    // The nameless user is still listed, with an empty text that sorts before "anna".
    EXPECT_EQ(names, (std::vector<std::string>{"", "anna"}));
    ASSERT_EQ(window->status().devices.size(), 1u);
    EXPECT_EQ(window->status().devices[0].name, "");
    const auto lines = window->Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Number of logged-in users: 2"), lines.end());
    // The failure text would stand here if one missing name had made the whole user list count as
    // unreadable.
    EXPECT_EQ(
        std::find(lines.begin(), lines.end(), "Number of logged-in users: " + HostString(61209)),
        lines.end());
}

// Follows the command through No at the first question, No at the second, and Yes to both;
// attribute 6008 may change in the last case alone.
TEST_F(HostwatchTest, ShutDownAsksTwiceAndNoWritesNothing) {
    const uint32_t id = user("anna");
    ASSERT_EQ(w("login " + std::to_string(id)), "OK");
    open(false);
    EXPECT_FALSE(window->action(32786)->isEnabled()) << "grey for a non-administrator";
    window.reset();
    open(true);
    EXPECT_TRUE(window->action(32786)->isEnabled());
    // No to the first, then to the second question: nothing written.
    yes = false;
    // One entry with yes off: the first question uses it up and gets No, so the second is not
    // asked.
    answers = {true};
    window->Command(32786);
    EXPECT_EQ(asked.size(), 1u);
    yes = true;
    // Now the first question gets Yes, and the second finds no entry left and gets No. That makes
    // one question from the earlier run and two from this one, three in all.
    answers = {true};
    window->Command(32786);
    ASSERT_EQ(asked.size(), 3u);
    // Asked because anna is logged in; with a user count of 0 the command would go straight to the
    // write.
    EXPECT_EQ(asked[2], HostString(61221));
    // Starts at 9 so that a read which fills in nothing cannot pass for a stored 0.
    uint8_t v[2] = {9, 9};
    uint16_t len = 0;
    // Never written (absent) or still 0.
    const uint16_t before = NW_OVObjReadAttribute(c, server_object, 6008, 0, 2, nullptr, &len, v);
    EXPECT_TRUE(before == 32788 || (before == OBJ_OK && v[0] == 0)) << before;
    EXPECT_EQ(ends, 0);
    // Yes to both: 6008 := 2 (confirmed) and the window ends.
    answers = {true, true};
    window->Command(32786);
    // The window ends right after the write and does not wait for the server to stop, so the value
    // can still be read back below.
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(NW_OVObjReadAttribute(c, server_object, 6008, 0, 2, nullptr, &len, v), OBJ_OK);
    EXPECT_EQ(v[0], 2);
}

} // namespace

namespace {

// Checks fixed positions in the list, which hold because a failed device read takes one line, just
// as a single device would.
TEST(HostwatchLines, FailedReadsAndEmptyRoles) {
    ServerStatus s;
    s.device_count = -1;
    s.user_count = -1;
    // Empty means a failed read, while the fax clerk keeps the default "None" of the struct; the
    // two must be worded differently.
    s.administrator = "";
    DrawOptions o;
    o.version_setting = "5.1";
    o.server_version = true; // no server version text: string 61209
    const auto lines = StatusLines(s, o);
    const std::string failed = HostString(61209);
    // Two blanks before the colon: string 61208 ends in one and the joining text begins with
    // another. The setting "5.1" is missing because the failure text replaces the whole version
    // part.
    EXPECT_EQ(lines[0], "Running since  : " + failed + "    " + failed);
    EXPECT_EQ(lines[2], "NID: " + failed);
    EXPECT_EQ(lines[4], "Number of logged-in users: " + failed);
    EXPECT_EQ(lines[6], "Current administrator: " + failed);
    EXPECT_EQ(lines[8], "Current fax clerk         : None");
    // The count is -1, yet the user list says "None"; the failure shows in the line with the
    // number at index 4.
    EXPECT_EQ(lines[10], "Current users: None");
    // With login times, a user without a date keeps an empty time.
    s.user_count = 1;
    s.users = {StatusEntry{7, OvDatetime{}, "anna"}};
    o.login_times = true;
    // The separator stays although no time follows it.
    EXPECT_EQ(StatusLines(s, o).back(), "anna \t ");
}

// A login record as the server writes it: 22 bytes, the date-time at
// offset 6. Shorter values carry no date; each case's buffer is exactly its
// length, so a read past it shows in the sanitised build.
TEST(HostwatchLines, LoginRecordShorterThan22BytesHasNoDate) {
    const OvDatetime when{2026, 12, 19, 10, 54, 37, -3600, 0};
    // Filled with 0xEE, not zeros, so that a date unpacked from the wrong offset gives wrong
    // fields instead of an empty date.
    std::vector<uint8_t> whole(22, 0xEE);
    OvDatetimePack(&when, whole.data() + 6);
    // Nothing at all, the bytes before the date, as many bytes as a packed date alone, one byte
    // short of a record, and a whole record.
    for (size_t len : {size_t(0), size_t(6), size_t(16), size_t(21), size_t(22)}) {
        SCOPED_TRACE(len);
        const std::vector<uint8_t> value(whole.begin(), whole.begin() + long(len));
        const OvDatetime got = LoginRecordWhen(value.data(), value.size());
        if (len < 22) {
            // Month 0 is what the view takes as "no date"; FormatWhen then returns an empty text.
            EXPECT_EQ(got.month, 0);
            EXPECT_EQ(got.year, 0);
            EXPECT_EQ(FormatWhen(got), "");
        } else {
            EXPECT_EQ(got.year, 2026);
            EXPECT_EQ(got.month, 12);
            EXPECT_EQ(got.day, 19);
            EXPECT_EQ(got.hour, 10);
            EXPECT_EQ(got.minute, 54);
            EXPECT_EQ(got.second, 37);
            EXPECT_NE(FormatWhen(got), "");
        }
    }
    // A user read from such a record keeps an empty time in the view.
    ServerStatus s;
    s.user_count = 1;
    // The buffer holds all 22 bytes but 21 are announced: the stated length has to decide, not
    // what lies in memory.
    s.users = {StatusEntry{7, LoginRecordWhen(whole.data(), 21), "anna"}};
    DrawOptions o;
    o.login_times = true;
    EXPECT_EQ(StatusLines(s, o).back(), "anna \t ");
}

} // namespace

namespace {

// Records whether the splash window (object name "101") was shown.
class SplashWatch : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        // Installed on the application, the filter sees events of all kinds of objects, so it
        // checks for a widget before comparing the name.
        if (e->type() == QEvent::Show && o->isWidgetType() && o->objectName() == "101")
            ++shown;
        // False lets the event go on to its receiver; the watch must not disturb the start it
        // observes.
        return false;
    }
    int shown = 0;
};

bool splash_visible() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "101" && w->isVisible())
            return true;
    return false;
}

TEST_F(HostwatchTest, AboutShowsReleaseBuildAndVersion) {
    WrtProfileString("Common", "Release Info", "Release 5");
    WrtProfileString("Common", "Build Version", "B-0123456789"); // cut to 9
    WrtProfileString("Common", "Version", "5.1");
    open(true);
    ASSERT_NE(window->action(57664), nullptr);
    // MakeAbout leaves deletion to its caller. The dialog is also a child of the window, so it has
    // to be deleted before the window is, as the reset below does.
    std::unique_ptr<QDialog> about(window->MakeAbout());
    EXPECT_EQ(about->objectName(), "100");
    EXPECT_EQ(about->windowTitle(), "About hostwatch");
    // The setting holds 12 characters, but the dialog reads it into 10 bytes: nine characters and
    // the closing zero.
    EXPECT_EQ(about->findChild<QLabel*>("1002")->text(), "Release 5 B-0123456");
    EXPECT_EQ(about->findChild<QLabel*>("1003")->text(), "5.1");
    about.reset();
    // The command shows it modal; OK closes it.
    bool seen = false;
    // Armed before the command, because exec() does not return until the dialog is closed; the
    // callback runs inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w);
                d && d->objectName() == "100" && d->isVisible()) {
                seen = true;
                // Button "1" is OK, whose click accepts the dialog and lets Command return.
                d->findChild<QPushButton*>("1")->click();
            }
    });
    window->Command(57664);
    EXPECT_TRUE(seen);
}

// The start of the program in this process, against the real server.
class HostwatchStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        gt::app();
        server = std::make_unique<dsatest::Child>(
            std::vector<std::string>{std::string(ORVL_BINARY_DIR) + "/bin/dsa_server_host"});
        const std::string line = server->line();
        ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
        WrtProfileInt("Orvella Network Services", "Port", std::stoi(line.substr(5)));
        WrtProfileInt("Object API", "Timeout", 20);
        NosRefreshServerList();
        // Must come before StartHostwatch, whose login needs the user made here.
        init_database();
        prompts.tell = [this](const std::string& t) { told.push_back(t); };
    }
    // The database as the server's first start makes it, with the user
    // "Orvella" the login helper logs in as.
    void init_database() {
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 0;
        // Repeats the login until the new server answers, running the event loop in the meantime.
        ASSERT_TRUE(gt::wait_until(
            [&] { return DsaLoginHYL(host_name().c_str(), "", &id, 0, 0) == 0; }, 120000));
        // The Nu calls report success as 1, whereas the Dsa calls around them report it as 0.
        EXPECT_EQ(NuInitializeDB(), 1u);
        DsaUserRecord r{};
        strcpy(r.nos_name, "Orvella");
        strcpy(r.user_name, "Orvella Desk");
        uint32_t user = 0;
        ASSERT_EQ(NuAddUser(&r, &user), 1u);
        // Ends this login and the library again, so that StartHostwatch goes through its own login
        // instead of finding one already made.
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
        orvl::dsalogin::testhooks::reset_caches();
    }
    void TearDown() override {
        // The same order as in main: the window goes before EndHostwatch closes what it uses, and
        // the server outlives both so that it can still answer the logout.
        window.reset();
        EndHostwatch(&session);
        server.reset();
    }
    std::unique_ptr<dsatest::Child> server;
    orvltest::ScopedInstance instance;
    HostPrompts prompts;
    std::vector<std::string> told;
    // Filled by StartHostwatch and handed to EndHostwatch in TearDown, also when the test was
    // skipped before the start and the fields still have their defaults.
    HostwatchSession session;
    std::unique_ptr<HostwatchWindow> window;
};

TEST_F(HostwatchStartTest, SplashWhileStartingAndASecondStartRaisesTheFirst) {
    // The title is looked up over the message bus, so without one there is no first copy to find.
    if (orvl::msgbus::bus_status() != orvl::msgbus::kOk)
        GTEST_SKIP() << "no session bus";
    SplashWatch watch;
    // Has to be in place before the start, because the splash comes and goes inside
    // StartHostwatch.
    qApp->installEventFilter(&watch);
    window = StartHostwatch(&session, prompts);
    // Removed before the first check that can leave the test, since the watch is a local object.
    qApp->removeEventFilter(&watch);
    ASSERT_NE(window, nullptr) << (told.empty() ? "" : told.front());
    EXPECT_EQ(watch.shown, 1) << "the splash shows while the program starts";
    EXPECT_FALSE(splash_visible()) << "and is gone once the window is there";
    const std::string title = "Quaddle Server Status Screen - " + host_name();
    EXPECT_EQ(window->windowTitle().toStdString(), title);
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(session.registration, 0u);
    // Gives the second start something to undo: a restored window is the proof that the request
    // arrived.
    window->showMinimized();
    ASSERT_TRUE(gt::wait_until([&] { return window->isMinimized(); }, 60000));
    // A second start for the same server raises this one and ends.
    const orvltest::RunResult r = orvltest::run({std::string(ORVL_BINARY_DIR) + "/bin/hostwatch"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The request is handled by this process's event loop, which wait_until keeps running.
    EXPECT_TRUE(gt::wait_until([&] { return !window->isMinimized(); }, 120000));
    int copies = 0;
    for (const auto& info : orvl::msgbus::list_windows())
        copies += info.title == title;
    // Exactly one window with this title means that the second start did not leave one of its own
    // behind.
    EXPECT_EQ(copies, 1);
}

} // namespace
