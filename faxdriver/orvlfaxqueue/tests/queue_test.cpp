// The fax queue: its PPD judged by cupstestppd, its set-up through lpadmin
// in a private cupsd, and whole jobs printed with lp to the fax queue.
#include "orvlfaxqueue/queuesetup.h"

#include "childproc.h"
#include "cupsdfixture.h"
#include "faxfixture.h"
#include "osglue/profile.h"
#include "relaychannel/relaychannel.h"
#include "relaypeer.h"
#include "tcpanel/printerservices.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

using namespace orvltest;

namespace {

// Tests the queue set-up at three levels: the PPD text and settings by direct calls, the PPD's
// validity with cupstestppd, and the whole print path in a private cupsd. FaxCups brings up that
// scheduler with the filter, the backend and the packaged policy; the set-up program then makes
// the queue, and lp prints to it. Job states are polled from the scheduler, while the relay peer
// shows what the backend handed over.
std::string shipped_ppd() {
    return fax::fax_ppd();
}
std::string bin(const std::string& p) {
    return std::string(ORVL_BINARY_DIR) + "/bin/" + p;
}

std::string me() {
    struct passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "root";
}

// The state and user of a job of the queue, 0 when it is unknown.
ipp_jstate_t job_state(int id, std::string* user = nullptr) {
    // The 0 asks for the jobs of all users, and finished jobs are included, so a job can still be
    // found after it has printed.
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "Orvella_Fax", 0, CUPS_WHICHJOBS_ALL);
    ipp_jstate_t state = static_cast<ipp_jstate_t>(0);
    for (int i = 0; i < n; ++i)
        if (jobs[i].id == id) {
            state = jobs[i].state;
            // Copied here, since cupsFreeJobs releases the string.
            if (user && jobs[i].user)
                *user = jobs[i].user;
        }
    cupsFreeJobs(n, jobs);
    return state;
}

// Polls every 50 ms until the job is in one of the wanted states. Callers also list the states of
// a wrong outcome, so a failed job ends the wait at once instead of after 120 seconds; the caller
// then checks which state it was.
bool wait_state(int id, std::initializer_list<ipp_jstate_t> states, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const ipp_jstate_t s = job_state(id);
        for (ipp_jstate_t want : states)
            if (s == want)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int job_id(const RunResult& lp) {
    // "request id is Orvella_Fax-12 (1 file(s))"
    const auto dash = lp.out.find("Orvella_Fax-");
    // "Orvella_Fax-" has 12 characters, so atoi starts at the number and stops at the blank: the
    // line above gives 12. Without the queue's name in the output, as when lp is refused, the
    // result is 0.
    return dash == std::string::npos ? 0 : std::atoi(lp.out.c_str() + dash + 12);
}

// The members are built in order, so the instance exists before the scheduler and outlives it. The
// backend and the policy have to be added before start(), and `started` stays empty when the
// scheduler came up.
struct FaxCups {
    ScopedInstance instance;
    PrivateCupsd cupsd{{{"rastertoorvlfax", fax::filter_path()}}};
    std::string started;
    FaxCups() {
        cupsd.add_backend("orvlfax", bin("orvlfax"));
        cupsd.add_conf(
            "PreserveJobFiles No\n" +
            read_file(std::string(ORVL_SOURCE_DIR) + "/packaging/cups/orvella-fax-policy.conf"));
        started = cupsd.start();
    }
    // CUPS begins the names of job data files with "d" and those of control files with "c", so
    // this lists only documents still kept in the spool.
    std::vector<std::string> spool_files() const {
        std::vector<std::string> d;
        for (const auto& f : std::filesystem::directory_iterator(
                 std::filesystem::path(cupsd.socket()).parent_path() / "spool"))
            if (f.path().filename().string().rfind("d", 0) == 0)
                d.push_back(f.path().string());
        return d;
    }
};

std::string field(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\": ";
    const auto at = json.find(key);
    if (at == std::string::npos)
        return "<none>";
    const auto from = at + key.size();
    if (json[from] == '"')
        return json.substr(from + 1, json.find('"', from + 1) - from - 1);
    return json.substr(from, json.find_first_of(",}", from) - from);
}

} // namespace

TEST(FaxQueue, CupstestppdPasses) {
    if (!have_program("cupstestppd"))
        GTEST_SKIP() << "cupstestppd is not installed";
    TempDir root;
    std::filesystem::create_directories(root.file("usr/lib/cups/filter"));
    // cupstestppd also checks that the filter named in the PPD exists. With -R it looks below this
    // folder, so the link stands in for an installed filter.
    std::filesystem::create_symlink(fax::filter_path(),
                                    root.file("usr/lib/cups/filter/rastertoorvlfax"));
    for (bool colour : {false, true}) {
        write_file(root.file("q.ppd"),
                   orvl::orvlfaxqueue::queue_ppd(read_file(shipped_ppd()), colour, true));
        const RunResult r = run({"cupstestppd", "-R", root.path(), root.file("q.ppd")});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(": PASS"), std::string::npos) << r.out;
    }
}

TEST(FaxQueue, PpdOfTheInstallation) {
    const std::string shipped = read_file(shipped_ppd());
    struct Case {
        bool colour, metric;
        const char* paper;
    } cases[] = {{false, true, "A4"}, {true, false, "Letter"}};
    // The two cases cross colour with paper, so each setting is seen in both of its values. The
    // marker lines must be gone even where the colour group stays.
    for (const Case& c : cases) {
        const std::string ppd = orvl::orvlfaxqueue::queue_ppd(shipped, c.colour, c.metric);
        EXPECT_EQ(ppd.find("*OpenUI *OrvlColour") != std::string::npos, c.colour);
        EXPECT_NE(ppd.find(std::string("*DefaultPageSize: ") + c.paper + "\n"), std::string::npos);
        EXPECT_NE(ppd.find(std::string("*DefaultPageRegion: ") + c.paper + "\n"),
                  std::string::npos);
        EXPECT_EQ(ppd.find("BEGIN COLOUR"), std::string::npos);
    }
}

TEST(FaxQueue, QueueNameFromTheSettings) {
    ScopedInstance instance;
    EXPECT_EQ(orvl::orvlfaxqueue::queue_name(), "Orvella_Fax");
    ASSERT_EQ(WrtProfileString("Drivers", "FaxDriver", "Office Fax/2"), 0);
    EXPECT_EQ(orvl::orvlfaxqueue::queue_name(), "Office_Fax_2");
    // The setting doesn't exist yet in this new instance, so the default "0" applies.
    EXPECT_FALSE(orvl::orvlfaxqueue::colour_allowed());
    ASSERT_EQ(WrtProfileString("Common", "ColorSendFax", "0"), 0);
    EXPECT_FALSE(orvl::orvlfaxqueue::colour_allowed());
    ASSERT_EQ(WrtProfileString("Common", "ColorSendFax", "1"), 0);
    EXPECT_TRUE(orvl::orvlfaxqueue::colour_allowed());
}

TEST(FaxQueue, SetUpAndPrintThroughCups) {
    if (!PrivateCupsd::available() || !have_program("lp"))
        GTEST_SKIP() << "cupsd or its tools are not installed";
    FaxCups cups;
    ASSERT_EQ(cups.started, "");
    const RunResult setup = run({bin("orvlfaxqueue")});
    ASSERT_EQ(setup.exit_code, 0) << setup.err << cups.cupsd.log();
    EXPECT_EQ(setup.out, "Orvella_Fax\n");
    // This value is printer data set by the last step of the set-up program, so finding it shows
    // that the step ran after lpadmin.
    std::string driver;
    ASSERT_TRUE(
        orvl::tcpanel::read_printer_data("Orvella_Fax", "SPLUserModePrinterDriver", &driver));
    EXPECT_EQ(driver, "libtcspooler.so");
    // lpoptions reads a local queue's PPD from the scheduler's own folder.
    setenv("CUPS_SERVERROOT",
           (std::filesystem::path(cups.cupsd.socket()).parent_path() / "root").c_str(), 1);
    const RunResult options = run({"lpoptions", "-p", "Orvella_Fax", "-l"});
    unsetenv("CUPS_SERVERROOT");
    ASSERT_EQ(options.exit_code, 0) << options.err;
    EXPECT_NE(options.out.find("PageSize/Media Size: "), std::string::npos) << options.out;
    for (const char* p : {"Letter", "Legal", "A4", "200x100dpi", "200x200dpi"})
        EXPECT_NE(options.out.find(p), std::string::npos) << p << "\n" << options.out;
    EXPECT_EQ(options.out.find("OrvlColour"), std::string::npos); // no colour permission

    TempDir dir;
    write_file(dir.file("three.pdf"), fax::make_pdf({"0 g 72 648 72 72 re f\n", "", ""}));

    // No redirector: the job is held with the relay's message.
    const RunResult held = run({"lp", "-d", "Orvella_Fax", dir.file("three.pdf")});
    ASSERT_EQ(held.exit_code, 0) << held.err;
    const int held_id = job_id(held);
    ASSERT_TRUE(wait_state(held_id, {IPP_JSTATE_HELD, IPP_JSTATE_COMPLETED, IPP_JSTATE_ABORTED}))
        << cups.cupsd.log();
    EXPECT_EQ(job_state(held_id), IPP_JSTATE_HELD);
    // Passes when the folder is missing or empty; a held job must not leave its page images
    // behind.
    EXPECT_FALSE(std::filesystem::exists(cups.instance.home() + "/root/tmp/fax") &&
                 !std::filesystem::is_empty(cups.instance.home() + "/root/tmp/fax"));
    // A held job keeps its document in the spool, which would upset the check for an empty spool
    // at the end.
    run({"cancel", std::to_string(held_id)});

    // The redirector's slot, owned by the independent peer.
    PeerSlot slot(cups.instance.home());
    // Stops here if setting up the slot, or a check before it, has failed; reading from the peer
    // would make no sense then.
    ASSERT_FALSE(HasFailure());
    Child& peer = *slot.peer;
    // Another user's name is refused: the policy takes the user from the
    // local socket's peer.
    const RunResult other =
        run({"lp", "-U", "somebody-else", "-d", "Orvella_Fax", dir.file("three.pdf")});
    EXPECT_NE(other.exit_code, 0) << other.out;
    // No request id was printed, so no job was made under the other name.
    EXPECT_EQ(job_id(other), 0);
    const RunResult lp =
        run({"lp", "-d", "Orvella_Fax", "-t", "Three pages", "-o", "Resolution=200x200dpi", "-o",
             "PageSize=Letter", dir.file("three.pdf")});
    ASSERT_EQ(lp.exit_code, 0) << lp.err;
    const int id = job_id(lp);
    ASSERT_TRUE(wait_state(
        id, {IPP_JSTATE_COMPLETED, IPP_JSTATE_ABORTED, IPP_JSTATE_CANCELED, IPP_JSTATE_HELD}))
        << cups.cupsd.log();
    std::string user;
    EXPECT_EQ(job_state(id, &user), IPP_JSTATE_COMPLETED) << cups.cupsd.log();
    // The job belongs to the account that ran lp, which is also the user the backend was told to
    // become.
    EXPECT_EQ(user, me());
    EXPECT_EQ(peer.line().rfind("RECV 730 728 ", 0), 0u);
    const std::string fields = peer.line();
    EXPECT_EQ(field(fields, "verb"), "1") << fields;
    EXPECT_EQ(field(fields, "name"), "Three pages") << fields;
    const std::string image = field(fields, "image");
    const RunResult info = run({"tiffinfo", image});
    size_t pages = 0, at = 0;
    while ((at = info.out.find("Image Width: 1728 Image Length: 2200", at)) != std::string::npos)
        ++pages, ++at;
    EXPECT_EQ(pages, 3u) << info.out;
    const RunResult completed = run({"lpstat", "-W", "completed", "-o", "Orvella_Fax"});
    EXPECT_NE(completed.out.find("Orvella_Fax-" + std::to_string(id)), std::string::npos)
        << completed.out;
    // With PreserveJobFiles No the scheduler deletes a job's document once the job is done, so no
    // fax content stays in the spool.
    EXPECT_TRUE(cups.spool_files().empty());
}
