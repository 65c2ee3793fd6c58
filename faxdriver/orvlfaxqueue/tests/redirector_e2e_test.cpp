// The fax printer end to end: a 3-page PDF printed with lp to the fax queue
// of a private cupsd reaches the redirector through the backend; its Send
// Fax dialog, accepted, files a fax job on the real server that the job
// executor sends, on the emulator, as three G4 pages.
#include "redirector_send_fixture.h"

#include "attrstash/attrstash.h"
#include "childproc.h"
#include "cupsdfixture.h"
#include "device_side.h"
#include "deviceshim/deviceshim.h"
#include "faxfixture.h"
#include "instance/instance.h"
#include "jobrunner/jobrunner.h"
#include "osglue/profile.h"
#include "osglue/sysclock.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace relaydesktest;

std::string bin(const std::string& p) {
    return std::string(ORVL_BINARY_DIR) + "/bin/" + p;
}

// The newest match isn't assumed: the whole list is searched by id, finished jobs included, so a
// job that has already completed is still found. An unknown id, or a query that fails and returns
// -1, leaves the state at 0, which lies below every real IPP job state and so reads as "not there
// yet" to a caller that waits.
ipp_jstate_t job_state(int id) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "Orvella_Fax", 0, CUPS_WHICHJOBS_ALL);
    ipp_jstate_t state = static_cast<ipp_jstate_t>(0);
    for (int i = 0; i < n; ++i)
        if (jobs[i].id == id)
            state = jobs[i].state;
    cupsFreeJobs(n, jobs);
    return state;
}

// The search restarts one character after each hit, not after its end, so overlapping matches
// would count too: "aa" is found twice in "aaa". The phrases looked for here don't overlap
// themselves.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at)
        ++n;
    return n;
}

class FaxPrinterEndToEnd : public RedirectorSend {
protected:
    void SetUp() override {
        // Skipping leaves SetUp before anything is started, but TearDown still runs, with cupsd
        // null.
        if (!orvltest::PrivateCupsd::available() || !orvltest::have_program("lp"))
            GTEST_SKIP() << "cupsd or its tools are not installed";
        WrtProfileInt("Job Execution", "Server Poll Interval", 5000);
        WrtProfileInt("Job Execution", "MFD Poll Interval", 1000);
        // A fatal assertion inside the base SetUp only returns from that function; the wrapper
        // makes this SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(RedirectorSend::SetUp());
        ASSERT_TRUE(device_side.start("XD-SV1", "L", state.path()));
        // A successful start isn't enough to go on: the setup holds until the device reports at
        // least one fax resolution, and fails if none comes in time.
        ASSERT_TRUE(orvl::guitest::wait_until(
            [&] {
                DsaFaxResolution list[10];
                uint16_t n = 0;
                return DsaGetDeviceFaxResolutions(list, 10, &n) == 0 && n > 0;
            },
            120000));
        // The scheduler of this instance, with our filter, backend and policy.
        cupsd = std::make_unique<orvltest::PrivateCupsd>(
            std::vector<std::pair<std::string, std::string>>{
                {"rastertoorvlfax", orvltest::fax::filter_path()}});
        // The backend and the extra configuration have to be in place before start().
        cupsd->add_backend("orvlfax", bin("orvlfax"));
        // With PreserveJobFiles No the scheduler deletes a job's data files once the job is done,
        // which the check of spool_files() at the end of the test depends on.
        cupsd->add_conf("PreserveJobFiles No\n" +
                        orvltest::read_file(std::string(ORVL_SOURCE_DIR) +
                                            "/packaging/cups/orvella-fax-policy.conf"));
        // An empty string means the scheduler started; anything else is the reason, and the
        // assertion prints it.
        ASSERT_EQ(cupsd->start(), "");
        // Needs the running scheduler. The test afterwards prints to Orvella_Fax without adding a
        // queue itself.
        const orvltest::RunResult setup = orvltest::run({bin("orvlfaxqueue")});
        ASSERT_EQ(setup.exit_code, 0) << setup.err << cupsd->log();
    }
    // Takes things down in the reverse order of SetUp: scheduler, device, then the base fixture.
    // After a skipped SetUp the reset of the null pointer does nothing.
    void TearDown() override {
        cupsd.reset();
        device_side.stop();
        RedirectorSend::TearDown();
    }
    // Pairs each .tif with the text tiffinfo prints about it. The error code turns a missing
    // outbox into an empty list instead of an exception, so this can be polled before the first
    // fax is written.
    std::vector<std::pair<std::string, std::string>> outbox() {
        std::vector<std::pair<std::string, std::string>> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(state.path() + "/outbox", ec))
            if (e.path().extension() == ".tif")
                out.emplace_back(e.path().string(),
                                 orvltest::run({"tiffinfo", e.path().string()}).out);
        return out;
    }
    // Finds the spool next to the scheduler's socket. CUPS names data files d... and control files
    // c..., so only names that begin with "d" count. A missing directory throws here, so it can't
    // pass for an empty spool.
    std::vector<std::string> spool_files() const {
        std::vector<std::string> d;
        for (const auto& f : std::filesystem::directory_iterator(
                 std::filesystem::path(cupsd->socket()).parent_path() / "spool"))
            if (f.path().filename().string().rfind("d", 0) == 0)
                d.push_back(f.path().string());
        return d;
    }

    // Declared first and so destroyed last, after the scheduler and the device that use the state
    // directory.
    orvltest::TempDir state, docs;
    orvl::osglue::clock::ScopedScale scale{5};
    unitrelix_test::DeviceSide device_side;
    std::unique_ptr<orvltest::PrivateCupsd> cupsd;
};

TEST_F(FaxPrinterEndToEnd, APrintedPdfIsFaxedThroughTheRedirectorsDialog) {
    std::string dialog_name;
    // Set before lp runs, so the dialog is answered however early it opens. The lambda writes to a
    // local of this test by reference.
    orvl::dispatchfax::testhooks::on_dialog([&](QDialog* d) {
        dialog_name = d->windowTitle().toStdString();
        accept(d, "5557777");
    });
    orvltest::write_file(
        docs.file("three.pdf"),
        orvltest::fax::make_pdf(
            {"0 g 72 648 72 72 re f\n", "0 g 72 72 144 72 re f\n", "0 g 300 300 50 50 re f\n"}));
    const orvltest::RunResult lp =
        orvltest::run({"lp", "-d", "Orvella_Fax", "-t", "Printed fax", "-o",
                       "Resolution=200x200dpi", docs.file("three.pdf")});
    ASSERT_EQ(lp.exit_code, 0) << lp.err;
    const auto dash = lp.out.find("Orvella_Fax-");
    ASSERT_NE(dash, std::string::npos) << lp.out;
    // lp answers with a text such as "request id is Orvella_Fax-7 (1 file(s))". The prefix is 12
    // characters long, and atoi stops at the space, giving 7.
    const int id = std::atoi(lp.out.c_str() + dash + 12);
    // The redirector runs on this thread: the loop turns while CUPS works.
    ASSERT_TRUE(orvl::guitest::wait_until(
        [&] {
            // Job state and redirector are both waited for, as either may finish first. The 0 of
            // an unknown job and pending (3) fall below held (4), and processing (5) is excluded
            // by name.
            const ipp_jstate_t s = job_state(id);
            return s >= IPP_JSTATE_HELD && s != IPP_JSTATE_PROCESSING && !finished.empty();
        },
        240000))
        << cupsd->log();
    // Checked apart from the wait, which also lets a held, stopped, cancelled or aborted job
    // through.
    EXPECT_EQ(job_state(id), IPP_JSTATE_COMPLETED) << cupsd->log();
    ASSERT_EQ(finished, std::vector<int>{rd::kWorkerDone});
    // One fax job of three pages on the server.
    EXPECT_FALSE(dialog_name.empty()) << "the Send Fax dialog was shown";
    const auto jobs = fax_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_STREQ(jobs[0].second.recip_fax_no, "5557777");
    // tiffinfo prints one "TIFF Directory" block per page, so three hits of each phrase mean three
    // pages, all G4 and all 1728 pixels wide. A file still being written fails the counts and is
    // looked at again on the next poll.
    auto three_pages = [&] {
        for (const auto& [file, info] : outbox())
            if (count(info, "TIFF Directory") == 3 && count(info, "CCITT Group 4") == 3 &&
                count(info, "Image Width: 1728") == 3)
                return true;
        return false;
    };
    ASSERT_TRUE(orvl::guitest::wait_until(three_pages, 240000))
        << unitrelix_test::EmulatorControl("state");
    const orvltest::RunResult completed =
        orvltest::run({"lpstat", "-W", "completed", "-o", "Orvella_Fax"});
    EXPECT_NE(completed.out.find("Orvella_Fax-" + std::to_string(id)), std::string::npos)
        << completed.out;
    EXPECT_TRUE(spool_files().empty());
    EXPECT_TRUE(std::filesystem::is_empty(fax_dir)) << "the page image is gone once sent";
}

} // namespace
