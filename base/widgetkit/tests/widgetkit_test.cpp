// widgetkit: placement, centring, time text, finding windows, install folder,
// wait messages.
#include "widgetkit/widgetkit.h"

#include "guitest/guitest.h"
#include "instance/instance.h"
#include "osglue/ovtime.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "testsupport.h"
#include "widgetkit/timeformat.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace wk = orvl::widgetkit;

namespace {

// One instance and one application for the whole test program.
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(orvl::guitest::instance_environment());

// Gives the stored text unchanged, so that padding can be compared too; an absent key gives
// <missing>.
std::string profile(const std::string& section, const char* key) {
    char buf[256];
    ReadProfileStr(section.c_str(), key, buf, sizeof buf, "<missing>");
    return buf;
}

// Until the platform has applied a state change to a shown window.
bool settle(QWidget* w, Qt::WindowState state) {
    // windowState() is a set of flags, so a single bit is tested and others may be set beside it.
    return orvl::guitest::wait_until([&] { return (w->windowState() & state) != 0; }, 5000);
}

// Builds the time from local clock values. UIFormatTime converts back with the same time zone, so
// the expected texts hold on a machine in any zone.
CUTime local_time(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0: March 2001 is stored as 101 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // A negative value leaves it to mktime to decide whether summer time applies on that date.
    t.tm_isdst = -1;
    return static_cast<CUTime>(std::mktime(&t));
}

TEST(Placement, WrittenThenRestored) {
    QWidget w;
    w.setGeometry(100, 120, 400, 300);
    w.show();
    EXPECT_EQ(UISetPlacement(&w, "Main"), 0);
    // Right and bottom are sums, 100 + 400 and 120 + 300, and each number is padded to four
    // digits.
    EXPECT_EQ(profile("Window Placement/Main", "Rect"), "0100 0120 0500 0420");
    EXPECT_EQ(profile("Window Placement/Main", "Icon"), "0");
    EXPECT_EQ(profile("Window Placement/Main", "Max"), "0");

    // Starts from another rectangle, so the match below has to come from the profile.
    QWidget again;
    again.setGeometry(5, 5, 50, 50);
    EXPECT_EQ(UIGetPlacement(&again, nullptr, "Main"), 0);
    again.show();
    EXPECT_EQ(again.geometry(), QRect(100, 120, 400, 300));
    EXPECT_FALSE(again.isMaximized());
}

TEST(Placement, MaximisedComesBackMaximisedWithItsNormalRectangle) {
    const QRect normal(60, 70, 320, 240);
    QWidget w;
    w.setGeometry(normal);
    w.show();
    w.showMaximized();
    // UISetPlacement chooses Icon and Max from windowState(), so the state must have settled
    // before the save.
    ASSERT_TRUE(settle(&w, Qt::WindowMaximized));
    UISetPlacement(&w, "Maxed");
    EXPECT_EQ(profile("Window Placement/Maxed", "Max"), "1");
    EXPECT_EQ(profile("Window Placement/Maxed", "Icon"), "0");
    // The rectangle saved is the normal one, not the maximised one: 60 + 320 = 380 and 70 + 240 =
    // 310.
    EXPECT_EQ(profile("Window Placement/Maxed", "Rect"), "0060 0070 0380 0310");

    QWidget again;
    UIGetPlacement(&again, nullptr, "Maxed");
    again.show();
    ASSERT_TRUE(settle(&again, Qt::WindowMaximized));
    EXPECT_EQ(again.normalGeometry(), normal);
    // Leaving the maximised state has to lead back to the stored rectangle, which works because
    // UIGetPlacement sets the geometry before it maximises.
    again.showNormal();
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return again.geometry() == normal; }, 5000))
        << again.geometry().x() << "," << again.geometry().y();
}

TEST(Placement, MinimisedComesBackNormal) {
    const QRect normal(30, 40, 200, 100);
    QWidget w;
    w.setGeometry(normal);
    w.show();
    w.showMinimized();
    ASSERT_TRUE(settle(&w, Qt::WindowMinimized));
    UISetPlacement(&w, "Iconic");
    EXPECT_EQ(profile("Window Placement/Iconic", "Icon"), "1");
    EXPECT_EQ(profile("Window Placement/Iconic", "Max"), "0");

    QWidget again;
    UIGetPlacement(&again, nullptr, "Iconic");
    again.show();
    // UIGetPlacement never reads Icon, so the 1 saved above has no effect and the window opens
    // normal.
    EXPECT_FALSE(again.isMinimized());
    EXPECT_FALSE(again.isMaximized());
    EXPECT_EQ(again.geometry(), normal);
}

TEST(Placement, RectTextsAndFallbacks) {
    struct Case {
        const char* stored; // null: no Rect key
        QRect expect;
    };
    const QRect fallback(1, 2, 30, 40);
    // The stored numbers are edges, so sizes are differences: 630 - 10 = 620 and 470 - 20 = 450,
    // or -600 + 1200 = 600 and -700 + 1200 = 500. %d reads decimal, so 0010 is ten and not an
    // octal eight. The last row yields three numbers where four are required.
    const Case cases[] = {
        {"0010 0020 0630 0470", QRect(10, 20, 620, 450)},
        {"-1200 -1200 -0600 -0700", QRect(-1200, -1200, 600, 500)},
        {nullptr, fallback},
        {"10 20 30", fallback}, // unreadable counts as missing
    };
    int n = 0;
    for (const Case& c : cases) {
        // A section for each row, so that the row without a Rect cannot pick up the value of an
        // earlier one.
        const std::string name = "Table" + std::to_string(n++);
        const std::string section = "Window Placement/" + name;
        if (c.stored)
            WrtProfileString(section.c_str(), "Rect", c.stored);
        QWidget w;
        UIGetPlacement(&w, &fallback, name.c_str());
        EXPECT_EQ(w.geometry(), c.expect) << (c.stored ? c.stored : "(none)");
    }

    // Negative edges are written as they are and read back the same.
    QWidget far;
    far.setGeometry(-1200, -1200, 600, 500);
    UISetPlacement(&far, "FarAway");
    // The minus sign counts towards the four places, so -600 gets no zero, unlike the stored -0600
    // in the table above.
    EXPECT_EQ(profile("Window Placement/FarAway", "Rect"), "-1200 -1200 -600 -700");
    QWidget back;
    UIGetPlacement(&back, nullptr, "FarAway");
    EXPECT_EQ(back.geometry(), QRect(-1200, -1200, 600, 500));

    // Nothing stored and no default: the window keeps its rectangle.
    QWidget keep;
    keep.setGeometry(7, 8, 90, 60);
    UIGetPlacement(&keep, nullptr, "NeverSaved");
    EXPECT_EQ(keep.geometry(), QRect(7, 8, 90, 60));
    // A null window is ignored with 0, which is also the result of a successful call, so callers
    // cannot tell the two apart.
    EXPECT_EQ(UIGetPlacement(nullptr, nullptr, "x"), 0);
    EXPECT_EQ(UISetPlacement(nullptr, "x"), 0);
}

TEST(Centre, WindowCentredOnTheScreen) {
    QWidget w;
    w.resize(301, 201);
    w.show();
    ASSERT_EQ(UICenterWindow(&w), 1);
    const QRect desk = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = w.frameGeometry();
    // Both halves are rounded down separately, which matters for odd sizes: a desk 800 wide and a
    // frame 301 wide give 400 - 150 = 250, while half of the difference would be 249.
    EXPECT_EQ(frame.x(), desk.width() / 2 - frame.width() / 2);
    EXPECT_EQ(frame.y(), desk.height() / 2 - frame.height() / 2);
    EXPECT_EQ(w.size(), QSize(301, 201));
    EXPECT_EQ(UICenterWindow(nullptr), 0);
}

TEST(TimeText, RegionalSettingsTable) {
    std::tm t{};
    t.tm_year = 101; // 3 March 2001 17:06
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 17;
    t.tm_min = 6;
    // Left as constructed, these are the values used when win.ini has no [Intl] entries.
    wk::IntlSettings defaults;
    wk::IntlSettings us;
    // A single M and a single d pad month and day with a blank instead of a zero.
    us.short_date = "M/d/yy";
    wk::IntlSettings iso;
    iso.idate = 2;
    iso.sdate = "-";
    // Two M give the month a zero, one d leaves the day with a blank, and more than two y keep all
    // digits of the year: "2001-03- 3".
    iso.short_date = "yyyy-MM-d";
    iso.itime = 1;
    wk::IntlSettings europe;
    europe.idate = 1;
    europe.sdate = ".";
    europe.short_date = "dd.MM.yyyy";
    europe.itime = 1;
    europe.itlzero = 1;
    // itlzero affects the hour alone: 9 becomes "09" while the month keeps its blank.
    wk::IntlSettings zero12 = defaults;
    zero12.itlzero = 1;
    struct Case {
        // A reference, so the settings above must live as long as the table.
        const wk::IntlSettings& s;
        int hour;
        const char* expect;
    };
    const Case cases[] = {
        // "dd" in the default pattern pads the day with a zero; "m" is not a month.
        {defaults, 17, " 3/03/01  5:06pm"}, {us, 17, " 3/ 3/01  5:06pm"},
        {iso, 17, "2001-03- 3 17:06"},      {europe, 7, "03.03.2001 07:06"},
        {defaults, 0, " 3/03/01 12:06am"},  {defaults, 12, " 3/03/01 12:06pm"},
        {zero12, 9, " 3/03/01 09:06am"},
    };
    // Only the hour changes from case to case. 0 and 12 are the edges of the 12-hour clock: both
    // are shown as 12, the first with am and the second with pm.
    for (const Case& c : cases) {
        std::tm at = t;
        at.tm_hour = c.hour;
        EXPECT_EQ(wk::format_date_time(c.s, at), c.expect);
    }
}

// UIFormatTime keeps the settings of its first call, so no earlier test in this process may call
// it; otherwise the file written here would not be read.
TEST(TimeText, ReadFromWinIniOnce) {
    const std::string ini = orvl::instance::path(orvl::instance::Folder::Windows) + "/win.ini";
    orvltest::write_file(ini, "[Intl]\niDate=2\nsDate=-\nsShortDate=yyyy-MM-d\niTime=1\n"
                              "sTime=:\n");
    char out[UI_FORMAT_TIME_SIZE];
    EXPECT_EQ(UIFormatTime(out, local_time(2001, 3, 3, 17, 6)), 0);
    EXPECT_STREQ(out, "2001-03- 3 17:06");
    // Read once per process: a later change is not seen.
    orvltest::write_file(ini, "[Intl]\niDate=1\n");
    UIFormatTime(out, local_time(2001, 3, 3, 17, 6));
    EXPECT_STREQ(out, "2001-03- 3 17:06");
}

TEST(TimeText, LongSeparatorsAreCut) {
    orvltest::TempDir dir;
    orvltest::write_file(dir.file("win.ini"),
                         "[Intl]\nsDate=<-------->\nsTime=::::::::::::::::\niTime=1\n");
    // Calls the reader directly, since the settings kept by UIFormatTime would hide this file.
    wk::IntlSettings s = wk::read_intl_settings(dir.file("win.ini"));
    EXPECT_EQ(s.sdate, "<--");
    EXPECT_EQ(s.stime, ":::");
    std::tm t{};
    // 31 December 2037, 23:59, has two digits in each part. With both separators cut to three
    // bytes the text is "12<--31<--37 23:::59", 20 characters; the strict comparison below leaves
    // room for the terminator.
    t.tm_year = 137;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    EXPECT_LT(wk::format_date_time(s, t).size(), size_t(UI_FORMAT_TIME_SIZE));
}

TEST(FindWindow, VisibleTitlePartOfThisAndOtherPrograms) {
    QWidget hidden;
    hidden.setWindowTitle("Vantor Fax Manager");
    auto nothing = [](std::uint32_t, std::uint64_t, std::int64_t) { return std::int64_t(0); };
    const auto hidden_h = orvl::msgbus::register_widget(&hidden, "FaxManager", nothing);
    UIFindWindowRecord rec{};
    std::strcpy(rec.text, "Fax");
    // Here 0 means found and non-zero means not found, the reverse of the wait-message calls,
    // which answer 1 on success.
    EXPECT_NE(UIFindWindowApplication(&rec), 0); // a hidden window is not found

    // Title and class text equal those of the hidden window, so the handle alone shows which of
    // the two was found.
    QWidget shown;
    shown.setWindowTitle("Vantor Fax Manager");
    const auto shown_h = orvl::msgbus::register_widget(&shown, "FaxManager", nothing);
    shown.show();
    EXPECT_EQ(UIFindWindowApplication(&rec), 0);
    EXPECT_EQ(rec.window, shown_h);
    EXPECT_NE(rec.window, hidden_h);

    // Another program's window.
    QProcess peer;
    peer.start(QString::fromStdString(std::string(ORVL_BINARY_DIR) + "/bin/msgbus_peer"),
               {"serve", "Remote", "Remote Status Monitor"});
    ASSERT_TRUE(peer.waitForStarted(10000));
    ASSERT_TRUE(peer.waitForReadyRead(10000));
    // The peer reports READY followed by its window handle. Waiting for that line keeps the search
    // from starting before the window exists, and the handle is what the search must return.
    const QByteArray ready = peer.readLine().trimmed();
    ASSERT_TRUE(ready.startsWith("READY ")) << ready.toStdString();
    // The text may stand anywhere in the title, here in the middle of "Remote Status Monitor".
    std::strcpy(rec.text, "Status Mon");
    EXPECT_EQ(UIFindWindowApplication(&rec), 0);
    EXPECT_EQ(rec.window, ready.split(' ').at(1).toULongLong());
    peer.kill();
    // Waits for the end of the process, so that the QProcess is not destroyed while its program
    // still runs.
    peer.waitForFinished(10000);

    // A text filling all 64 bytes without its end is read as 63 characters.
    std::memset(rec.text, 'Q', sizeof rec.text);
    // Cleared so that the handle left by the search before cannot be mistaken for a result of this
    // one.
    rec.window = 0;
    EXPECT_NE(UIFindWindowApplication(&rec), 0);
    EXPECT_EQ(rec.window, 0u);
    EXPECT_NE(UIFindWindowApplication(nullptr), 0);
}

TEST(InstallDir, RootDirectoryAndHelpFile) {
    char out[260];
    EXPECT_EQ(UIGetInstallDir(out), 1);
    EXPECT_EQ(std::string(out), orvl::instance::path(orvl::instance::Folder::Root));
    EXPECT_EQ(UIGetHelpFile(out), 1);
    EXPECT_EQ(std::string(out), orvl::instance::path(orvl::instance::Folder::Root) + "/orvl.hlp");

    // Root Directory in the profile takes the place of the instance's root folder.
    ASSERT_EQ(WrtProfileString("Common", "Root Directory", "/opt/orvl"), 0);
    UIGetHelpFile(out);
    EXPECT_STREQ(out, "/opt/orvl/orvl.hlp");

    // 301 characters do not fit the 260-byte buffer: 259 of them and the terminator do, so the
    // help file's name is lost as well.
    const std::string deep = "/" + std::string(300, 'd');
    ASSERT_EQ(WrtProfileString("Common", "Root Directory", deep.c_str()), 0);
    // Filled with x so that a missing terminator cannot be hidden by a zero left from an earlier
    // call.
    std::memset(out, 'x', sizeof out);
    UIGetHelpFile(out);
    EXPECT_EQ(std::strlen(out), 259u); // cut to fit, never past the buffer
    // The profile is shared by the whole test program, so the key must not stay behind for later
    // tests.
    DeleteProfileKey("Common", "Root Directory");
}

TEST(WaitMessage, StaysUpForItsMinimumTime) {
    const std::uint32_t t0 = GetTime();
    QDialog* d = UIBeginWaitMessage("Please wait");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->objectName(), "130");
    auto* label = d->findChild<QLabel*>("1000");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Please wait");
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
    const QRect desk = QGuiApplication::primaryScreen()->geometry();
    // Halving both centres forgives some rounding: 400 and 401 both give 200.
    EXPECT_EQ(d->frameGeometry().center().x() / 2, desk.center().x() / 2);

    EXPECT_EQ(UISetWaitMessage(d, "Still waiting"), 1);
    EXPECT_EQ(label->text(), "Still waiting");
    // Neither Esc nor the window's Close ends it.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(d, &esc);
    d->close();
    EXPECT_TRUE(d->isVisible());

    // This time counts towards the minimum; UIEndWaitMessage sleeps for what is left of it, if
    // anything.
    orvl::osglue::clock::sleep_ms(300);
    EXPECT_EQ(UIEndWaitMessage(d), 1);
    EXPECT_GE(GetTime() - t0, UI_WAIT_MIN_MS);
    EXPECT_EQ(UIEndWaitMessage(nullptr), 0);
    EXPECT_EQ(UISetWaitMessage(nullptr, "x"), 0);
}

TEST(WaitMessage, EndedLateClosesAtOnce) {
    orvl::osglue::clock::ScopedScale fast(10);
    QDialog* d = UIBeginWaitMessage("Quick");
    ASSERT_NE(d, nullptr);
    // Longer than the minimum, so ending the message has nothing left to wait for.
    orvl::osglue::clock::sleep_ms(5000);
    const std::uint32_t before = GetTime();
    UIEndWaitMessage(d);
    EXPECT_LT(GetTime() - before, 1000u);
}

TEST(WaitMessage, OlderMessageWaitsForTheNewestBegin) {
    orvl::osglue::clock::ScopedScale fast(10);
    QDialog* first = UIBeginWaitMessage("First");
    orvl::osglue::clock::sleep_ms(2100);
    const std::uint32_t second_begin = GetTime();
    QDialog* second = UIBeginWaitMessageWParent("Second", nullptr);
    // The minimum runs from the newest Begin of the process, not from each dialog's own. The first
    // message has been up for 2100 ms, yet ending it still waits out the minimum of the second.
    UIEndWaitMessage(first);
    EXPECT_GE(GetTime() - second_begin, UI_WAIT_MIN_MS);
    // No Begin has come since, so the minimum has already passed and this returns without another
    // sleep.
    UIEndWaitMessage(second);
}

TEST(WaitMessage, ButtonPostsToTheNotifyWindow) {
    std::vector<std::uint32_t> got;
    // Collects the message numbers, and checks that the button sends zero for both parameters.
    const auto notify = orvl::msgbus::register_window(
        "Notify", "", false, [&](std::uint32_t m, std::uint64_t w, std::int64_t l) {
            EXPECT_EQ(w, 0u);
            EXPECT_EQ(l, 0);
            got.push_back(m);
            return std::int64_t(0);
        });
    QDialog* d = UIBeginWaitWithButtonMessage("Printing page 1", "Stop printing", "Fax Manager",
                                              notify, 0x455);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->objectName(), "296");
    EXPECT_EQ(d->windowTitle(), "Fax Manager");
    auto* text = d->findChild<QLabel*>("1005");
    auto* button = d->findChild<QPushButton*>("1004");
    ASSERT_TRUE(text && button);
    EXPECT_EQ(button->text(), "Stop printing");
    EXPECT_EQ(button->width(), QFontMetrics(d->font()).horizontalAdvance("Stop printing") + 20);
    // An odd remainder cannot be split evenly, so one pixel of difference is allowed.
    EXPECT_LE(std::abs(button->geometry().center().x() - d->width() / 2), 1);

    // A click neither disables the button nor ends the message, so two clicks post two messages.
    // They are posted, not sent, hence the wait before got is read.
    button->click();
    button->click();
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return got.size() == 2; }, 5000));
    EXPECT_EQ(got[0], 0x455u);
    EXPECT_TRUE(d->isVisible()); // the button does not close it

    EXPECT_EQ(UISetWaitWithButtonMessage(d, "Printing page 2"), 1);
    EXPECT_EQ(text->text(), "Printing page 2");
    EXPECT_EQ(UIEnableButtonInWaitMessage(d, 0), 1);
    EXPECT_FALSE(button->isEnabled());
    // Each setter accepts its own kind of dialog; this one has a button, so the plain setter
    // answers 0 and changes nothing.
    EXPECT_EQ(UISetWaitMessage(d, "wrong kind"), 0);
    EXPECT_EQ(UIEnableButtonInWaitMessage(nullptr, 1), 0);
    {
        orvl::osglue::clock::ScopedScale fast(20);
        EXPECT_EQ(UIEndWaitWithButtonMessage(d), 1);
    }
    // The handler holds a reference to got, so it is removed before got goes out of scope.
    orvl::msgbus::unregister_window(notify);
}

TEST(Strings, Table) {
    // The ids are written as plain numbers, so renumbering the UI_IDS constants would fail here.
    EXPECT_STREQ(UILoadString(12), "orvl.hlp");
    EXPECT_STREQ(UILoadString(16), "am");
    EXPECT_STREQ(UILoadString(17), "pm");
    EXPECT_STREQ(UILoadString(9999), "");
    EXPECT_EQ(UILaunchViewer(), 1);
    EXPECT_EQ(UILaunchCpDesigner(), 1);
    EXPECT_EQ(UICloseViewer(), 0);
}

} // namespace
