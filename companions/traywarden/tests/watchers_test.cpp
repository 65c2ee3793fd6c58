// Job watcher threads following job objects on the real server (the clock
// runs 20 times faster: a 2000 ms poll takes 100 ms).
#include "monitor_fixture.h"

namespace monitortest {

// A test makes a job on the server, puts its id in a property of the device, sets the state bits
// in 1033 and calls refresh(), which makes the status object follow that job. From then on the
// tests change the job or the device and wait for the snapshot to catch up. Setup leaves the
// device idle (1033 is 0), so a watch begins with the test's own writes. A watch is over when
// watched_job() for its family returns 0.
class WatchersTest : public MonitorServerTest {
protected:
    void SetUp() override {
        MonitorServerTest::SetUp();
        // A fatal failure in the base SetUp leaves only that function, so without this check the
        // writes below would run on a device that may not exist.
        if (HasFatalFailure())
            return;
        u32(device, 1033, 0, 0);
        refresh();
    }
    // A job with status, pages and last error.
    uint32_t job(const std::string& name, uint32_t status, uint32_t page, uint32_t ending,
                 uint32_t last_error = 0) {
        uint32_t id = make_job(name);
        // ASSERT_NE can not be used here, since it returns without a value and this function
        // returns the id.
        EXPECT_NE(id, 0u);
        u32(id, 1001, 0, status);
        u32(id, 1005, 0, page);
        u32(id, 1004, 0, ending);
        u32(id, 1002, 0, last_error);
        return id;
    }
    bool watch_ends(Family f) {
        return wait_for([&] { return status->watched_job(f) == 0; });
    }
};

TEST_F(WatchersTest, PrintJobPagesNameAndEnd) {
    const std::string name = "Quarterly report of 30 chars!";
    ASSERT_EQ(name.size(), 29u);
    const uint32_t id = job(name + "X", 3, 0, 5);
    u32(device, 1037, 0, id);
    u32(device, 1033, 0, 1);
    refresh();
    EXPECT_EQ(status->watched_job(Family::Print), id);
    // Page 0 shows as 1.
    ASSERT_TRUE(wait_line("Printing... "));
    // Each attempt composes the lines again before reading line2, so a page the watcher takes in
    // between two attempts is seen.
    EXPECT_TRUE(wait_for([&] {
        status->ComposeStatusLines();
        return status->snapshot().line2 == "Page 1 of 5";
    }));
    // The 30 characters are cut to 21 and three dots: "Quarterly report of 3...".
    EXPECT_EQ(status->snapshot().job_name, name.substr(0, 21) + "...");
    EXPECT_GT(host.recompose_posts.load(), 0);
    // A poll of the same job sets the activity without a second thread.
    refresh();
    EXPECT_EQ(status->watched_job(Family::Print), id);
    u32(id, 1005, 0, 2);
    EXPECT_TRUE(wait_for([&] {
        status->ComposeStatusLines();
        return status->snapshot().line2 == "Page 2 of 5";
    }));
    // Last error 18: problem 8 as attention; an unknown code keeps it.
    u32(id, 1002, 0, 18);
    ASSERT_TRUE(wait_line("Attention:  Please check printer cartridge, "));
    u32(id, 1002, 0, 0x7777);
    // The page is written after the unknown code and serves as a marker. Without waiting for page
    // 3, the check of problem 8 could pass merely because the watcher had not polled again.
    u32(id, 1005, 0, 3);
    EXPECT_TRUE(wait_for([&] { return status->snapshot().current_page == 3; }));
    status->ComposeStatusLines();
    EXPECT_EQ(status->snapshot().problem, 8);
    u32(id, 1001, 0, 1);
    EXPECT_TRUE(watch_ends(Family::Print));
}

TEST_F(WatchersTest, PrintJobDoneAtTheFirstReadChangesNothing) {
    const uint32_t id = job("Done", 4, 7, 9);
    u32(device, 1037, 0, id);
    u32(device, 1033, 0, 1);
    // Counted after the writes and just before refresh(), so that a post caused by following the
    // finished job would show as a difference.
    const int posts = host.recompose_posts.load();
    refresh();
    EXPECT_TRUE(watch_ends(Family::Print));
    EXPECT_EQ(host.recompose_posts.load(), posts);
    EXPECT_NE(status->snapshot().current_page, 7);
}

TEST_F(WatchersTest, FaxSendFailureShowsFaxFailed) {
    const uint32_t id = job("Fax to Bob", 3, 1, 2);
    u32(device, 1039, 0, id);
    u32(device, 1033, 0, 4);
    refresh();
    ASSERT_TRUE(wait_line("Sending  Fax to Bob"));
    u32(id, 1001, 0, 2);
    ASSERT_TRUE(wait_line("Attention:  Fax failed."));
    EXPECT_EQ(status->snapshot().line2, "See Send Fax Manager.");
    EXPECT_TRUE(host.timer_running(3));
    EXPECT_EQ(host.timers[3], 5000);
    EXPECT_TRUE(watch_ends(Family::Modem));
}

TEST_F(WatchersTest, DeviceScanErrorAndHandsetCall) {
    // Bits 5 and 4: device-initiated scan; its page from 1409.
    const uint32_t scan = job("Scan", 3, 1, 0);
    u32(device, 1041, 0, scan);
    u32(device, 1409, 0, 4);
    u32(device, 1033, 0, 0x30);
    refresh();
    ASSERT_TRUE(wait_line("Device initiate scanning..."));
    // The scan job itself holds page 1, so a 4 here shows that the device's page is used.
    EXPECT_EQ(status->snapshot().line2, "Page 4");
    u32(scan, 1002, 0, 25);
    ASSERT_TRUE(wait_line("Attention:  Document is too long."));
    EXPECT_EQ(status->snapshot().line2, "Please check.");
    u32(scan, 1001, 0, 1);
    EXPECT_TRUE(watch_ends(Family::Scan));
    // Bit 8 alone: the handset call is followed; names stay text.
    const uint32_t call = job("Call %s%n", 3, 0, 0);
    // Name and number hold printf conversions: used as a format string, they would print something
    // else or write through a missing argument.
    text(call, 1700, "555 %n");
    u32(device, 1049, 0, call);
    u32(device, 1033, 0, 0x100);
    refresh();
    EXPECT_EQ(status->watched_job(Family::Modem), call);
    ASSERT_TRUE(wait_line("Phoning...Call %s%n"));
    EXPECT_EQ(status->snapshot().line2, "Phone Number: 555 %n");
    // Bit 6 alone stays the stream print on one line.
    const uint32_t dw = job("Stream", 3, 0, 0);
    u32(device, 1044, 0, dw);
    u32(device, 1033, 0, 0x40);
    refresh();
    // The handset call still has status 3, so the new line comes from the device's changed state
    // and not from the call's end.
    ASSERT_TRUE(wait_line("Printing... "));
    EXPECT_EQ(status->snapshot().line2, " ");
}

TEST_F(WatchersTest, ModemJobUnreadableWhileTheDeviceStillDials) {
    const uint32_t id = job("Fax", 3, 1, 1);
    u32(device, 1039, 0, id);
    raw(device, 6505, 0, status_record(4, 2, 1));
    u32(device, 1033, 0, 4);
    refresh();
    ASSERT_TRUE(wait_line("Sending  Fax"));
    // Finished on the server, but the device still reports sub-state 3.
    raw(device, 6505, 0, status_record(4, 3, 1));
    u32(id, 1001, 0, 1);
    ASSERT_TRUE(wait_line("Successful!"));
    // Five sleeps of 2000 ms are 10 s on the monitor's clock, about half a second in real time,
    // and give the watcher several polls in which it could wrongly let go of the job.
    for (int i = 0; i < 5; ++i)
        orvl::osglue::clock::sleep_ms(2000);
    EXPECT_EQ(status->watched_job(Family::Modem), id);
    raw(device, 6505, 0, status_record(0, 0, 0));
    EXPECT_TRUE(watch_ends(Family::Modem));
}

TEST_F(WatchersTest, StopEndsEveryThreadPromptly) {
    const uint32_t a = job("A", 3, 1, 3);
    const uint32_t b = job("B", 3, 1, 0);
    u32(device, 1037, 0, a);
    u32(device, 1042, 0, b);
    u32(device, 1033, 0, 1);
    refresh();
    // Job A keeps status 3, so its watch goes on while bit 5 starts the one for B, and two
    // families are followed at once.
    u32(device, 1033, 0, 0x20);
    refresh();
    EXPECT_NE(status->watched_job(Family::Print), 0u);
    EXPECT_NE(status->watched_job(Family::Scan), 0u);
    status->StopWatchers(30000);
    // Checked without waiting: the watches must be over when StopWatchers returns.
    EXPECT_EQ(status->watched_job(Family::Print), 0u);
    EXPECT_EQ(status->watched_job(Family::Scan), 0u);
    // No thread starts after the stop.
    refresh();
    // B is still running and the device still names it, so this refresh would start a watch again
    // if the stop did not last.
    EXPECT_EQ(status->watched_job(Family::Scan), 0u);
}

} // namespace monitortest
