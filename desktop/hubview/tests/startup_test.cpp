// Start-up against the real server: login, administration mode, the title,
// one copy per desktop, and the start-up failures.
#include "hubview_fixture.h"

#include "msgbus/msgbus.h"

#include "pageops/pageops.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <csignal>

using hvtest::HubviewTest;
namespace hv = orvl::hubview;
namespace mb = orvl::msgbus;

TEST_F(HubviewTest, StartsInTheInBoxWithoutAdministrationForAPlainUser) {
    init_database(0);
    ASSERT_EQ(start_app(), 1) << ::testing::PrintToString(messages);
    EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
    EXPECT_EQ(app->m_userId, user);
    EXPECT_FALSE(app->m_mayAdminister);
    EXPECT_FALSE(app->m_adminMode);
    EXPECT_EQ(app->m_folderType, 2);
    EXPECT_NE(app->m_folderId, 0u);
    EXPECT_NE(app->m_serverEvents, nullptr);
    ASSERT_NE(frame(), nullptr);
    EXPECT_TRUE(frame()->isVisible());
    EXPECT_EQ(frame()->windowTitle(), app->m_folderName + " - Orvella Desktop Manager");
    EXPECT_FALSE(app->m_folderName.isEmpty());
    // Without indexing: menu 161, document toolbar 131; the standard
    // shortcuts all the same.
    EXPECT_EQ(frame()->menuBar()->objectName(), "161");
    EXPECT_EQ(frame()->DocumentToolbar()->objectName(), "131");
    EXPECT_EQ(frame()->Action(hv::ID_APP_EXIT)->shortcut(), QKeySequence(QKeySequence::Quit));
    EXPECT_EQ(frame()->Action(hv::ID_DELETE)->shortcut(), QKeySequence(QKeySequence::Delete));
    EXPECT_EQ(frame()->Action(hv::ID_SELECT_ALL)->shortcut(),
              QKeySequence(QKeySequence::SelectAll));
    // The permission was never asked for: another program gets it.
    auto other = holder(1);
    EXPECT_EQ(other->line(), "RESULT 0");
    // The frame is found over the bus by its title.
    EXPECT_EQ(mb::find_window_title_part(" - Orvella Desktop Manager"), frame()->handle());
    // Import is for plain folders only.
    EXPECT_FALSE(frame()->Command(hv::ID_IMPORT));
}

TEST_F(HubviewTest, AdministrationModeOnlyWhileNobodyElseHoldsIt) {
    init_database(1);
    {
        // Another workstation holds the permission: silently no admin mode.
        auto other = holder(1);
        ASSERT_EQ(other->line(), "RESULT 0");
        ASSERT_EQ(start_app(), 1);
        EXPECT_TRUE(app->m_mayAdminister);
        EXPECT_FALSE(app->m_adminMode);
        EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
        app.reset();
        other->send_line();
    }
    ASSERT_EQ(start_app(), 1);
    EXPECT_TRUE(app->m_adminMode);
    ASSERT_NE(app->m_adminPermission, nullptr);
    {
        auto other = holder(1);
        EXPECT_NE(other->line(), "RESULT 0"); // held by this program
    }
    // Closing gives it back.
    frame()->close();
    EXPECT_TRUE(frame()->Destroyed());
    auto after = holder(1);
    EXPECT_EQ(after->line(), "RESULT 0");
}

TEST_F(HubviewTest, SecondCopyRaisesTheFirstAndEndsSilently) {
    init_database(0);
    ASSERT_EQ(start_app(), 1);
    frame()->showMinimized();
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return frame()->isMinimized(); }, 60000));
    const orvltest::RunResult r = orvltest::run({hvtest::bin_path("hubview")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return !frame()->isMinimized(); }, 120000));
}

TEST_F(HubviewTest, SecondCopyDuringTheSplashRaisesNothing) {
    init_database(0);
    // A window titled like the program but without " - ": the first copy's
    // title until its folder is shown.
    std::vector<uint32_t> got;
    mb::WindowHandle decoy = mb::register_window("Decoy", "Orvella Desktop Manager", true,
                                                 [&](uint32_t m, uint64_t, int64_t) {
                                                     got.push_back(m);
                                                     return int64_t(0);
                                                 });
    int second = -1;
    hv::testhooks::on_step([&](int step) {
        if (step == 3)
            second = orvltest::run({hvtest::bin_path("hubview")}).exit_code;
    });
    ASSERT_EQ(start_app(), 1);
    EXPECT_EQ(second, 0);
    orvl::guitest::spin(200);
    EXPECT_TRUE(got.empty());
    mb::unregister_window(decoy);
}

TEST_F(HubviewTest, ServerDownShows61345AndEnds) {
    init_database(0);
    server.reset();
    ASSERT_EQ(start_app(), 0);
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_LOGIN_FAILED});
    EXPECT_EQ(frame(), nullptr);
    EXPECT_EQ(DsaGetConnection(), nullptr);
}

TEST_F(HubviewTest, UnreadableUserRecordShowsTheClientErrorThen61346) {
    init_database(0);
    hv::testhooks::on_step([&](int step) {
        // The login ends between the login and the read of the record.
        if (step == 9) {
            EXPECT_EQ(DsaLogoutHYL(0), 0);
        }
    });
    ASSERT_EQ(start_app(), 0);
    ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0], 10102); // not logged in
    EXPECT_EQ(messages[1], hv::IDS_USER_RECORD_FAILED);
    EXPECT_EQ(frame(), nullptr);
    EXPECT_EQ(app->m_login, nullptr); // the login was given back
}

TEST_F(HubviewTest, RefusedRegistrationShows61348AndLogsOut) {
    init_database(0);
    hv::testhooks::on_step([&](int step) {
        // The login ends before the registrations are asked for.
        if (step == 14) {
            EXPECT_EQ(DsaLogoutHYL(0), 0);
        }
    });
    ASSERT_EQ(start_app(), 0);
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_REGISTER_FAILED});
    EXPECT_EQ(frame(), nullptr);
}

TEST_F(HubviewTest, FaxSetupWithoutADeviceShows61372) {
    init_database(0);
    ASSERT_EQ(start_app(), 1);
    EXPECT_TRUE(frame()->Command(hv::ID_FAX_SETUP));
    EXPECT_EQ(messages, std::vector<int>{hv::IDS_NO_DEVICE});
    // No device: no handset, the Phone button hidden and its command off.
    EXPECT_FALSE(frame()->CommandEnabled(hv::ID_PHONE));
    EXPECT_FALSE(frame()->Button(hv::ID_BTN_PHONE)->isVisibleTo(frame()));
}

TEST(HubviewClientErrors, TableOfTexts) {
    const struct {
        unsigned code;
        int string;
    } cases[] = {{1, 10103},  {2, 10109},  {3, 10101},  {4, 10108},  {5, 10110},  {7, 10104},
                 {10, 10100}, {12, 10102}, {13, 10111}, {18, 10106}, {22, 10105}, {6, 10107},
                 {8, 10107},  {9, 10107},  {11, 10107}, {14, 10107}, {17, 10107}, {0x10016, 10105}};
    for (const auto& c : cases) {
        EXPECT_EQ(hv::HvClientErrorString(c.code), c.string) << c.code;
        EXPECT_FALSE(hv::HvString(c.string).isEmpty()) << c.string;
    }
}

TEST_F(HubviewTest, FolderEventsAreKeptOnePerTypeAndRefreshThePane) {
    init_database(0);
    ASSERT_EQ(start_app(), 1);
    hv::CFolderView* tree = frame()->folderView();
    // The In Box is registered by start-up; a second registration is refused.
    ASSERT_NE(tree->Registration(2), nullptr);
    EXPECT_EQ(app->SetFolderEvents(0, app->m_folderId, 0), 0);
    // Types without a message (the Out Box) and unknown folders give 0.
    EXPECT_EQ(app->SetFolderEvents(0, NF_GetOutboxId(), 0), 0);
    EXPECT_EQ(app->SetFolderEvents(0, 0x03FFFFFF, 0), 0);
    // A plain folder: registered (Cabinet shares its slot); unregistered
    // again; a second unregister gives 0.
    uint32_t plain = 0;
    ASSERT_EQ(DocXCreateFolder("Letters", &plain), 0);
    EXPECT_EQ(tree->Registration(0), nullptr);
    EXPECT_EQ(app->SetFolderEvents(0, plain, 1), 1);
    EXPECT_NE(tree->Registration(0), nullptr);
    EXPECT_EQ(tree->Registration(9), tree->Registration(0));
    EXPECT_EQ(app->SetFolderEvents(1, plain, 0), 1);
    EXPECT_EQ(tree->Registration(0), nullptr);
    EXPECT_EQ(app->SetFolderEvents(1, plain, 0), 0);

    // Shown and registered, a document filed there by another hand reaches
    // the pane through the server's event and the poll.
    orvl::osglue::clock::ScopedScale scale(20);
    tree->SelectFolder(plain);
    EXPECT_EQ(frame()->managerView()->count(), 0);
    DsaDocHandle* h = nullptr;
    ASSERT_EQ(DsaCreateDocument(&h), 0);
    std::vector<uint8_t> white(1728 / 8 * 50, 0);
    ASSERT_EQ(DsaInitializeWriteRaster(h, 1, 1728, 50, 0, 200000, 200000), 0);
    ASSERT_EQ(DsaWritePageData(h, white.data(), uint32_t(white.size())), 0);
    ASSERT_EQ(DsaEndPage(h), 0);
    DsaDocumentRecord rec{};
    strcpy(rec.name, "Arrived");
    ASSERT_EQ(DsaCatalogDocument(h, plain, &rec, nullptr), 0);
    EXPECT_TRUE(
        orvl::guitest::wait_until([&] { return frame()->managerView()->count() == 1; }, 120000));
}

TEST_F(HubviewTest, AboutShowsTheVersionLinesAndTheClockRuns) {
    init_database(0);
    WrtProfileString("Common", "Version", "5.2");
    WrtProfileString("Common", "Release Info", "Release");
    WrtProfileString("Common", "Software Base", "B");
    WrtProfileString("Common", "Build Version", "17");
    WrtProfileString("Common", "Model Key", std::string(40, 'M').c_str());
    ASSERT_EQ(start_app(), 1);
    QString caption, version, release;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == "100") {
                caption = d->windowTitle();
                version = d->findChild<QLabel*>("1062")->text();
                release = d->findChild<QLabel*>("1081")->text();
                d->accept();
            }
    });
    EXPECT_TRUE(frame()->Command(hv::ID_APP_ABOUT));
    EXPECT_EQ(caption, "About Orvella Desktop Manager");
    EXPECT_EQ(version, "5.2");
    // Each value at most 30 characters.
    EXPECT_EQ(release, "Release B17 " + QString(30, 'M') + " LX");
    auto* date = frame()->statusBar()->findChild<QLabel*>("125");
    auto* time = frame()->statusBar()->findChild<QLabel*>("127");
    ASSERT_TRUE(date && time);
    EXPECT_FALSE(date->text().isEmpty());
    EXPECT_FALSE(time->text().isEmpty());
}

// A logout ends the session's programs with SIGTERM (or SIGHUP): the
// program closes as its Exit does and ends with 0.
TEST_F(HubviewTest, ASessionEndClosesTheProgramCleanly) {
    init_database(0);
    for (int sig : {SIGTERM, SIGHUP}) {
        DeleteProfileKey("Window Placement/Manager", "Rect");
        QProcess program;
        program.start(QString::fromStdString(hvtest::bin_path("hubview")), {});
        ASSERT_TRUE(program.waitForStarted(30000));
        ASSERT_TRUE(orvl::guitest::wait_until(
            [] { return mb::find_window_title_part(" - Orvella Desktop Manager") != 0; }, 60000))
            << program.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(pid_t(program.processId()), sig), 0);
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << sig;
        EXPECT_EQ(program.exitCode(), 0) << sig;
        // The closing saved the placement and left the bus.
        char rect[64] = {};
        EXPECT_GT(ReadProfileStr("Window Placement/Manager", "Rect", rect, sizeof rect, ""), 0)
            << sig;
        EXPECT_EQ(mb::find_window_title_part(" - Orvella Desktop Manager"), 0u) << sig;
    }
}
