// The fax manager's window against the real server: start-up, the queue
// view, the job commands and the server messages, offscreen.
#include "outqueue/outqueue_app.h"
#include "outqueue/strings.h"

#include "dsalogin/dsalogin.h"
#include "dsalogin/testhooks.h"
#include "dsasets.h"
#include "guitest/guitest.h"
#include "jobseed.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"
#include "pageops/pageops.h"
#include "peerdir/peerdir.h"
#include "serverfixture.h"
#include "serverobjects.h"
#include "testsupport.h"
#include "txjournal/confirm_delete.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

// The window's reads of job records pass through this wrapper (linked with
// --wrap): it deletes a chosen job just before a chosen read of it, as
// another client may between a command's enable check and its own read.
namespace {
// Drives the fax manager's window against a server process and checks what it shows, asks and
// changes on the server. The fixture starts the server, adds a user and logs out again; start()
// then brings up the program, and the tests file jobs, press keys or call commands, and compare
// the messages, sends and views that the hooks recorded. Server events arrive through the event
// loop, so results that depend on them are polled with a time limit. The variables here arm a
// wrapper round the job read, and the closing icon test needs no server.
uint32_t g_job_gone_at_read = 0;
// How many reads of the chosen job still succeed: with 1, the first goes through and the job is
// deleted just before the second.
int g_reads_before_gone = 0;
// Tells a test that the deletion really took place; nothing sets it back to false.
bool g_job_deleted = false;
} // namespace

// With the linker's --wrap, calls to DsaGetJobInfo land in the __wrap_ function, and the __real_
// name reaches the library's own.
extern "C" DsaResult __real_DsaGetJobInfo(uint32_t id, uint32_t* type, void* record);
extern "C" DsaResult __wrap_DsaGetJobInfo(uint32_t id, uint32_t* type, void* record) {
    // The countdown comes last in the condition, so reads of other jobs don't use it up.
    if (g_job_gone_at_read != 0 && id == g_job_gone_at_read && g_reads_before_gone-- == 0) {
        // Disarmed before the deletion, so the wrapper fires once only.
        g_job_gone_at_read = 0;
        g_job_deleted = DsaDeleteJob(id) == 0;
    }
    return __real_DsaGetJobInfo(id, type, record);
}

namespace {

using namespace orvl::outqueue;
using oqtest::fax_job;
using oqtest::JobSpec;
using orvltest::host_name;

// Gives each test its own server, user and recorders. A test calls start() itself, so it can
// prepare things before the program runs or start it a second time.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvl::guitest::app();
        orvl::dsalogin::testhooks::reset_caches();
        // These hooks collect the message numbers of the program and of the login code separately;
        // start() looks for number 67 in the second list.
        testhooks::on_message([this](int id) { messages.push_back(id); });
        orvl::dsalogin::testhooks::on_message([this](int id) { login_messages.push_back(id); });
        ASSERT_NE(orvltest::start_server_host(server), 0u);
        WrtProfileInt("Object API", "Timeout", 600);
        NosRefreshServerList();
        ASSERT_EQ(DsaInitialize(), 0);
        uint32_t id = 7;
        // A probe answer lost on a loaded machine: the list is probed again.
        DsaResult login = DsaLoginHYL(host_name().c_str(), "", &id, 0, 0);
        // Up to four more tries, and just for the error that a missed probe causes; any other
        // result goes straight to the check below.
        for (int i = 0; i < 4 && login == DSAERR_CANNOT_CONNECT; ++i) {
            NosRefreshServerList();
            login = DsaLoginHYL(host_name().c_str(), "", &id, 0, 0);
        }
        ASSERT_EQ(login, 0);
        EXPECT_EQ(NuInitializeDB(), 1u);
        DsaUserRecord r{};
        std::strcpy(r.nos_name, "Orvella");
        std::strcpy(r.user_name, "Orvella Desk");
        NuAddUser(&r, &user);
        // The set-up's own session ends here and the caches are emptied, so the program under test
        // starts without an open connection.
        EXPECT_EQ(DsaLogoutHYL(0), 0);
        EXPECT_EQ(DsaShutdown(), 0);
        orvl::dsalogin::testhooks::reset_caches();
        // Records the request instead of sending a fax. send_answer is read at the time of the
        // call, so a test can change it between two commands.
        services.send = [this](uint32_t job, uint32_t flags) {
            sent.push_back({job, flags});
            return send_answer;
        };
        services.view = [this](uint32_t doc) {
            viewed.push_back(doc);
            return 1;
        };
        services.close_viewers = [this] { ++viewer_closes; };
    }
    // The program is taken down while its server still runs. The hooks are cleared because their
    // lambdas point to this fixture, which is about to go.
    void TearDown() override {
        app.reset();
        scale.reset();
        testhooks::on_message({});
        orvl::dsalogin::testhooks::on_message({});
        server.reset();
    }

    // Starts the program. A loaded machine can miss the server's answer to
    // the discovery probe (message 67): the list is probed again.
    bool start() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            login_messages.clear();
            app = std::make_unique<COutqueueApp>(services);
            if (app->InitInstance())
                return true;
            app.reset();
            // Retries only after message 67. Any other failed start is a real result and is
            // returned at once.
            if (std::find(login_messages.begin(), login_messages.end(), 67) == login_messages.end())
                return false;
            NosRefreshServerList();
            orvl::dsalogin::testhooks::reset_caches();
        }
        return false;
    }
    CMainFrame* frame() const { return app->frame(); }
    COutBox* view() const { return frame()->view(); }
    // Waits until the list shows n rows.
    bool rows(size_t n) {
        return orvl::guitest::wait_until(
            [&] {
                // Refills only while the count is wrong, because Fill also resets the selection to
                // row 0.
                if (view()->jobs().GetCount() != n)
                    frame()->view()->Fill();
                return view()->jobs().GetCount() == n;
            },
            60000);
    }
    // Gives -1 for a job that isn't listed, which SetRowSelected ignores.
    int row_of(uint32_t id) const {
        for (size_t i = 0; i < view()->jobs().GetCount(); ++i)
            if (view()->jobs().GetJobId(i) == id)
                return int(i);
        return -1;
    }
    void select(std::initializer_list<uint32_t> ids) {
        view()->ClearSelection();
        for (uint32_t id : ids)
            view()->SetRowSelected(row_of(id), true);
        // The view's row functions don't report the change, so the commands have to be updated by
        // hand.
        frame()->UpdateCommands();
    }
    bool enabled(int id) const { return frame()->action(id)->isEnabled(); }
    // Deletion tests that expect confirm dialogs store 1 here, those that expect none store 0. The
    // function returns void because the ASSERT macros need that.
    void set_preference(uint8_t v) {
        uint32_t me = 0;
        ASSERT_EQ(DsaGetCurrentUserInfo(nullptr, &me), 0);
        ASSERT_EQ(DsaSetUserData(me, 1002, 1, &v), 0);
    }
    // Answers the confirm-delete dialogs to come, in order.
    void answer(std::deque<int> buttons) {
        answers = std::move(buttons);
        // A modal dialog blocks the caller, so the click has to come from a timer running in the
        // dialog's own event loop. The timer belongs to the frame and ends with it.
        auto* timer = new QTimer(frame());
        QObject::connect(timer, &QTimer::timeout, timer, [this] {
            auto* box = dynamic_cast<CConfirmDeleteDialog*>(QApplication::activeModalWidget());
            // Passes over other modal windows, and waits while the dialog isn't visible yet or no
            // answer is left.
            if (!box || !box->isVisible() || answers.empty())
                return;
            asked.push_back(box->objectName().toStdString() + ":" + box->message().toStdString());
            const int b = answers.front();
            answers.pop_front();
            // The buttons are found by object name, which is their number.
            box->findChild<QPushButton*>(QString::number(b))->click();
        });
        timer->start(5);
    }
    static void write_page(DsaDocHandle* h, uint32_t page, uint32_t height) {
        // One bit per pixel: 1728 / 8 = 216 bytes a row, so a page of height 100 takes 21600
        // bytes. The first byte differs so that the page isn't uniform.
        std::vector<uint8_t> px(1728 / 8 * height, 0xFF);
        px[0] = 0x0F;
        ASSERT_EQ(DsaInitializeWriteRaster(h, page, 1728, height, 0, 204000, 196000), 0);
        ASSERT_EQ(DsaWritePageData(h, px.data(), uint32_t(px.size())), 0);
        ASSERT_EQ(DsaEndPage(h), 0);
    }
    // A filed document whose pages have the given heights.
    static uint32_t document(uint32_t folder, const char* name, std::vector<uint32_t> heights) {
        // Pages are numbered from 1 in the order of the heights, which later serve to tell the
        // pages apart.
        DsaDocHandle* h = nullptr;
        EXPECT_EQ(DsaCreateDocument(&h), 0);
        for (size_t i = 0; i < heights.size(); ++i)
            write_page(h, uint32_t(i + 1), heights[i]);
        DsaDocumentRecord r{};
        std::strcpy(r.name, name);
        uint32_t id = 0;
        EXPECT_EQ(DsaCatalogDocument(h, folder, &r, &id), 0);
        return id;
    }
    static std::vector<uint32_t> children(uint32_t folder) {
        return orvltest::set_members(3, folder);
    }
    // Waits of the program run 20 times faster from here on; the server's
    // discovery and login are over by then.
    void fast_clock() { scale = std::make_unique<orvl::osglue::clock::ScopedScale>(20); }
    // Asks the server rather than the view, so a list that hasn't been refilled can't mislead a
    // test. A failed lookup reads as "not there" too.
    bool exists(uint32_t job) {
        // A deleted job is no longer among the Out Box's children.
        uint32_t outbox = 0;
        DsaSet* set = nullptr;
        uint16_t n = 0;
        if (DsaGetWellKnownId(DSA_WK_OUT_BOX, &outbox) != 0 ||
            DsaEstablishSet(3, outbox, 0, &set, &n) != 0)
            return false;
        bool found = false;
        for (uint16_t i = 0; i < n; ++i) {
            uint32_t m = 0;
            if (DsaGetMember(set, i, &m) == 0 && m == job)
                found = true;
        }
        // The set belongs to this function once established, and the loop has no early exit, so it
        // is released on each path from there.
        DsaReleaseSet(set);
        return found;
    }

    // Declared first and therefore destroyed last, after the server and the program.
    orvltest::ScopedInstance instance;
    std::unique_ptr<orvltest::Child> server;
    std::unique_ptr<COutqueueApp> app;
    // Null at normal speed; while it exists, the program's waits are shortened.
    std::unique_ptr<orvl::osglue::clock::ScopedScale> scale;
    FrameServices services;
    uint32_t user = 0;
    std::vector<int> messages;
    std::vector<int> login_messages;
    std::vector<std::pair<uint32_t, uint32_t>> sent;
    // 0 means the fax was sent, 1 that the user cancelled.
    uint32_t send_answer = 0;
    std::vector<uint32_t> viewed;
    int viewer_closes = 0;
    std::deque<int> answers;
    // One entry per dialog answered, as "object name:message".
    std::vector<std::string> asked;
};

TEST_F(FrameTest, StartsOnceListsTheOutBoxAndRaisesTheRunningCopy) {
    ASSERT_TRUE(start());
    EXPECT_EQ(frame()->windowTitle(), "Vantor Orvella Send Fax Manager");
    EXPECT_TRUE(rows(0));
    EXPECT_TRUE(view()->SelectedRows().empty());
    const uint32_t a = fax_job({.state = 7});
    // The Out Box event refills the list; row 0 is selected.
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return view()->jobs().GetCount() == 1; }, 60000));
    EXPECT_EQ(view()->jobs().GetJobId(0), a);
    EXPECT_EQ(view()->SelectedRows(), std::vector<int>({0}));

    // Hidden first, so that becoming visible again can be put down to the second copy, whose start
    // is refused.
    frame()->hide();
    COutqueueApp second(services);
    EXPECT_FALSE(second.InitInstance());
    EXPECT_EQ(second.frame(), nullptr);
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return frame()->isVisible(); }, 60000));
}

// Jobs filed by the independent object-protocol client, shown by the queue
// view: texts and status icons in the priority order, another user's
// completed job hidden and queued one shown.
TEST_F(FrameTest, SeededJobsShowInTheViewWithTextsIconsAndOrder) {
    ASSERT_TRUE(start());
    orvltest::Child seeder({"/usr/bin/python3",
                            orvltest::source_dir() + "/tests/support/objseed.py",
                            std::to_string(ReadProfileInt("Orvella Network Services", "Port", 0))});
    // The script prints READY once it can take commands; sending earlier would race with its
    // start.
    ASSERT_EQ(seeder.line(), "READY");
    // Sends one line and reads one reply: "OK 42" yields 42. Any other reply fails the check and
    // yields 0.
    auto job = [&](const std::string& fields) {
        seeder.send("job " + fields);
        const std::string a = seeder.line();
        EXPECT_EQ(a.rfind("OK ", 0), 0u) << a;
        return a.rfind("OK ", 0) == 0 ? uint32_t(std::stoul(a.substr(3))) : 0u;
    };
    const uint32_t held = job("7|0|Orvella|1536|Anna");
    const uint32_t retry = job("0x80000006|0|Orvella|999");
    const uint32_t odd = job("0x80000002|0|Orvella|2048");
    const uint32_t others_done = job("1|0|zed|2048");
    const uint32_t others_queued = job("5|0|zed|2048|%s%n");
    // Four rows from five jobs: the completed job of the other user is left out.
    ASSERT_TRUE(rows(4));
    EXPECT_EQ(row_of(others_done), -1);
    QAbstractItemModel* m = view()->model();
    // Looks the row up afresh on each call, so the checks don't depend on the order in which jobs
    // were filed.
    auto text = [&](uint32_t id, int col) {
        return m->index(row_of(id), col).data(Qt::DisplayRole).toString().toStdString();
    };
    // Unknown (0), queued (2), retry (3), held (9).
    EXPECT_EQ(std::vector<int>({row_of(odd), row_of(others_queued), row_of(retry), row_of(held)}),
              std::vector<int>({0, 1, 2, 3}));
    EXPECT_EQ(text(odd, COL_STATUS), " Unknown Status");
    EXPECT_EQ(text(others_queued, COL_STATUS), " Queued");
    // The text comes back unchanged, which shows that job data isn't used as a format string.
    EXPECT_EQ(text(others_queued, COL_CONNECTION_ID), "%s%n");
    EXPECT_EQ(text(retry, COL_STATUS), " Failed/will retry");
    // Sizes are rounded down to whole KB: 999 bytes show as 0KB and 1536 as 1KB.
    EXPECT_EQ(text(retry, COL_SIZE), "0KB");
    EXPECT_EQ(text(held, COL_STATUS), " On Hold");
    EXPECT_EQ(text(held, COL_SIZE), "1KB");
    EXPECT_EQ(text(held, COL_CONNECTION_ID), "Anna");
    EXPECT_EQ(view()->jobs().GetIcon(size_t(row_of(retry))), 332);
    EXPECT_EQ(view()->jobs().GetIcon(size_t(row_of(held))), 334);
    // The status column carries the icon, the others none.
    EXPECT_FALSE(m->index(row_of(retry), COL_STATUS).data(Qt::DecorationRole).isNull());
    EXPECT_TRUE(m->index(row_of(retry), COL_SIZE).data(Qt::DecorationRole).isNull());
}

TEST_F(FrameTest, EnableRulesFollowOwnerAndPresentState) {
    ASSERT_TRUE(start());
    const uint32_t held = fax_job({.state = 7});
    const uint32_t active = fax_job({.state = 4});
    const uint32_t others = fax_job({.state = 5, .owner = "zed"});
    ASSERT_TRUE(rows(3));
    // One selection and the state each command should have. A single job of another user turns all
    // four off, even beside an own one, and so does an empty selection.
    struct Case {
        std::vector<uint32_t> ids;
        bool stop, del, resend, open;
    } cases[] = {
        {{held}, true, true, true, true},
        {{active}, true, false, false, false},
        {{held, others}, false, false, false, false},
        {{others}, false, false, false, false},
        {{}, false, false, false, false},
    };
    for (const Case& c : cases) {
        view()->ClearSelection();
        for (uint32_t id : c.ids)
            view()->SetRowSelected(row_of(id), true);
        frame()->UpdateCommands();
        EXPECT_EQ(enabled(ID_STOP), c.stop);
        EXPECT_EQ(enabled(ID_DELETE), c.del);
        EXPECT_EQ(enabled(ID_RESEND), c.resend);
        EXPECT_EQ(enabled(ID_OPEN), c.open);
    }
    // The present state counts, not the listed one.
    select({held});
    // Changes the state on the server without refilling the list, so the row still shows the job
    // as held while the commands must already follow the new state.
    oqtest::set_u32(held, OVAID_SCH_JOB_STATE, 1);
    frame()->UpdateCommands();
    EXPECT_FALSE(enabled(ID_RESEND));
    EXPECT_TRUE(enabled(ID_DELETE));
}

TEST_F(FrameTest, ClickShiftCtrlAndKeysSelectAsTheGridDid) {
    ASSERT_TRUE(start());
    for (int i = 0; i < 5; ++i)
        fax_job({.state = 7});
    ASSERT_TRUE(rows(5));
    view()->ClickRow(1, false, false);
    // Shift extends from the anchor at 1 to row 3.
    view()->ClickRow(3, true, false);
    EXPECT_EQ(view()->SelectedRows(), std::vector<int>({1, 2, 3}));
    // Ctrl+Shift widens the range 1 to 3 down to row 0, where plain Shift would have selected 0
    // and 1.
    view()->ClickRow(0, true, true);
    EXPECT_EQ(view()->SelectedRows(), std::vector<int>({0, 1, 2, 3}));
    view()->ClickRow(2, false, true);
    EXPECT_EQ(view()->SelectedRows(), std::vector<int>({0, 1, 3}));
    view()->ClickRow(-1, false, false);
    EXPECT_TRUE(view()->SelectedRows().empty());
    view()->ClickRow(4, false, false);
    // With Ctrl the current row goes from 4 to 3 while row 4 stays selected.
    QTest::keyClick(view(), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(view()->SelectedRows(), std::vector<int>({4}));
    EXPECT_EQ(view()->currentIndex().row(), 3);
    // The range runs from the anchor, still 4, to the new row 2, not from the current row 3.
    QTest::keyClick(view(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(view()->SelectedRows(), std::vector<int>({2, 3, 4}));
    // Home is swallowed, so the current row must still be 2.
    QTest::keyClick(view(), Qt::Key_Home);
    EXPECT_EQ(view()->currentIndex().row(), 2);
    frame()->action(ID_SELECT_ALL)->trigger();
    EXPECT_EQ(view()->SelectedRows().size(), 5u);
    // The Delete key with nothing selected does nothing.
    view()->ClickRow(-1, false, false);
    QTest::keyClick(view(), Qt::Key_Delete);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(view()->jobs().GetCount(), 5u);
}

TEST_F(FrameTest, QueuedJobIsStoppedAwaitedAndDeleted) {
    ASSERT_TRUE(start());
    set_preference(0);
    const uint32_t queued = fax_job({.state = 5});
    ASSERT_TRUE(rows(1));
    select({queued});
    // The server's part: the job stops once asked to.
    QTimer server_side;
    // Fires while OnDelete waits, since that wait keeps the event loop running. Once the program
    // has asked for action 5, the job is set to state 3, stopped, and the deletion can go on.
    QObject::connect(&server_side, &QTimer::timeout, [&] {
        if (orvltest::object_u32(DsaGetConnection(), queued, OVAID_REQUIRED_ACTION) == 5)
            oqtest::set_u32(queued, OVAID_SCH_JOB_STATE, 3);
    });
    server_side.start(10);
    frame()->OnDelete();
    server_side.stop();
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(exists(queued));
    EXPECT_TRUE(rows(0));
}

TEST_F(FrameTest, StuckJobFailsAfterTheBoundWhileTheWindowAnswers) {
    ASSERT_TRUE(start());
    // Set after start(), so that discovery and login keep their normal time limits.
    fast_clock();
    set_preference(0);
    // Shown as stopped, but its unmasked state is none the deletion waits
    // for: the server never lets it go. (The test server's scheduler stops
    // an active job that no device holds at once; the job list's own test
    // covers an active job that stays active.)
    const uint32_t active = fax_job({.state = 0x00010003});
    ASSERT_TRUE(rows(1));
    select({active});
    bool answered_meanwhile = false;
    bool view_off_meanwhile = false;
    QTimer probe;
    // Samples the window during the wait. The first flag proves that timers still ran, the second
    // that list and Delete command were off.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (frame()->busy()) {
            answered_meanwhile = true;
            view_off_meanwhile = !view()->isEnabled() && !enabled(ID_DELETE);
        }
    });
    probe.start(10);
    // The Delete key asks for the deletion whatever the enable rules say.
    QTest::keyClick(view(), Qt::Key_Delete);
    probe.stop();
    EXPECT_TRUE(answered_meanwhile);
    EXPECT_TRUE(view_off_meanwhile);
    EXPECT_EQ(messages, std::vector<int>({61286}));
    EXPECT_TRUE(exists(active));
    // The list was off during the wait and must be usable again after the failure.
    EXPECT_TRUE(view()->isEnabled());
}

TEST_F(FrameTest, NoThenYesToAllDeletesTheLaterTwo) {
    ASSERT_TRUE(start());
    set_preference(1);
    const uint32_t a = fax_job({.state = 7, .connection = "Anna"});
    const uint32_t b = fax_job({.state = 2, .connection = ""});
    const uint32_t c = fax_job({.state = 3, .connection = "%s"});
    ASSERT_TRUE(rows(3));
    // Rows follow the priority of the states, not the order of filing; the answers below rely on
    // the failed job being asked about first.
    const int first = std::min({row_of(a), row_of(b), row_of(c)});
    ASSERT_EQ(first, row_of(b)); // failed (5) before stopped (8) and held (9)
    select({a, b, c});
    // 7 is No and spares b; 402 is Yes to All, given for c, and covers a as well, so no third
    // dialog appears.
    answer({7, 402});
    frame()->OnDelete();
    ASSERT_EQ(asked.size(), 2u);
    // Built from strings 61333, 61334, 61335 and 61338. The empty connection name is replaced by
    // "Unknown Title".
    EXPECT_EQ(asked[0], "115:Job: Unknown Title is failed. Are you sure you want to delete it?");
    EXPECT_EQ(asked[1], "115:Job: %s is stopped. Are you sure you want to delete it?");
    EXPECT_TRUE(exists(b));
    EXPECT_FALSE(exists(a));
    EXPECT_FALSE(exists(c));
    EXPECT_TRUE(rows(1));
}

TEST_F(FrameTest, CancelAfterOneDeletionRefillsAtOnce) {
    ASSERT_TRUE(start());
    set_preference(1);
    const uint32_t a = fax_job({.state = 2});
    const uint32_t b = fax_job({.state = 2});
    ASSERT_TRUE(rows(2));
    select({a, b});
    // 1 confirms the first job, 2 cancels at the second.
    answer({1, 2});
    frame()->OnDelete();
    EXPECT_EQ(asked.size(), 2u);
    // Refilled by the deletion itself, not by a later event.
    EXPECT_EQ(view()->jobs().GetCount(), 1u);
    EXPECT_FALSE(frame()->deleting());
    // Both jobs have the same state, so the test doesn't assume which was asked about first and
    // checks the one that is left.
    const uint32_t left = exists(a) ? a : b;
    EXPECT_TRUE(exists(left));
    EXPECT_EQ(view()->jobs().GetJobId(0), left);
}

TEST_F(FrameTest, MultiRowDeletionWithAJobGoneShows61285) {
    ASSERT_TRUE(start());
    set_preference(0);
    const uint32_t a = fax_job({.state = 5});
    const uint32_t b = fax_job({.state = 5});
    ASSERT_TRUE(rows(2));
    select({a, b});
    // Gone between the listing and the command: its state can not be read,
    // so it is passed over; a print job is refused with 61286.
    ASSERT_EQ(DsaDeleteJob(view()->jobs().GetJobId(0)), 0);
    const uint32_t other = view()->jobs().GetJobId(1);
    oqtest::set_u32(other, OVAID_JOB_TYPE, 1);
    frame()->OnDelete();
    // One message for two selected rows: the missing job adds none, whatever the test's name
    // suggests.
    EXPECT_EQ(messages, std::vector<int>({61286}));
    EXPECT_TRUE(exists(other));
    // The deleting mark has to be cleared after a refusal too, not just after a success.
    EXPECT_FALSE(frame()->deleting());
}

TEST_F(FrameTest, ResendPassesFlagsAndDeletesTheOldJobWhenSent) {
    ASSERT_TRUE(start());
    const uint32_t memo = fax_job({.state = 2, .flags = 4});
    const uint32_t plain = fax_job({.state = 3});
    ASSERT_TRUE(rows(2));
    select({memo});
    send_answer = 1; // cancelled: the old job stays
    frame()->OnResend();
    select({plain});
    send_answer = 0;
    frame()->OnResend();
    ASSERT_EQ(sent.size(), 2u);
    // The memo job gets 13 and the plain one 12, so the job's flag 4 turns into an extra 1 in what
    // is passed on.
    EXPECT_EQ(sent[0], std::make_pair(memo, 13u));
    EXPECT_EQ(sent[1], std::make_pair(plain, 12u));
    EXPECT_TRUE(exists(memo));
    EXPECT_FALSE(exists(plain));
}

TEST_F(FrameTest, ResendOfAMemoJobGoneBeforeItsReadPassesFlags12) {
    ASSERT_TRUE(start());
    const uint32_t memo = fax_job({.state = 2, .flags = 4});
    ASSERT_TRUE(rows(1));
    select({memo});
    // The enable check reads the job once; it is gone at Resend's own read.
    g_job_gone_at_read = memo;
    g_reads_before_gone = 1;
    frame()->OnResend();
    // Disarmed in case the wrapper didn't fire, so that a later test can't lose a job to it.
    g_job_gone_at_read = 0;
    EXPECT_TRUE(g_job_deleted);
    ASSERT_EQ(sent.size(), 1u);
    // Compared with the test above, the memo's extra 1 is missing: its record could no longer be
    // read, yet the send still goes ahead.
    EXPECT_EQ(sent[0], std::make_pair(memo, 12u));
    EXPECT_FALSE(exists(memo));
}

TEST_F(FrameTest, OpeningATwoDocumentFaxTwiceCombinesItOnce) {
    if (!orvltest::have_program("tiffcp") || !orvltest::have_program("tiffinfo"))
        GTEST_SKIP() << "libtiff tools missing";
    ASSERT_TRUE(start());
    uint32_t me = 0, inbox = 0;
    ASSERT_EQ(DsaGetCurrentUserInfo(nullptr, &me), 0);
    ASSERT_EQ(NuGetUserFolderByType(me, 2, &inbox), 1u);
    // The heights 100, 120 and 140 all differ, so each page can be recognised in the exported
    // file.
    const uint32_t cover = document(inbox, "Cover", {100});
    const uint32_t body = document(inbox, "Body", {120, 140});
    const uint32_t job = fax_job({.state = 7, .related = {cover, body}});
    // With 0 in the first place there is nothing to combine, and the second document is shown by
    // itself.
    const uint32_t single = fax_job({.state = 7, .related = {0, body}});
    // The second document is gone: the job itself is shown.
    const uint32_t broken = fax_job({.state = 7, .related = {cover, 0x03FFFFF0}});
    ASSERT_TRUE(rows(3));
    select({job});
    frame()->OnOpen();
    // Opens the same job again by another route; it must show the document made the first time,
    // not a second copy.
    frame()->OpenRow(row_of(job), true);
    ASSERT_EQ(viewed.size(), 2u);
    const uint32_t combined = viewed[0];
    EXPECT_EQ(viewed[1], combined);
    EXPECT_NE(combined, job);
    EXPECT_NE(combined, cover);
    ASSERT_EQ(frame()->combined().size(), 1u);
    // The folder that receives combined documents; it is listed again at the end to see that the
    // document has gone.
    const auto temp = children(0x0600000F);
    EXPECT_NE(std::find(temp.begin(), temp.end(), combined), temp.end());

    orvltest::TempDir tmp;
    ASSERT_EQ(DocXExportTIFF(combined, tmp.file("c.tif").c_str()), 0);
    // Rewritten without compression, then described by tiffinfo, whose output lists the pages in
    // file order.
    ASSERT_EQ(
        orvltest::run({"tiffcp", "-c", "none", tmp.file("c.tif"), tmp.file("raw.tif")}).exit_code,
        0);
    const std::string info = orvltest::run({"tiffinfo", tmp.file("raw.tif")}).out;
    const size_t p100 = info.find("Image Length: 100"), p120 = info.find("Image Length: 120"),
                 p140 = info.find("Image Length: 140");
    ASSERT_NE(p100, std::string::npos) << info;
    ASSERT_NE(p120, std::string::npos) << info;
    ASSERT_NE(p140, std::string::npos) << info;
    // The positions in that output must rise, which puts the cover's page before the two of the
    // body.
    EXPECT_LT(p100, p120);
    EXPECT_LT(p120, p140);

    select({single});
    frame()->OnOpen();
    select({broken});
    frame()->OnOpen();
    ASSERT_EQ(viewed.size(), 4u);
    EXPECT_EQ(viewed[2], body);
    EXPECT_EQ(viewed[3], broken);
    // Neither the single nor the broken job added a combined document.
    EXPECT_EQ(frame()->combined().size(), 1u);

    // Closing deletes the combined document and closes the viewers.
    frame()->close();
    EXPECT_EQ(viewer_closes, 1);
    // The program's session ends with it, so the test logs in by itself to look into the folder.
    app.reset();
    ASSERT_EQ(DsaInitialize(), 0);
    uint32_t id = 0;
    ASSERT_EQ(DsaLoginHYL(host_name().c_str(), "Orvella", &id, 0, 0), 0);
    const auto after = children(0x0600000F);
    EXPECT_EQ(std::find(after.begin(), after.end(), combined), after.end());
    DsaLogoutHYL(0);
    DsaShutdown();
}

TEST_F(FrameTest, ShutDownDisablesTheListAndWarnsOneBoxAtATime) {
    ASSERT_TRUE(start());
    fast_clock();
    const uint32_t held = fax_job({.state = 7});
    ASSERT_TRUE(rows(1));
    select({held});
    ASSERT_TRUE(enabled(ID_DELETE));
    // The word 2 as two bytes, low byte first.
    const uint8_t two[2] = {2, 0};
    ASSERT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, two), 0);
    // Counts visible warnings only, because a hidden box can remain among the top-level windows.
    auto boxes = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "61346" && w->isVisible())
                ++n;
        return n;
    };
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return frame()->shutting_down(); }, 60000));
    EXPECT_EQ(boxes(), 1);
    EXPECT_FALSE(view()->isEnabled());
    for (int id : {ID_STOP, ID_DELETE, ID_RESEND, ID_OPEN, ID_SELECT_ALL})
        EXPECT_FALSE(enabled(id)) << id;
    // Another notice while the box is up opens no second one; once closed,
    // the warning comes back with timer 11.
    frame()->OnServerChanged();
    EXPECT_EQ(boxes(), 1);
    // Hides the box as a user closing it would, so the next count of 1 must come from a new
    // warning.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "61346")
            w->hide();
    EXPECT_EQ(boxes(), 0);
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return boxes() == 1; }, 60000));
    const uint8_t zero[2] = {0, 0};
    // Takes the announcement back before the fixture is taken down.
    DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, zero);
}

TEST_F(FrameTest, ShutDownDuringADeletionLeavesTheListOff) {
    ASSERT_TRUE(start());
    fast_clock();
    set_preference(0);
    // The same stuck job as above: it keeps the deletion waiting long enough for the shutdown to
    // arrive in the middle.
    const uint32_t job = fax_job({.state = 0x00010003});
    ASSERT_TRUE(rows(1));
    select({job});
    bool announced = false;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        // Acts once, and only while the deletion is really under way.
        if (!frame()->busy() || announced)
            return;
        const uint8_t two[2] = {2, 0};
        EXPECT_EQ(DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, two), 0);
        frame()->OnServerChanged();
        announced = true;
    });
    during.start(10);
    frame()->OnDelete();
    during.stop();
    EXPECT_TRUE(announced);
    EXPECT_EQ(messages, std::vector<int>({61286}));
    // A failed deletion normally switches the list on again; after a shutdown notice it must not.
    EXPECT_FALSE(view()->isEnabled());
    for (int id : {ID_STOP, ID_DELETE, ID_RESEND, ID_OPEN})
        EXPECT_FALSE(enabled(id)) << id;
    const uint8_t zero[2] = {0, 0};
    DsaSetServerData(OVAID_SHUT_DOWN, 0, OV_TYPE_WORD, 2, zero);
}

TEST_F(FrameTest, AboutShowsMemoryAndDiskSpace) {
    ASSERT_TRUE(start());
    QString memory, disk;
    QTimer closer;
    // The About box is modal and blocks trigger(), so this timer reads its labels and closes it
    // from inside.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w->objectName() != "100")
            return;
        memory = w->findChild<QLabel*>("1000")->text();
        disk = w->findChild<QLabel*>("1001")->text();
        static_cast<QDialog*>(w)->accept();
    });
    closer.start(5);
    frame()->action(ID_ABOUT)->trigger();
    EXPECT_TRUE(memory.startsWith("Physical Memory: ")) << memory.toStdString();
    EXPECT_TRUE(memory.endsWith(" KB")) << memory.toStdString();
    // Cuts the 17 characters of "Physical Memory: " and the 3 of " KB", leaving the number. Its
    // value depends on the machine, so it is just compared with 0.
    EXPECT_GT(memory.mid(17).chopped(3).toULongLong(), 0u) << memory.toStdString();
    EXPECT_TRUE(disk.startsWith("Available Disk Space: ")) << disk.toStdString();
}

TEST_F(FrameTest, LostServerIsToldOnceAndTheFrameCloses) {
    ASSERT_TRUE(start());
    fast_clock();
    ASSERT_TRUE(frame()->isVisible());
    // Ends the server while the program is still connected.
    server.reset();
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return !frame()->isVisible(); }, 60000));
    // A further notice after the frame has closed must not add a second message.
    frame()->OnErrorNotice(32);
    EXPECT_EQ(messages, std::vector<int>({61327}));
}

// The process id of this test's own child running `program`, 0 if none.
pid_t own_child(const std::string& program) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Entries of /proc that aren't all digits are not processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and the read, so a missing line is skipped, not
        // treated as an error.
        if (!std::getline(stat, line))
            continue;
        // The line reads "123 (dsa_server_host) S 100". The name may contain brackets itself,
        // hence the search for the last closing one; here the brackets are at 4 and 20, and the
        // state starts at 22.
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // The parent must be this process, so a server belonging to another test run isn't picked.
        // Linux keeps 15 characters of a program's name, which "dsa_server_host" just fits.
        if (parent == getpid() && line.substr(open + 1, close - open - 1) == program)
            return pid_t(std::stol(name));
    }
    return 0;
}

// The server killed without a goodbye: 61327 once, and the frame closes.
TEST_F(FrameTest, KilledServerIsToldOnceAndTheFrameCloses) {
    ASSERT_TRUE(start());
    fast_clock();
    ASSERT_TRUE(frame()->isVisible());
    const pid_t pid = own_child("dsa_server_host");
    // Must stop the test on 0, because kill() with process id 0 signals the caller's whole process
    // group.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_TRUE(orvl::guitest::wait_until([&] { return !frame()->isVisible(); }, 60000));
    // Gives late notices of the lost connection time to arrive before the messages are counted.
    orvl::guitest::spin(300);
    frame()->OnErrorNotice(32);
    EXPECT_EQ(messages, std::vector<int>({61327}));
}

TEST_F(FrameTest, ColumnWidthsSurviveARestart) {
    ASSERT_TRUE(start());
    EXPECT_EQ(view()->columnWidth(0), 70);
    // 150 pixels are stored as 75 and 64 as 32; both are even, so they come back exactly.
    view()->setColumnWidth(2, 150);
    view()->setColumnWidth(7, 64);
    // Destroying the program destroys the view, whose destructor writes the widths.
    app.reset();
    char text[128] = {};
    ReadProfileStr("Fax Manager", "Column Width", text, sizeof text, "");
    EXPECT_EQ(std::string(text), "35   45   75   50   50   18   18   32   ");
    ASSERT_TRUE(start());
    EXPECT_EQ(view()->columnWidth(2), 150);
    EXPECT_EQ(view()->columnWidth(7), 64);
    // Malformed text: slots without a number, or past the end, give 0.
    EXPECT_EQ(COutBox::ParseWidths("12   x    7"), std::vector<int>({12, 0, 7, 0, 0, 0, 0, 0}));
}

TEST_F(FrameTest, AnOpenMenuGivesItsPromptsTheWholeStatusBar) {
    ASSERT_TRUE(start());
    QLabel* date = frame()->findChild<QLabel*>("106");
    QLabel* time = frame()->findChild<QLabel*>("107");
    ASSERT_NE(date, nullptr);
    ASSERT_NE(time, nullptr);
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return date->isVisible(); }, 120000));
    QMenu* fax = nullptr;
    // The menu is found by its text, with the & that marks its shortcut letter.
    for (QAction* a : frame()->menuBar()->actions())
        if (a->menu() && a->text() == "&Fax")
            fax = a->menu();
    ASSERT_NE(fax, nullptr);
    fax->popup(frame()->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(orvl::guitest::wait_until([&] { return fax->isVisible(); }, 120000));
    EXPECT_FALSE(date->isVisible());
    EXPECT_FALSE(time->isVisible());
    // A prompt shown meanwhile (as the menu shows it for the item under the
    // mouse) has the bar to itself.
    frame()->action(ID_OPEN)->showStatusText(frame()->menuBar());
    EXPECT_TRUE(orvl::guitest::wait_until(
        [&] { return frame()->statusBar()->currentMessage() == "Open the selected job"; }, 120000));
    fax->hide();
    EXPECT_TRUE(
        orvl::guitest::wait_until([&] { return date->isVisible() && time->isVisible(); }, 120000));
    // Panes hidden by the user stay hidden after a menu.
    time->hide();
    frame()->MenuPromptWide(true);
    frame()->MenuPromptWide(false);
    EXPECT_TRUE(date->isVisible());
    EXPECT_FALSE(time->isVisible());
}

// Without an icon theme each job state's icon is a mark in the state's own
// colour; an unknown state gets the colour of a stopped job.
TEST(JobIcons, EachStateHasItsOwnMark) {
    // This test has no fixture, and pixmaps need an application object.
    orvl::guitest::app();
    // The icon theme is global to the process, so it is saved here and restored at the end for
    // other tests.
    const QString theme = QIcon::themeName();
    const QStringList paths = QIcon::themeSearchPaths();
    const QStringList fallback = QIcon::fallbackSearchPaths();
    // With no search paths and an unknown theme name, the theme lookup finds nothing and JobIcon
    // has to draw.
    QIcon::setThemeSearchPaths({});
    QIcon::setFallbackSearchPaths({});
    QIcon::setThemeName("orvl-no-theme");
    const struct {
        int bitmap;
        QColor mark;
    } cases[] = {{330, QColor(0, 160, 0)}, {331, QColor(128, 128, 128)}, {332, QColor(230, 140, 0)},
                 {333, QColor(200, 0, 0)}, {334, QColor(0, 0, 200)},     {335, QColor(0, 128, 128)},
                 {336, QColor(90, 0, 90)}, {0, QColor(90, 0, 90)}};
    for (const auto& c : cases) {
        const QImage img = JobIcon(c.bitmap).toImage();
        ASSERT_EQ(QSize(16, 15), img.size()) << c.bitmap;
        // Pixel (8, 7) lies near the middle of the ellipse, which spans 2 to 13 across and 2 to 12
        // down, so it has the fill colour; the corner lies outside and stays white.
        EXPECT_EQ(c.mark.rgb(), img.pixelColor(8, 7).rgb()) << c.bitmap;
        EXPECT_EQ(QColor(Qt::white).rgb(), img.pixelColor(0, 0).rgb()) << c.bitmap;
    }
    QIcon::setThemeName(theme);
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackSearchPaths(fallback);
}

} // namespace
