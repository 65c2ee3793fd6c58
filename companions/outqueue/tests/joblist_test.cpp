// The fax manager's job list and command rules against the real server.
#include "outqueue/job_rules.h"
#include "outqueue/joblist.h"

#include "failalloc.h"
#include "jobseed.h"
#include "osglue/sysclock.h"
#include "pageops/pageops.h"
#include "serverfixture.h"
#include "widgetkit/widgetkit.h"

#include <map>
#include <memory>

// The client API fetches an Out Box set whole, so no server answer can fail
// DsaGetMember on it. The test links the list with wrappers (--wrap) of
// DsaGetMember, which fails or deletes the job at a chosen member, and of
// DocXGetDocumentInfo, which makes the next allocation fail while that
// member's row is made and appended.
namespace {
// A member index arrives as a uint16_t and becomes a non-negative int, so -1 matches no member and
// switches a fault off. These globals outlive a test, so whoever sets a position puts -1 back
// before the next reload that should work.
int g_member_fails_at = -1;
int g_member_deleted_at = -1;
// Which job sits at a given position is up to the set's order, so the wrapper leaves the id here
// and the test need not assume it.
uint32_t g_deleted_job = 0;
int g_row_allocation_fails_at = -1;
// Position of the member asked for last. It links the two wrappers: DocXGetDocumentInfo is given a
// document id, which doesn't tell which member's row is being made.
int g_member_now = -1;
} // namespace

// With --wrap the linker sends calls of DsaGetMember to the __wrap_ name and resolves the __real_
// name to the library's function. Both need extern "C", since a mangled C++ name would not match.
extern "C" DsaResult __real_DsaGetMember(DsaSet* set, uint16_t index, uint32_t* id);
extern "C" DsaResult __wrap_DsaGetMember(DsaSet* set, uint16_t index, uint32_t* id) {
    g_member_now = index;
    if (index == g_member_fails_at)
        return DSAERR_DATABASE_FAULT;
    // The real read comes first because the deletion needs the id it delivers. The caller still
    // gets result 0 and an id, but the job behind that id is gone.
    const DsaResult rc = __real_DsaGetMember(set, index, id);
    if (rc == 0 && index == g_member_deleted_at) {
        // Gone between the list and the read of its record.
        EXPECT_EQ(DsaDeleteJob(*id), 0);
        g_deleted_job = *id;
    }
    return rc;
}

extern "C" DocXResult __real_DocXGetDocumentInfo(uint32_t id, DocXDocumentInfo* info);
extern "C" DocXResult __wrap_DocXGetDocumentInfo(uint32_t id, DocXDocumentInfo* info) {
    const DocXResult rc = __real_DocXGetDocumentInfo(id, info);
    // Armed after the real call has returned, so allocations inside that call don't use up the
    // failure; it is left for the list's own work on the row.
    if (g_member_now == g_row_allocation_fails_at)
        orvltest::fail_allocation_after(0);
    return rc;
}

namespace {

using namespace orvl::outqueue;
using oqtest::fax_job;
using oqtest::JobSpec;

// Handed to the list as its source of status texts; the ids are those of StateInfo::text_id. The
// texts here have no leading space, while the status cells expected below do (" Completed"), so
// the space comes from the list. An id outside the table gives "?", which no expected cell
// contains.
std::string text_of(int id) {
    switch (id) {
    case 10301:
        return "Completed";
    case 10302:
        return "Failed/will retry";
    case 10303:
        return "Active";
    case 10304:
        return "Scheduled";
    case 10305:
        return "On Hold";
    case 10306:
        return "Stopped";
    case 10307:
        return "Failed";
    case 10308:
        return "Unknown Status";
    case 10309:
        return "Queued";
    case 10310:
        return "Stop Pending";
    default:
        return "?";
    }
}

class JobListTest : public orvltest::ServerTest {
protected:
    void SetUp() override {
        // An ASSERT inside a helper returns from that helper alone. ASSERT_NO_FATAL_FAILURE makes
        // SetUp stop too, so the client API isn't initialized without a server.
        ASSERT_NO_FATAL_FAILURE(start_server());
        WrtProfileInt("Object API", "Timeout", 600);
        ASSERT_EQ(DsaInitialize(), 0);
        // Set once DsaInitialize has succeeded; a failed assertion above returns before this line.
        started = true;
        ASSERT_NO_FATAL_FAILURE(login_as_system_user());
    }
    CJobList list{"orvella", text_of}; // owner compared without case
    // -1 means that the job has no row, which is how the tests show that a job is hidden. Cast to
    // size_t it would be a huge index, so check it before using it as a row.
    int row_of(uint32_t id) const {
        for (size_t i = 0; i < list.GetCount(); ++i)
            if (list.GetJobId(i) == id)
                return int(i);
        return -1;
    }
};

TEST(JobStateTable, MapsEveryJobState) {
    // The wanted values are display state, text id, icon and priority. The high bit of the state
    // counts: 5 is Queued (7), but 0x80000005 is Failed/will retry (6), and 0x80000002 is unknown
    // although 2 is Failed. For state 4 the bit changes nothing. Bits below it are ignored in
    // 0x7FFF0005, which maps like 5. The abortion value 1 turns state 4 from Active into Stop
    // Pending.
    struct Case {
        uint32_t state, abortion;
        StateInfo want;
    } cases[] = {
        {0, 0, {5, 10304, 335, 4}},          {1, 0, {4, 10301, 330, 6}},
        {2, 0, {3, 10307, 333, 5}},          {3, 0, {9, 10306, 336, 8}},
        {4, 0, {8, 10303, 330, 1}},          {0x80000004, 0, {8, 10303, 330, 1}},
        {4, 1, {10, 10310, 336, 7}},         {5, 0, {7, 10309, 331, 2}},
        {6, 0, {5, 10304, 335, 4}},          {7, 0, {2, 10305, 334, 9}},
        {0x80000005, 0, {6, 10302, 332, 3}}, {0x80000006, 0, {6, 10302, 332, 3}},
        {0x80000002, 0, {0, 10308, 331, 0}}, {0x7FFF0005, 0, {7, 10309, 331, 2}},
        {8, 0, {0, 10308, 331, 0}},
    };
    for (const Case& c : cases) {
        const StateInfo s = MapJobState(c.state, c.abortion);
        EXPECT_EQ(s.display, c.want.display) << std::hex << c.state;
        EXPECT_EQ(s.text_id, c.want.text_id) << std::hex << c.state;
        EXPECT_EQ(s.icon, c.want.icon) << std::hex << c.state;
        EXPECT_EQ(s.priority, c.want.priority) << std::hex << c.state;
    }
}

TEST(JobRules, EnableTable) {
    // The flag tells whether the job is the user's own. An empty state means that the job's state
    // could not be read, and then no command is enabled.
    const SelectedJob held{true, JDS_ON_HOLD}, active{true, JDS_ACTIVE}, failed{true, JDS_FAILED},
        queued{true, JDS_QUEUED}, other{false, JDS_ON_HOLD}, unread{true, std::nullopt},
        pending{true, JDS_STOP_PENDING};
    // A command needs the consent of all selected rows: held allows all four and queued allows
    // stop and delete, so both together allow stop and delete. One job of another user disables
    // everything. The empty selection needs its own case, because a plain "all rows agree" test
    // would be true for no rows. With shut set, even a held job allows nothing.
    struct Case {
        std::vector<SelectedJob> rows;
        bool shut;
        bool stop, del, resend, open;
    } cases[] = {
        {{held}, false, true, true, true, true},
        {{active}, false, true, false, false, false},
        {{failed}, false, false, true, true, true},
        {{queued}, false, true, true, false, false},
        {{held, other}, false, false, false, false, false},
        {{held, queued}, false, true, true, false, false},
        {{unread}, false, false, false, false, false},
        {{pending}, false, false, false, false, false},
        {{}, false, false, false, false, false},
        {{held}, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandEnabled(Command::Stop, c.rows, c.shut), c.stop);
        EXPECT_EQ(CommandEnabled(Command::Delete, c.rows, c.shut), c.del);
        EXPECT_EQ(CommandEnabled(Command::Resend, c.rows, c.shut), c.resend);
        EXPECT_EQ(CommandEnabled(Command::Open, c.rows, c.shut), c.open);
    }
}

TEST_F(JobListTest, ListsWhatTheUserMaySeeWithTextsIconsAndOrder) {
    const uint32_t other_done = fax_job({.state = 1, .owner = "zed"});
    const uint32_t other_failed = fax_job({.state = 2, .owner = "zed"});
    const uint32_t other_held = fax_job({.state = 7, .owner = "zed"});
    const uint32_t other_queued = fax_job({.state = 5, .owner = "zed"});
    const uint32_t other_active = fax_job({.state = 4, .owner = "zed"});
    const uint32_t own_done = fax_job({.state = 1});
    const uint32_t retry = fax_job({.state = 0x80000006, .size = 1536});
    const uint32_t odd = fax_job({.state = 0x80000002, .size = 999});
    // The two times differ so that the date cell shows which one was used: the scheduled time for
    // state 6, the creation time for state 0.
    const OvDatetime when{2026, 12, 24, 9, 30, 0, 0, 0};
    const OvDatetime made{2026, 12, 1, 8, 0, 0, 0, 0};
    const uint32_t sched = fax_job(
        {.state = 6, .connection = "Acme", .memo = "Prices", .created = made, .scheduled = when});
    const uint32_t zero = fax_job({.state = 0, .created = made});
    // A job of type 8 gives no row; the rest stay listed.
    const uint32_t eight = fax_job({.state = 5});
    // The job is filed as a normal queued fax and its type is changed afterwards, so the type
    // alone can be the reason for the missing row.
    oqtest::set_u32(eight, OVAID_JOB_TYPE, 8);

    ASSERT_TRUE(list.Reload());
    EXPECT_EQ(row_of(other_done), -1);
    EXPECT_EQ(row_of(other_failed), -1);
    EXPECT_EQ(row_of(other_held), -1);
    EXPECT_EQ(row_of(eight), -1);
    // ASSERT rather than EXPECT, since these row numbers are cast to size_t below and -1 must not
    // get that far.
    ASSERT_GE(row_of(other_queued), 0);
    ASSERT_GE(row_of(other_active), 0);
    ASSERT_GE(row_of(own_done), 0);
    // Eleven jobs were filed; three of the other user's and the one of type 8 are left out.
    EXPECT_EQ(list.GetCount(), 7u);
    EXPECT_FALSE(list.IsOwn(size_t(row_of(other_queued))));
    EXPECT_TRUE(list.IsOwn(size_t(row_of(own_done))));

    const size_t r = size_t(row_of(retry));
    EXPECT_EQ(list.GetCellText(r, COL_STATUS), " Failed/will retry");
    EXPECT_EQ(list.GetIcon(r), 332);
    // Sizes are cut down to whole units of 1024 bytes: 1536 / 1024 gives 1, and 999 gives 0 in the
    // check below.
    EXPECT_EQ(list.GetCellText(r, COL_SIZE), "1KB");
    // The padding belongs to the cell's text, so the comparison includes the two spaces.
    EXPECT_EQ(list.GetCellText(r, COL_PAGES), "  3");
    EXPECT_EQ(list.GetCellText(size_t(row_of(odd)), COL_STATUS), " Unknown Status");
    EXPECT_EQ(list.GetCellText(size_t(row_of(odd)), COL_SIZE), "0KB");

    char want[UI_FORMAT_TIME_SIZE] = {};
    const size_t s = size_t(row_of(sched));
    // The expected text goes through the same conversion and formatting calls, so this checks
    // which time the list picks and doesn't depend on the format.
    UIFormatTime(want, ConvertToCUTime(&when));
    EXPECT_EQ(list.GetCellText(s, COL_DATE), want);
    EXPECT_EQ(list.GetCellText(s, COL_NAME), "Report.doc");
    EXPECT_EQ(list.GetCellText(s, COL_SUBJECT), "Prices");
    EXPECT_EQ(list.GetCellText(s, COL_CONNECTION_ID), "Acme");
    EXPECT_EQ(list.GetCellText(s, COL_TEL), "555 0100");
    UIFormatTime(want, ConvertToCUTime(&made));
    EXPECT_EQ(list.GetCellText(size_t(row_of(zero)), COL_DATE), want);

    // Ascending priority: the unknown state (0) first, active (1) next,
    // completed (6) last here.
    EXPECT_EQ(list.GetJobId(0), odd);
    // The seven priorities are 0, 1, 2, 3, 4, 4 and 6. The two scheduled jobs tie, so their places
    // are not asserted.
    EXPECT_EQ(list.GetJobId(1), other_active);
    EXPECT_EQ(list.GetJobId(6), own_done);
}

// The order among equal priorities is fixed here as it stands: a and b have priority 9 and c has
// 2. A stable sort would give c, a, b; the list gives c, b, a, as when the first and last rows
// change places. A change of the sort algorithm shows up in this test.
TEST_F(JobListTest, EqualPrioritiesBeforeALowerOneEndReversed) {
    const uint32_t a = fax_job({.state = 7});
    const uint32_t b = fax_job({.state = 7});
    const uint32_t c = fax_job({.state = 5});
    ASSERT_TRUE(list.Reload());
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list.GetJobId(0), c);
    EXPECT_EQ(list.GetJobId(1), b);
    EXPECT_EQ(list.GetJobId(2), a);
}

TEST_F(JobListTest, EmptyOutBoxIsAnEmptyList) {
    // A failed reload also leaves no rows, so the return value is what tells an empty Out Box from
    // an error.
    ASSERT_TRUE(list.Reload());
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.CountOutbox(), 0);
}

TEST_F(JobListTest, FailedMemberReadEmptiesTheListAndAGoneJobIsLeftOut) {
    const uint32_t jobs[3] = {fax_job({.state = 2}), fax_job({.state = 3}), fax_job({.state = 3})};
    ASSERT_TRUE(list.Reload());
    ASSERT_EQ(list.GetCount(), 3u);
    // A failed member read at any place fails the reload with an empty list;
    // the next reload lists every job again.
    for (int at : {0, 1, 2}) {
        SCOPED_TRACE(at);
        // Armed for one Reload and put back before the next ASSERT, which could leave the test
        // early and carry the fault into later tests.
        g_member_fails_at = at;
        EXPECT_FALSE(list.Reload());
        g_member_fails_at = -1;
        // The list held three rows before the failure, so zero shows that old rows are dropped and
        // not kept.
        EXPECT_EQ(list.GetCount(), 0u);
        ASSERT_TRUE(list.Reload());
        EXPECT_EQ(list.GetCount(), 3u);
    }
    // A job deleted between the list and its record's read is left out and
    // the reload succeeds with the others.
    g_member_deleted_at = 1;
    EXPECT_TRUE(list.Reload());
    g_member_deleted_at = -1;
    // Proves that the wrapper really deleted a job; without it the checks below could pass or fail
    // for another reason.
    ASSERT_NE(g_deleted_job, 0u);
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(row_of(g_deleted_job), -1);
    for (uint32_t id : jobs) {
        if (id != g_deleted_job) {
            EXPECT_GE(row_of(id), 0) << id;
        }
    }
}

TEST_F(JobListTest, FailedAppendFailsTheReloadWithAnEmptyList) {
    for (int i = 0; i < 3; ++i)
        fax_job({.state = 3});
    for (int at : {0, 2}) {
        SCOPED_TRACE(at);
        // A new list, so that appending its rows allocates.
        CJobList fresh{"orvella", text_of};
        g_row_allocation_fails_at = at;
        // The result is stored and checked after the fault is switched off, so that an allocation
        // by the test macros can't take the armed failure.
        const bool reloaded = fresh.Reload();
        g_row_allocation_fails_at = -1;
        EXPECT_TRUE(orvltest::stop_failing()); // the row's allocation failed
        EXPECT_FALSE(reloaded);
        EXPECT_EQ(fresh.GetCount(), 0u);
        ASSERT_TRUE(fresh.Reload());
        EXPECT_EQ(fresh.GetCount(), 3u);
    }
}

TEST_F(JobListTest, DeletionWaitsForTheServerBoundedAndRefusesPrintJobs) {
    // A queued job the server lets go while the list waits.
    const uint32_t queued = fax_job({.state = 5});
    int waits = 0;
    EXPECT_TRUE(list.DeleteJob(queued, [&](int64_t ms) {
        EXPECT_EQ(ms, 100);
        // On the third wait the job becomes stopped (3), and the deletion then goes through.
        // Exactly three waits show that the state is read again after a wait and that no further
        // wait follows.
        if (++waits == 3)
            oqtest::set_u32(queued, OVAID_SCH_JOB_STATE, 3);
    }));
    EXPECT_EQ(waits, 3);
    EXPECT_FALSE(list.CurrentState(queued).has_value());
    EXPECT_EQ(list.CountOutbox(), 0);

    // A job that stays active: the wait ends after its bound (the clock runs
    // 20 times faster here).
    orvl::osglue::clock::ScopedScale fast(20);
    const uint32_t stuck = fax_job({.state = 4});
    const uint64_t began = orvl::osglue::clock::now_ms();
    // The callback sleeps on the same scaled clock that measures the elapsed time, so the two can
    // be compared. At factor 20 a wait of 100 ms takes about 5 ms of real time.
    EXPECT_FALSE(list.DeleteJob(stuck, [&](int64_t ms) { orvl::osglue::clock::sleep_ms(ms); }));
    EXPECT_GE(orvl::osglue::clock::now_ms() - began, uint64_t(kDeleteWaitMs));
    // Running out of time leaves the job in place with its state unchanged.
    EXPECT_EQ(list.CurrentState(stuck), JobDisplayState(JDS_ACTIVE));

    // A print job is never deleted from here.
    const uint32_t print = fax_job({.state = 3});
    // The job is in state 3, in which the fax job above could be deleted, so the refusal below
    // comes from the type.
    oqtest::set_u32(print, OVAID_JOB_TYPE, 1);
    EXPECT_FALSE(list.DeleteJob(print, {}));
    EXPECT_EQ(list.CurrentState(print), JobDisplayState(JDS_STOPPED));
    // A job gone: the server refuses its id (18), so the deletion fails at
    // once.
    uint32_t type = 0;
    JobRecord info{};
    EXPECT_EQ(DsaGetJobInfo(queued, &type, &info), 18);
    EXPECT_FALSE(list.DeleteJob(queued, {}));
}

TEST_F(JobListTest, PrintJobsCountPagesTimesCopies) {
    const uint32_t print = fax_job({.state = 5, .owner = "someone"});
    oqtest::set_u32(print, OVAID_JOB_TYPE, 1);
    oqtest::set_u32(print, OVAID_PRINT_COPIES, 2);
    ASSERT_TRUE(list.Reload());
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.Row(0).kind, KIND_PRINT);
    // Three pages times two copies; a fax job with the same pages shows "  3".
    EXPECT_EQ(list.GetCellText(0, COL_PAGES), "  6");
    EXPECT_EQ(list.Row(0).owner, "someone");
}

TEST_F(JobListTest, TextsWithFormatsAndFullFieldsAreCopiedAsTheyAre) {
    // Used as a printf format, these texts would ask for arguments that don't exist. The cells
    // must show the characters unchanged.
    fax_job({.state = 7, .connection = "%s%n%x", .memo = "%s"});
    ASSERT_TRUE(list.Reload());
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetCellText(0, COL_CONNECTION_ID), "%s%n%x");
    EXPECT_EQ(list.GetCellText(0, COL_SUBJECT), "%s");
}

} // namespace

namespace {

// Jobs of two users in every state, filed in the shared Out Box by the
// independent object-protocol client, listed through the client API.
class SeededJobListTest : public JobListTest {
protected:
    void SetUp() override {
        JobListTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before the child is given the port.
        if (HasFatalFailure())
            return;
        seeder = std::make_unique<orvltest::Child>(std::vector<std::string>{
            "/usr/bin/python3", orvltest::source_dir() + "/tests/support/objseed.py",
            std::to_string(port)});
        // Waits until the child is ready and also takes its greeting off the stream; otherwise the
        // first job would read READY as its answer.
        ASSERT_EQ(seeder->line(), "READY");
    }
    void TearDown() override {
        // The child goes before the base fixture is torn down, the reverse of the order in SetUp.
        seeder.reset();
        JobListTest::TearDown();
    }
    // STATE|ABORTION|OWNER|SIZE|CONNECTION|FAX|MEMO|CREATED|SCHEDULED|TYPE|NAME
    uint32_t job(const std::string& fields) {
        // One line out, one line back: the answer must be read before the next request, or ids
        // would be matched to the wrong jobs.
        seeder->send("job " + fields);
        const std::string a = seeder->line();
        EXPECT_EQ(a.rfind("OK ", 0), 0u) << a;
        // The id follows the three characters of "OK ", so "OK 42" gives 42. Any other answer
        // gives 0 and has already failed the EXPECT, which lets the test run on.
        return a.rfind("OK ", 0) == 0 ? uint32_t(std::stoul(a.substr(3))) : 0;
    }
    std::unique_ptr<orvltest::Child> seeder;
};

TEST_F(SeededJobListTest, TwoUsersJobsInEveryStateListedAsTheTablesSay) {
    struct Row {
        uint32_t state;
        const char* text;
        int icon;
        int priority;
        bool others_shown;
    };
    const Row table[] = {
        {0, " Scheduled", 335, 4, true},
        {1, " Completed", 330, 6, false},
        {2, " Failed", 333, 5, false},
        {3, " Stopped", 336, 8, false},
        {4, " Active", 330, 1, true},
        {5, " Queued", 331, 2, true},
        {6, " Scheduled", 335, 4, true},
        {7, " On Hold", 334, 9, false},
        {0x80000005, " Failed/will retry", 332, 3, true},
        {0x80000006, " Failed/will retry", 332, 3, true},
        {0x80000002, " Unknown Status", 331, 0, true},
    };
    // Job id to the table row it was made from. The pointers refer to the local table, which lives
    // until the end of the test.
    std::map<uint32_t, const Row*> own, other;
    for (const Row& r : table) {
        const std::string s = std::to_string(r.state);
        // The owner is written "Orvella" while the list was built with "orvella", so these rows
        // also test the comparison without case.
        own[job(s + "|0|Orvella|2048")] = &r;
        other[job(s + "|0|zed|2048")] = &r;
    }
    // Sizes, the schedule time of state 6, and a job of type 8.
    const uint32_t big = job("5|0|Orvella|1536");
    const uint32_t small = job("5|0|Orvella|999");
    const uint32_t sched =
        job("6|0|Orvella|2048|Acme|555 0100|Prices|2026-12-1-8-0-0|2026-12-24-9-30-0");
    // Five empty fields cover CONNECTION to SCHEDULED, which puts the 8 in the TYPE field.
    const uint32_t eight = job("5|0|Orvella|2048||||||8");

    ASSERT_TRUE(list.Reload());
    // Eleven own jobs, the seven of the other user whose states are shown to others, and the three
    // extra ones; the type 8 job is not counted.
    EXPECT_EQ(list.GetCount(), 11u + 7u + 3u);
    EXPECT_EQ(row_of(eight), -1) << "type 8 gives no row";
    auto check = [&](const std::map<uint32_t, const Row*>& jobs, bool mine) {
        for (const auto& [id, r] : jobs) {
            const int at = row_of(id);
            if (!mine && !r->others_shown) {
                EXPECT_EQ(at, -1) << std::hex << r->state;
                continue;
            }
            // This ASSERT leaves the lambda alone: the remaining jobs of that map are skipped, but
            // the test goes on.
            ASSERT_GE(at, 0) << std::hex << r->state << " mine " << mine;
            EXPECT_EQ(list.GetCellText(size_t(at), COL_STATUS), r->text) << std::hex << r->state;
            EXPECT_EQ(list.GetIcon(size_t(at)), r->icon) << std::hex << r->state;
            EXPECT_EQ(list.IsOwn(size_t(at)), mine);
        }
    };
    check(own, true);
    check(other, false);
    EXPECT_EQ(list.GetCellText(size_t(row_of(big)), COL_SIZE), "1KB");
    EXPECT_EQ(list.GetCellText(size_t(row_of(small)), COL_SIZE), "0KB");
    char want[UI_FORMAT_TIME_SIZE] = {};
    const OvDatetime when{2026, 12, 24, 9, 30, 0, 0, 0};
    UIFormatTime(want, ConvertToCUTime(&when));
    const size_t s = size_t(row_of(sched));
    EXPECT_EQ(list.GetCellText(s, COL_DATE), want);
    EXPECT_EQ(list.GetCellText(s, COL_NAME), "Report.doc");
    EXPECT_EQ(list.GetCellText(s, COL_SUBJECT), "Prices");
    EXPECT_EQ(list.GetCellText(s, COL_CONNECTION_ID), "Acme");
    EXPECT_EQ(list.GetCellText(s, COL_TEL), "555 0100");
    // Rows in ascending priority.
    std::map<uint32_t, int> priority;
    for (const auto* jobs : {&own, &other})
        for (const auto& [id, r] : *jobs)
            priority[id] = r->priority;
    // Both are in state 5 and the scheduled job is in state 6, so they take the priorities of
    // those table rows.
    priority[big] = priority[small] = 2;
    priority[sched] = 4;
    // Equal neighbours pass, so the order within a priority stays open here. at() throws for a
    // listed id that isn't in the map, so an unexpected row fails the test too.
    for (size_t i = 1; i < list.GetCount(); ++i)
        EXPECT_LE(priority.at(list.GetJobId(i - 1)), priority.at(list.GetJobId(i))) << i;
}

} // namespace
